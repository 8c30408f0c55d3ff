// The two receipts the station prints. The page names them by number (lx): 0 a sale, 1 a shift
// handover; the number stays at that edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tavro {

enum class ReceiptKind { Sales = 0, ShiftHandover = 1 };

inline constexpr ReceiptKind kReceiptKinds[] = {ReceiptKind::Sales, ReceiptKind::ShiftHandover};

// The kind a number from the page stands for; nothing for any other number.
constexpr std::optional<ReceiptKind> ReceiptKindOf(int64_t number) {
  if (number == 0) return ReceiptKind::Sales;
  if (number == 1) return ReceiptKind::ShiftHandover;
  return std::nullopt;
}

// The kind's number as the page knows it, also its place in per-kind arrays.
constexpr int32_t NumberOf(ReceiptKind kind) {
  return static_cast<int32_t>(kind);
}
constexpr size_t IndexOf(ReceiptKind kind) {
  return static_cast<size_t>(kind);
}

}  // namespace tavro
