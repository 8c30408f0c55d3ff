#include "printing/gtk/FontSubsetter.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace tavro {
namespace {

// Owners for the HarfBuzz and fontconfig handles.
template <auto Destroy>
struct Destroyer {
  template <typename T>
  void operator()(T* p) const {
    Destroy(p);
  }
};
using HbSet = std::unique_ptr<hb_set_t, Destroyer<hb_set_destroy>>;
using HbBlob = std::unique_ptr<hb_blob_t, Destroyer<hb_blob_destroy>>;
using HbFace = std::unique_ptr<hb_face_t, Destroyer<hb_face_destroy>>;
using HbSubsetInput = std::unique_ptr<hb_subset_input_t, Destroyer<hb_subset_input_destroy>>;
using FcPatternPtr = std::unique_ptr<FcPattern, Destroyer<FcPatternDestroy>>;
using GCharPtr = std::unique_ptr<gchar, Destroyer<g_free>>;

}  // namespace

struct FontSubsetter::FontFile {
  HbFace face;
};

namespace {

bool IsGenericFamily(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  static const std::set<std::string> kGeneric = {
      "serif",      "sans-serif", "monospace", "cursive",  "fantasy",       "system-ui",
      "emoji",      "math",       "fangsong",  "ui-serif", "ui-sans-serif", "ui-monospace",
      "ui-rounded", "inherit",    "initial",   "unset",    "revert",        "default"};
  return kGeneric.count(name) != 0 || name.rfind("-webkit-", 0) == 0;
}

bool StartsWithNoCase(const std::string& s, size_t at, const char* word) {
  for (size_t i = 0; word[i] != '\0'; ++i) {
    if (at + i >= s.size() ||
        std::tolower(static_cast<unsigned char>(s[at + i])) != static_cast<unsigned char>(word[i]))
      return false;
  }
  return true;
}

// Every character the page can show: its text as written and in the other case (CSS may change
// it), numeric character references, the printable ASCII and no-break space that named
// references and markup may produce, and what the engine draws on its own (list bullets, the
// ellipsis of cut text, hyphens).
HbSet CodePointsOf(const std::string& html) {
  HbSet owned(hb_set_create());
  hb_set_t* set = owned.get();
  hb_set_add_range(set, 0x20, 0x7e);
  for (hb_codepoint_t c : {0xa0, 0xad, 0x2010, 0x2022, 0x2026, 0x25aa, 0x25e6}) hb_set_add(set, c);
  const char* p = html.data();
  const char* end = p + html.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;  // not UTF-8: nothing WebKit would draw from this font either
      continue;
    }
    hb_set_add(set, c);
    hb_set_add(set, g_unichar_toupper(c));
    hb_set_add(set, g_unichar_tolower(c));
    p = g_utf8_next_char(p);
  }
  for (size_t at = html.find("&#"); at != std::string::npos; at = html.find("&#", at + 2)) {
    const char* digits = html.c_str() + at + 2;
    bool hex = *digits == 'x' || *digits == 'X';
    char* stop = nullptr;
    unsigned long c = std::strtoul(hex ? digits + 1 : digits, &stop, hex ? 16 : 10);
    if (stop != digits && c > 0 && c <= 0x10ffff) hb_set_add(set, static_cast<hb_codepoint_t>(c));
  }
  return owned;
}

