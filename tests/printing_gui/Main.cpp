// The printing tests run GTK and WebKit in this process on a private X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "XvfbServer.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Test listing (ctest's discovery) needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) return RUN_ALL_TESTS();
  }
  tavro::test::XvfbServer x;
  if (!gtk_init_check(nullptr, nullptr)) {
    fprintf(stderr, "cannot open display %s\n", x.Display().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
