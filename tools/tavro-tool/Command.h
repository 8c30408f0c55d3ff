// Subcommands of tavro-tool. Each lives in a file of its own and registers itself:
//   static const tavro::tool::Register reg("cipher", "cipher encode|decode ...", &RunCipher);
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavro::tool {

using Args = std::vector<std::string>;
// Runs a subcommand with the words after its name; returns the exit status.
using Handler = std::function<int(const Args&)>;

// Bad command-line use: main prints the message and the subcommand's usage, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Register {
  Register(const char* name, const char* usage, Handler handler);
};

// Value of "--name VALUE" in args (removed from args), or `def` when absent.
std::string TakeOption(Args& args, const std::string& name, const std::string& def);
// True when "--name" is present (removed from args).
bool TakeFlag(Args& args, const std::string& name);
// Reads all of standard input as bytes.
std::string ReadStdin();
// The station folder of a command that works on the current folder's settings: the current
// folder, with its trailing '/'. The command's log goes there too, into "tavro-tool.Log/", as
// the station's goes beside its settings.
std::string UseCurrentFolder();

}  // namespace tavro::tool
