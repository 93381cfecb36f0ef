// gui_test_main.cpp: the widgets' tests run with one QApplication on Qt's "offscreen" platform,
// so they need no display; the tests that start the program give it a virtual display.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui/window_front_end.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  lumetra::set_up_application();
  return RUN_ALL_TESTS();
}
