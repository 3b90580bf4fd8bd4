#include <gtest/gtest.h>

#include <QApplication>

// The dialog tests build real QFileDialogs, which need an application.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
