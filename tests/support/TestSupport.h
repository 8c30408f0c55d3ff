// Small helpers shared by the test programs.
#pragma once

#include <string>

namespace tavro::test {

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder with a trailing '/'.
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Runs a shell command, feeding `input` on its standard input; returns its standard output.
// Throws when the command exits with a non-zero status.
std::string RunCommand(const std::string& command, const std::string& input = {});
std::string SourceDir();
std::string BinaryDir();

}  // namespace tavro::test
