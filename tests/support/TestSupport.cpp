#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavro::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << bytes;
}

std::string RunCommand(const std::string& command, const std::string& input) {
  TempDir dir;
  std::string inFile = dir / "stdin";
  std::string outFile = dir / "stdout";
  WriteFile(inFile, input);
  std::string full = "(" + command + ") <'" + inFile + "' >'" + outFile + "'";
  int rc = std::system(full.c_str());
  std::string out = ReadFile(outFile);
  if (rc != 0) {
    throw std::runtime_error("command failed (" + std::to_string(WEXITSTATUS(rc)) +
                             "): " + command);
  }
  return out;
}

std::string SourceDir() {
  const char* s = std::getenv("TAVRO_SOURCE_DIR");
  return s ? s : TAVRO_SOURCE_DIR;
}

std::string BinaryDir() {
  const char* s = std::getenv("TAVRO_BINARY_DIR");
  return s ? s : TAVRO_BINARY_DIR;
}

}  // namespace tavro::test
