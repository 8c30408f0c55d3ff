// tavro-tool: the station's own code at the command line, for support staff and scripts.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>

#include "Command.h"
#include "base/ExeFolder.h"
#include "base/Logger.h"

namespace tavro::tool {
namespace {

// Register objects file a handler and its usage text under a command name; main picks the entry by
// the first argument and hands the handler the rest.
struct Entry {
  std::string usage;
  Handler handler;
};

// Built on first call, so Register objects at namespace scope can add commands before main,
// whatever order their files initialize in.
std::map<std::string, Entry>& Commands() {
  static std::map<std::string, Entry> commands;
  return commands;
}

int Usage() {
  std::cerr << "usage: tavro-tool COMMAND ...\n";
  for (const auto& [name, e] : Commands()) std::cerr << "  tavro-tool " << e.usage << "\n";
  return 2;
}

}  // namespace

Register::Register(const char* name, const char* usage, Handler handler) {
  Commands()[name] = Entry{usage, std::move(handler)};
}

// Takes the first match and the word after it out of args: for -n, {-n, 5, x} returns 5 and leaves
// {x}. The next word counts as the value even if it looks like an option.
std::string TakeOption(Args& args, const std::string& name, const std::string& def) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      std::string v = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return v;
    }
  }
  return def;
}

// Removes just the first match, so a repeated flag stays in args.
bool TakeFlag(Args& args, const std::string& name) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

std::string ReadStdin() {
  std::ios::sync_with_stdio(false);
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::string UseCurrentFolder() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr)
    throw std::runtime_error("cannot read the current folder");
  const std::string folder = WithTrailingSlash(buf.c_str());
  ResetGlobalLogger(std::make_shared<Logger>(folder + ExeName() + ".Log/"));
  return folder;
}

}  // namespace tavro::tool

int main(int argc, char** argv) {
  using namespace tavro::tool;
  if (argc < 2) return Usage();
  auto it = Commands().find(argv[1]);
  if (it == Commands().end()) {
    std::cerr << "tavro-tool: unknown command '" << argv[1] << "'\n";
    return Usage();
  }
  Args args(argv + 2, argv + argc);
  try {
    return it->second.handler(args);
  } catch (const UsageError& e) {
    std::cerr << "tavro-tool " << argv[1] << ": " << e.what() << "\nusage: tavro-tool "
              << it->second.usage << "\n";
    // Exit status 2 means wrong usage, 1 a failed run.
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "tavro-tool " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
}
