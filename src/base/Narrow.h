// Conversion between the program's UTF-8 text and the station's code page ("narrow" text).
// Peers and stored files speak the code page (GBK unless a setting names another); inside the
// program all text is UTF-8. Characters the code page cannot hold become "?", as Windows does.
#pragma once

#include <string>
#include <string_view>

namespace tavro {

// The code page used for narrow text, an iconv name such as "GBK" or "CP936".
std::string CodePage();
// Selects another code page; throws std::invalid_argument when iconv does not know it.
void SetCodePage(const std::string& name);

// UTF-8 → code page. Characters the code page cannot hold, and bytes that are not UTF-8, become
// '?'.
std::string Utf8ToNarrow(std::string_view utf8);
// Code page → UTF-8. Byte sequences that are not valid in the code page become '?'.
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
