#include "printing/ItemList.h"

#include "base/Narrow.h"

namespace tavro {
namespace {

size_t Utf8CharLen(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  return n > s.size() ? 1 : n;
}

}  // namespace

std::string CutToNarrowBytes(std::string_view utf8, size_t maxBytes) {
  // Cheap case first: plain ASCII is one byte per character in every code page.
  if (utf8.size() <= maxBytes) {
    bool ascii = true;
    for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(utf8);
  }
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t n = Utf8CharLen(utf8.substr(i));
    std::string_view ch = utf8.substr(i, n);
    size_t bytes = static_cast<unsigned char>(ch[0]) < 0x80 ? 1 : Utf8ToNarrow(ch).size();
    // A cut never splits a double-byte character: the whole character goes or stays.
    if (used + bytes > maxBytes) break;
    used += bytes;
    out.append(ch);
    i += n;
  }
  return out;
}

void ItemList::Append(ItemRow row) {
  row.name = CutToNarrowBytes(row.name, kItemTextBytes);
  row.code = CutToNarrowBytes(row.code, kItemTextBytes);
  rows_.push_back(std::move(row));
}

}  // namespace tavro
