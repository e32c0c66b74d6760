// main for the window tests: one QApplication (offscreen platform) for the whole run, made
// before the first test and destroyed after the last.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
