// Makes printed receipts small and quick: WebKit's PDF writer embeds every installed font it uses
// whole (a CJK font is megabytes and takes most of a receipt's time), but embeds a web font as the
// bytes it was given. So before a filled receipt is rendered, each installed font family its
// styles name is cut down with HarfBuzz to the characters the receipt contains and handed to the
// page as an @font-face of the same family name. The outlines and metrics are the font's own, so
// the receipt looks exactly as it would with the installed font; characters the font lacks fall
// back along the family list as before. Families fontconfig does not have are left alone.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavro {

// The family names (no generic families, no duplicates, in order of appearance) of the
// `font-family` declarations in a page's inline styles and style attributes.
std::vector<std::string> FontFamiliesIn(const std::string& html);

class FontSubsetter {
 public:
  FontSubsetter();
  ~FontSubsetter();
  FontSubsetter(const FontSubsetter&) = delete;
  FontSubsetter& operator=(const FontSubsetter&) = delete;

  // `html` with @font-face rules for its installed families added to its head, each face cut
  // down to the characters of `html`; `html` unchanged when no family named is installed.
  std::string Embed(const std::string& html);

 private:
  struct FontFile;  // one face of a font file, loaded once
  struct Face {
    FontFile* font;  // null: the installed font, as WebKit finds it
    int weight;
    bool italic;
  };
  // The faces of a family that regular, bold and italic text would use. Empty when the family
  // is not installed.
  struct Family {
    std::vector<Face> faces;
  };
  const Family& Resolve(const std::string& family);
  FontFile* Load(const std::string& file, int index);

  std::map<std::string, Family> families_;
  std::map<std::pair<std::string, int>, std::unique_ptr<FontFile>> files_;
};

}  // namespace tavro
