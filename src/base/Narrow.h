// Conversion between the program's UTF-8 text and the station's code page ("narrow" text).
// Peers and stored files speak the code page (GBK unless a setting names another); inside the
// program all text is UTF-8. Characters the code page cannot hold become "?", as Windows does.
//
// The station's code page is the one setting read for the whole process: it is chosen once at
// start (LoadCodePage), before the station's parts and their threads exist, and never changes for
// the run, while every layer converts with it (INI files, frames, templates, HTTP bodies, the
// page's cipher functions). A parameter through all of them would carry a constant. Text of any
// other code page goes through a CodePage of its own, which changes nothing for the rest of the
// process.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// One code page's conversions, by its iconv name such as "GBK" or "CP936".
class CodePage {
 public:
  // Throws std::invalid_argument when iconv does not know the name.
  explicit CodePage(std::string name);
  const std::string& Name() const { return name_; }
  // UTF-8 → code page. Characters the code page cannot hold, and bytes that are not UTF-8,
  // become '?'.
  std::string FromUtf8(std::string_view utf8) const;
  // Code page → UTF-8. Byte sequences that are not valid in the code page become '?'.
  std::string ToUtf8(std::string_view narrow) const;

 private:
  std::string name_;
};

// The name of the station's code page ("GBK" until LoadCodePage chose another).
std::string StationCodePage();
// Chooses the station's code page, once at start before any thread runs; throws
// std::invalid_argument when iconv does not know the name.
void SetStationCodePage(const std::string& name);

// UTF-8 → the station's code page, as CodePage::FromUtf8.
std::string Utf8ToNarrow(std::string_view utf8);
// The station's code page → UTF-8, as CodePage::ToUtf8.
std::string NarrowToUtf8(std::string_view narrow);
// What a UTF-8 text becomes after a trip through the code page (lost characters as '?').
std::string ThroughCodePage(std::string_view utf8);

// UTF-16LE bytes ↔ UTF-8, for files that carry a UTF-16LE byte-order mark.
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf8ToUtf16Le(std::string_view utf8);

// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// At most `maxBytes` of UTF-8 text, cut on a character's boundary, with `mark` appended when it
// was cut: how outside text of any length goes into logs, alerts and dialogs.
std::string CutUtf8(std::string_view text, size_t maxBytes, std::string_view mark = {});

}  // namespace tavro
