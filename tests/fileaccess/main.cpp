#include <gtest/gtest.h>

#include <QApplication>

#include "../support/temp_home.h"

// The dialog tests build real QFileDialogs, which need an application.
int main(int argc, char** argv) {
  lumenwick::test_support::ProgramHome();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
