// Entry of the window tests: a QApplication around GoogleTest. Without a
// display the program starts itself again under xvfb-run, so ctest runs the
// windows headless; listing the tests needs no display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include "app/ui/desktop.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  if (!listing && !std::getenv("DISPLAY") && !std::getenv("KV_UNDER_XVFB")) {
    setenv("KV_UNDER_XVFB", "1", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                            const_cast<char*>("-screen 0 1280x1024x24 -noreset")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  // The windows as the program shows them: Qt's texts in Czech, one font.
  kv::ui::PrepareDesktop(app);
  return RUN_ALL_TESTS();
}
