// The item list of the receipts (the rows of the dataset "销售列表"): one in-memory table shared by
// both receipt kinds, emptied by every request before it is filled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// Field names, in the table's order.
inline constexpr const char* kFieldName = "名称";
inline constexpr const char* kFieldNum = "数量";
inline constexpr const char* kFieldPrice = "单价";
inline constexpr const char* kFieldTotal = "合价";
inline constexpr const char* kFieldCode = "编码";
// Longest "名称" and "编码" in bytes of the code page.
inline constexpr size_t kItemTextBytes = 20;

struct ItemRow {
  std::string name;  // UTF-8, at most kItemTextBytes bytes once in the code page
  int32_t num = 0;
  double price = 0;
  double total = 0;
  std::string code;  // UTF-8, at most kItemTextBytes bytes once in the code page
};

class ItemList {
 public:
  void Clear() { rows_.clear(); }
  // Appends a row; its texts are cut to kItemTextBytes bytes of the code page.
  void Append(ItemRow row);
  const std::vector<ItemRow>& Rows() const { return rows_; }

 private:
  std::vector<ItemRow> rows_;
};

// The longest prefix of a UTF-8 text, whole characters only, whose code-page form has at most
// `maxBytes` bytes. A character the code page cannot hold counts as the one byte of its "?", but
// stays as it is.
std::string CutToNarrowBytes(std::string_view utf8, size_t maxBytes);

}  // namespace tavro
