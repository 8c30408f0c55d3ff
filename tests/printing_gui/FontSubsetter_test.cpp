// The fonts a receipt names, cut down to the receipt's characters before WebKit prints it.
#include "printing/gtk/FontSubsetter.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <hb.h>

#include <set>

#include "TestSupport.h"

namespace tavro {
namespace {

TEST(FontFamiliesIn, NamesOfStylesStyleAttributesAndShorthands) {
  struct Case {
    const char* html;
    std::vector<std::string> names;
  } cases[] = {
      {R"(<style>body{font-family: "WenQuanYi Micro Hei", 'Noto Sans CJK SC', SimSun, sans-serif;
         font-size:11px}</style>)",
       {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "SimSun"}},
      {"<style>h1{FONT-FAMILY:DejaVu   Sans,monospace}</style><p style=\"font-family:'A B'\">x",
       {"DejaVu Sans", "A B"}},
      {"<style>a{font-family:X}b{font-family:x, Y ;}</style>", {"X", "Y"}},
      {"<style>a{font-family:serif}b{font-size:1px}</style><p>font-family is a word</p>", {}},
      {"<style>a{font-family: \"Unclosed</style>", {}},
      // The shorthand: the families follow the size (and line height).
      {"<style>h1{font: bold 15px/1.2 \"WenQuanYi Micro Hei\", serif} p{font:italic 700 12px "
       "DejaVu Sans}</style><b style=\"font: 1.1em / 2 'A', B\">",
       {"WenQuanYi Micro Hei", "DejaVu Sans", "A", "B"}},
      {"<style>a{font:caption}b{font: 700 inherit}c{font-size:12px;my-font:X}d{font:large Y}"
       "</style>",
       {"Y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(FontFamiliesIn(c.html), c.names) << c.html;
}

// The faces Embed added for `family`: style and weight ("normal 400"), and the font's bytes.
std::vector<std::pair<std::string, std::string>> Faces(const std::string& html,
                                                       const std::string& family) {
  // (std::regex recurses per character: the long base64 text would overflow the stack.)
  std::vector<std::pair<std::string, std::string>> faces;
  const std::string head = "@font-face{font-family:\"" + family + "\";font-style:";
  const std::string src = ";src:url(data:font/sfnt;base64,";
  for (size_t at = html.find(head); at != std::string::npos; at = html.find(head, at + 1)) {
    size_t style = at + head.size();
    size_t data = html.find(src, style);
    size_t end = html.find(")}", style);
    if (data == std::string::npos || end == std::string::npos || data > end) break;
    std::string descriptors = html.substr(style, data - style);  // "normal;font-weight:400"
    size_t weight = descriptors.find(";font-weight:");
    if (weight == std::string::npos) break;
    gsize length = 0;
    guchar* bytes =
        g_base64_decode(html.substr(data + src.size(), end - data - src.size()).c_str(), &length);
    faces.emplace_back(descriptors.substr(0, weight) + " " + descriptors.substr(weight + 13),
                       std::string(reinterpret_cast<char*>(bytes), length));
    g_free(bytes);
  }
  return faces;
}

bool FontHas(const std::string& font, gunichar c) {
  hb_blob_t* blob =
      hb_blob_create(font.data(), font.size(), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* hbFont = hb_font_create(face);
  hb_codepoint_t glyph = 0;
  bool has = hb_font_get_nominal_glyph(hbFont, c, &glyph);
  hb_font_destroy(hbFont);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return has;
}

TEST(FontSubsetter, InstalledFamiliesAreCutToThePagesCharacters) {
  FontSubsetter subsetter;
  std::string page =
      "<!DOCTYPE html><html><head><style>body{font-family:\"WenQuanYi Micro Hei\",sans-serif}"
      "</style></head><body><h1>星空网咖</h1><p>&#x725B;&#32905;面 12.50</p></body></html>";
  for (int round = 0; round < 2; ++round) {  // the second time from the loaded face
    std::string html = subsetter.Embed(page);
    auto faces = Faces(html, "WenQuanYi Micro Hei");
    // The font has no bold or italic face: bold text is drawn from the subset, italic text from
    // the installed font (WebKit slants the two differently).
    ASSERT_EQ(faces.size(), 1u) << html.substr(0, 400);
    EXPECT_EQ(faces[0].first, "normal 400");
    for (const char* weight : {"400", "700"}) {
      EXPECT_NE(html.find(std::string("@font-face{font-family:\"WenQuanYi Micro Hei\";font-style:"
                                      "italic;font-weight:") +
                          weight + ";src:local(\"WenQuanYi Micro Hei\")}"),
                std::string::npos)
          << weight;
    }
    const std::string& font = faces[0].second;
    EXPECT_LT(font.size(), 60u * 1024) << "the whole font is about 5 MB";
    const gunichar kOnPage[] = {0x661f, 0x5496, 0x725b, 0x8089, 0x9762, '5', 'Z'};
    for (gunichar c : kOnPage) EXPECT_TRUE(FontHas(font, c)) << std::hex << c;
    EXPECT_FALSE(FontHas(font, 0x9f99)) << "龙 is not on the page";
    // Declared in the head, before the template's own styles take effect; the page is kept.
    EXPECT_LT(html.find("@font-face"), html.find("</head>"));
    EXPECT_EQ(html.substr(0, 15), "<!DOCTYPE html>");
    EXPECT_NE(html.find("<h1>星空网咖</h1>"), std::string::npos);
  }
}

TEST(FontSubsetter, RealBoldAndItalicFacesAndUnknownFamilies) {
  FontSubsetter subsetter;
  // A family with bold and oblique faces of its own gets them all; a page without a head
  // still gets them.
  std::string html =
      subsetter.Embed("<p style='font-family:DejaVu Sans'>Bold <b>text</b> <i>it</i></p>");
  auto faces = Faces(html, "DejaVu Sans");
  std::vector<std::string> styles;
  std::set<std::string> fonts;
  for (const auto& [style, font] : faces) {
    styles.push_back(style);
    fonts.insert(font);
  }
  EXPECT_EQ(styles,
            (std::vector<std::string>{"normal 400", "normal 700", "italic 400", "italic 700"}))
      << html.substr(0, 400);
  EXPECT_EQ(fonts.size(), faces.size());
  EXPECT_EQ(html.find("local("), std::string::npos);
  // Families fontconfig does not have are left to WebKit: the page is unchanged.
  for (const char* page : {"<style>p{font-family:\"No Such Font 42\",serif}</style><p>字</p>",
                           "<p>no fonts named</p>"}) {
    EXPECT_EQ(subsetter.Embed(page), page);
  }
}

}  // namespace
}  // namespace tavro
