// The page developer's reference (docs/page-api.md) against the function table the station binds,
// and its place in the station folder and the Debian package.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "TestSupport.h"
#include "web/PageFunctionTable.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunCommand;

std::string Doc() {
  return ReadFile(test::SourceDir() + "/docs/page-api.md");
}

// The names of the "### Name(...)" sections under "## The page functions".
std::set<std::string> DocumentedFunctions(const std::string& doc) {
  std::set<std::string> names;
  const std::string part = "\n## The page functions\n";
  const size_t from = doc.find(part);
  if (from == std::string::npos) return names;
  const size_t to = doc.find("\n## ", from + part.size());
  const std::string head = "\n### ";
  for (size_t at = doc.find(head, from); at < to; at = doc.find(head, at + 1)) {
    const size_t name = at + head.size();
    names.insert(doc.substr(name, doc.find_first_of("(\n", name) - name));
  }
  return names;
}

// The table and the reference's list of page functions name the same functions.
TEST(PageApiDocTest, DocumentsTheFunctionsOfTheTableAndNoOthers) {
  std::set<std::string> table;
  for (const PageFunctionInfo& f : PageFunctionTable()) table.insert(std::string(f.name));
  const std::set<std::string> documented = DocumentedFunctions(Doc());
  ASSERT_FALSE(documented.empty()) << "no \"## The page functions\" with sections";
  for (const std::string& name : table)
    EXPECT_TRUE(documented.count(name)) << name << " is not documented";
  for (const std::string& name : documented)
    EXPECT_TRUE(table.count(name)) << name << " is documented but not in the table";
}

// Every function of the table has its own section, "### Name(a, b)", with as many arguments as
// the function's declared length, and each section says what the function gives back and shows
// it in use.
TEST(PageApiDocTest, DocumentsEveryFunctionOfTheTableWithItsArgumentCount) {
  const std::string doc = Doc();
  ASSERT_FALSE(PageFunctionTable().empty());
  for (const PageFunctionInfo& f : PageFunctionTable()) {
    SCOPED_TRACE(std::string(f.name));
    const std::string head = "\n### " + std::string(f.name) + "(";
    const size_t at = doc.find(head);
    ASSERT_NE(at, std::string::npos) << "no section";
    EXPECT_EQ(doc.find(head, at + 1), std::string::npos) << "two sections";
    const size_t open = at + head.size();
    const size_t close = doc.find(')', open);
    ASSERT_NE(close, std::string::npos);
    const std::string args = doc.substr(open, close - open);
    const int count =
        args.empty() ? 0 : 1 + static_cast<int>(std::count(args.begin(), args.end(), ','));
    EXPECT_EQ(count, f.declaredArgs) << "(" << args << ")";
    const size_t next = doc.find("\n#", close);
    const std::string section = doc.substr(close, next - close);
    EXPECT_NE(section.find("Result:"), std::string::npos) << section;
    EXPECT_NE(section.find("Example"), std::string::npos) << section;
  }
  for (const char* callback : {"### constate(n)", "### TopAskUpdateXiaoShouList()"}) {
    EXPECT_NE(doc.find(callback), std::string::npos) << callback;
  }
}

// `cmake --install` lays the reference into the station folder's docs/, and the package's own
// files put it under /usr/share/doc/tavro: both run from this build's install script.
TEST(PageApiDocTest, IsInstalledWithTheStationAndInThePackage) {
  const std::string script = test::BinaryDir() + "/cmake_install.cmake";
  ASSERT_TRUE(fs::exists(script)) << script;
  test::TempDir folder, stage;
  RunCommand("cmake -DCMAKE_INSTALL_COMPONENT=docs '-DCMAKE_INSTALL_PREFIX=" + folder.Path() +
             "' -P '" + script + "' >/dev/null");
  EXPECT_EQ(ReadFile(folder.Path() + "docs/page-api.md"), Doc());
  RunCommand("DESTDIR='" + stage.Path() +
             "' cmake -DCMAKE_INSTALL_COMPONENT=package -DCMAKE_INSTALL_PREFIX=/opt/tavro -P '" +
             script + "' >/dev/null");
  EXPECT_EQ(ReadFile(stage.Path() + "usr/share/doc/tavro/page-api.md"), Doc());
}

}  // namespace
}  // namespace tavro
