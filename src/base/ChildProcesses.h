// This process's child processes, as the kernel lists them (/proc). Linux only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace tavro {

// The most children listed; the station starts a handful (WebKit's processes, print helpers).
inline constexpr size_t kMaxChildrenListed = 256;

// Children of this process, whichever of its threads started them, whose command name (at most
// 15 characters, as /proc/<pid>/comm has it) starts with `prefix`; ended ones not reaped yet are
// left out.
std::vector<pid_t> ChildProcessesNamed(std::string_view prefix);

}  // namespace tavro