std::string CssString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The subset font as a data: URL, or "" when the font cannot be cut down.
std::string SubsetDataUrl(hb_face_t* face, hb_set_t* codePoints) {
  HbSubsetInput input(hb_subset_input_create_or_fail());
  if (!input) return "";
  hb_set_union(hb_subset_input_unicode_set(input.get()), codePoints);
  HbFace subset(hb_subset_or_fail(face, input.get()));
  if (!subset) return "";
  HbBlob blob(hb_face_reference_blob(subset.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob.get(), &length);
  if (length == 0) return "";
  GCharPtr b64(g_base64_encode(reinterpret_cast<const guchar*>(data), length));
  return std::string("data:font/sfnt;base64,") + b64.get();
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Where the family list of a `font` shorthand's value (from `p`) begins: after the size and line
// height; npos when the value names no family (`font: caption`, `font: inherit`).
size_t ShorthandFamilies(const std::string& html, size_t p) {
  static const char* const kSizeWords[] = {"xx-small", "x-small", "small",    "medium",
                                           "large",    "x-large", "xx-large", "xxx-large",
                                           "smaller",  "larger"};
  bool afterSize = false;
  while (true) {
    p = html.find_first_not_of(" \t\r\n", p);
    if (p == std::string::npos) return p;
    char c = html[p];
    if (c == '"' || c == '\'') return afterSize ? p : std::string::npos;
    if (std::strchr(";}<>!,", c) != nullptr) return std::string::npos;
    size_t stop = html.find_first_of(" \t\r\n;}<>!,\"'", p);
    if (stop == std::string::npos) stop = html.size();
    std::string token = html.substr(p, stop - p);
    if (afterSize) {
      if (token == "/") {  // "12px / 1.5": the line height follows
        p = html.find_first_not_of(" \t\r\n", stop);
        if (p == std::string::npos) return p;
        stop = html.find_first_of(" \t\r\n;}<>!,\"'", p);
        if (stop == std::string::npos) stop = html.size();
      } else if (token[0] != '/') {
        return p;
      }
    } else if (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '.') {
      // A size has a unit ("12px", "110%"); a bare number is a weight.
      afterSize = token.find_first_not_of("0123456789.") != std::string::npos;
    } else {
      std::string word = token.substr(0, token.find('/'));
      for (const char* size : kSizeWords) {
        if (g_ascii_strcasecmp(word.c_str(), size) == 0) afterSize = true;
      }
    }
    p = stop;
  }
}

}  // namespace

std::vector<std::string> FontFamiliesIn(const std::string& html) {
  std::vector<std::string> names;
  auto add = [&names](std::string name) {
    size_t b = name.find_first_not_of(" \t\r\n");
    size_t e = name.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return;
    name = name.substr(b, e - b + 1);
    if (IsGenericFamily(name)) return;
    // Family names match without regard to case.
    for (const std::string& known : names) {
      if (g_ascii_strcasecmp(known.c_str(), name.c_str()) == 0) return;
    }
    names.push_back(name);
  };
  // A comma-separated list of quoted or plain names, ending where the declaration ends.
  auto addList = [&html, &add](size_t p) {
    while (p < html.size()) {
      p = html.find_first_not_of(" \t\r\n", p);
      if (p == std::string::npos) break;
      std::string name;
      if (html[p] == '"' || html[p] == '\'') {
        size_t close = html.find(html[p], p + 1);
        if (close == std::string::npos) break;
        name = html.substr(p + 1, close - p - 1);
        p = close + 1;
      } else {
        size_t stop = html.find_first_of(",;}<>\"'!\r\n", p);
        if (stop == std::string::npos) stop = html.size();
        name = html.substr(p, stop - p);
        // Spaces inside a plain name count once.
        std::string single;
        for (char c : name) {
          if (c == ' ' || c == '\t') {
            if (!single.empty() && single.back() != ' ') single += ' ';
          } else {
            single += c;
          }
        }
        name = single;
        p = stop;
      }
      add(name);
      p = html.find_first_not_of(" \t\r\n", p);
      if (p == std::string::npos || html[p] != ',') break;
      ++p;
    }
  };
  for (size_t at = 0; at < html.size(); ++at) {
    if (!StartsWithNoCase(html, at, "font") || (at > 0 && IsNameChar(html[at - 1]))) continue;
    bool shorthand = !StartsWithNoCase(html, at, "font-family");
    size_t end = at + (shorthand ? 4 : 11);
    if (shorthand && end < html.size() && IsNameChar(html[end])) continue;  // font-size, fonts
    size_t p = html.find_first_not_of(" \t\r\n", end);
    if (p == std::string::npos || html[p] != ':') continue;
    ++p;
    if (shorthand) p = ShorthandFamilies(html, p);
    if (p != std::string::npos) addList(p);
    at = end - 1;
  }
  return names;
}

FontSubsetter::FontSubsetter() = default;
FontSubsetter::~FontSubsetter() = default;

FontSubsetter::FontFile* FontSubsetter::Load(const std::string& file, int index) {
  auto key = std::make_pair(file, index);
  auto it = files_.find(key);
  if (it != files_.end()) return it->second.get();
  // The file is mapped, not read: only the tables and glyphs a subset needs are paged in.
  HbBlob blob(hb_blob_create_from_file_or_fail(file.c_str()));
  if (blob) {
    HbFace face(hb_face_create(blob.get(), static_cast<unsigned>(index)));
    // Only sfnt fonts (TrueType, OpenType, collections) can be cut down and loaded as web fonts.
    HbBlob cmap(hb_face_reference_table(face.get(), HB_TAG('c', 'm', 'a', 'p')));
    if (hb_face_get_glyph_count(face.get()) > 0 && hb_blob_get_length(cmap.get()) > 0) {
      auto owned = std::make_unique<FontFile>();
      owned->face = std::move(face);
      FontFile* font = owned.get();
      files_[key] = std::move(owned);
      return font;
    }
  }
  files_[key] = nullptr;
  return nullptr;
}

const FontSubsetter::Family& FontSubsetter::Resolve(const std::string& family) {
  auto it = families_.find(family);
  if (it != families_.end()) return it->second;
  // The face fontconfig gives WebKit for this family in one style, or null when the family is
  // not installed (fontconfig then offers some other family, which is not ours to replace).
  auto match = [this, &family](int weight, int slant) -> FontFile* {
    FcPatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, weight);
    FcPatternAddInteger(pattern.get(), FC_SLANT, slant);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    FcPatternPtr owned(FcFontMatch(nullptr, pattern.get(), &result));
    FcPattern* found = owned.get();
    if (found == nullptr) return nullptr;
    bool named = false;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
      if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family.c_str())) == 0) {
        named = true;
      }
    }
    FcChar8* file = nullptr;
    int index = 0;
    FontFile* font = nullptr;
    // A named instance of a variable font (index above 0xffff) is left to WebKit.
    if (named && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch && index >= 0 &&
        index <= 0xffff) {
      font = Load(reinterpret_cast<const char*>(file), index);
    }
    return font;
  };
  Family resolved;
  FontFile* regular = match(FC_WEIGHT_REGULAR, FC_SLANT_ROMAN);
  if (regular != nullptr) {
    FontFile* bold = match(FC_WEIGHT_BOLD, FC_SLANT_ROMAN);
    FontFile* italic = match(FC_WEIGHT_REGULAR, FC_SLANT_ITALIC);
    FontFile* boldItalic = match(FC_WEIGHT_BOLD, FC_SLANT_ITALIC);
    // Bold drawn from the regular face looks the same from the subset as from the installed
    // font, so a family without a bold face gets none.
    resolved.faces.push_back({regular, 400, false});
    if (bold != nullptr && bold != regular) resolved.faces.push_back({bold, 700, false});
    if (italic != nullptr && italic != regular) {
      resolved.faces.push_back({italic, 400, true});
      // Without a bold italic face, bold italic text is the italic face made bold, as above.
      if (boldItalic != nullptr && boldItalic != italic && boldItalic != bold &&
          boldItalic != regular) {
        resolved.faces.push_back({boldItalic, 700, true});
      }
    } else {
      // Slanting is not: WebKit slants a web font more steeply than it slants an installed font
      // as fontconfig asks. Italic text without an italic face stays with the installed font
      // (it is drawn as outlines, so the font is not embedded whole for it either).
      resolved.faces.push_back({nullptr, 400, true});
      resolved.faces.push_back({nullptr, 700, true});
    }
  }
  return families_[family] = resolved;
}

