// The native functions the page may call: names, declared argument counts, how each argument is
// read, and whether the call is long work that must be answered later.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tavro {

struct PageFunctionInfo {
  std::string_view name;
  int declaredArgs;  // the function's `length` in the page
  // One letter per argument the function reads, by position: 't' text, 'i' 32-bit integer.
  // Arguments beyond these are not read.
  std::string_view argKinds;
  // Long work (modal loops, waiting on the network): the call is started from the main loop after
  // the page's request has been taken, and answered when it ends, so the window keeps running.
  bool longWork;
};

// The 22 functions in binding order.
std::span<const PageFunctionInfo> PageFunctionTable();
// Entry of `name`, or nullptr.
const PageFunctionInfo* FindPageFunction(std::span<const PageFunctionInfo> table,
                                         std::string_view name);

}  // namespace tavro
