// The native functions the page may call, in one table: names, declared argument counts, how each
// argument is read, whether the call is long work that must be answered later, and the handler
// that does the work. The bridge binds and dispatches from it, PageFunctions runs its handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/Json.h"
#include "web/PageValue.h"

namespace tavro {

class FileChooser;
class PageWindow;
class StationServices;
class PageFunctions;

// One call of a page function as its handler sees it, on the main thread: the station's parts the
// page functions reach, and the page's arguments (a JSON array, read by position).
struct PageCall {
  PageFunctions& functions;  // the page functions' own work (forwarding)
  PageWindow& window;
  FileChooser& chooser;
  StationServices& services;
  const Json& args;

  // Argument `index` read as the page's engine reads it (PageArgText, PageArgInt).
  std::string Text(size_t index) const;
  int32_t Int(size_t index) const;
};

struct PageFunctionInfo {
  std::string_view name;
  int declaredArgs;  // the function's `length` in the page
  // One letter per argument the function reads, by position: 't' text, 'i' 32-bit integer.
  // Arguments beyond these are not read.
  std::string_view argKinds;
  // Long work (modal loops, waiting on the network): the call is started from the main loop after
  // the page's request has been taken, and answered when it ends, so the window keeps running.
  bool longWork;
  // The work, on the main thread; one of the two is set. `run` returns the page's answer. `start`
  // answers through `reply` itself, at once or later; a handler that keeps the reply moves it out
  // of `reply`. When a handler throws, the caller logs the failure and answers undefined through
  // `reply` unless the handler has taken it.
  PageValue (*run)(PageCall& call) = nullptr;
  void (*start)(PageCall& call, PageReply& reply) = nullptr;
};

// The page functions in binding order.
std::span<const PageFunctionInfo> PageFunctionTable();
// Entry of `name`, or nullptr.
const PageFunctionInfo* FindPageFunction(std::span<const PageFunctionInfo> table,
                                         std::string_view name);

}  // namespace tavro