std::string FontSubsetter::Embed(const std::string& html) {
  std::string rules;
  HbSet codePoints;
  for (const std::string& family : FontFamiliesIn(html)) {
    const Family& f = Resolve(family);
    std::string familyRules;
    for (const Face& face : f.faces) {
      std::string src = "local(" + CssString(family) + ")";
      if (face.font != nullptr) {
        if (!codePoints) codePoints = CodePointsOf(html);
        std::string url = SubsetDataUrl(face.font->face.get(), codePoints.get());
        // Without its regular face the family is left to WebKit whole.
        if (url.empty() && familyRules.empty()) break;
        if (url.empty()) continue;
        src = "url(" + url + ")";
      }
      familyRules += "@font-face{font-family:" + CssString(family) +
                     ";font-style:" + (face.italic ? "italic" : "normal") +
                     ";font-weight:" + std::to_string(face.weight) + ";src:" + src + "}\n";
    }
    rules += familyRules;
  }
  if (rules.empty()) return html;
  std::string style = "<style>\n" + rules + "</style>\n";
  // In the head, so the faces are known before the first text is laid out; a page without a
  // head still gets them (a style element anywhere applies).
  for (size_t at = html.find("</"); at != std::string::npos; at = html.find("</", at + 2)) {
    if (StartsWithNoCase(html, at, "</head")) {
      return html.substr(0, at) + style + html.substr(at);
    }
  }
  return html + style;
}

}  // namespace tavro
