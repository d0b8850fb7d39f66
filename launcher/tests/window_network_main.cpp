// The main of the launcher's window tests that serve HTTPS on 127.0.0.1:443: a network namespace of
// the program's own (as isolated_network_main.cpp), then one QApplication (offscreen unless the test
// run says otherwise) with user preferences in a folder of the run's own (as app_test_main.cpp).

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>

#include <cstdio>

#include "test_support.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!kyv::launcher::testing::takeOwnLoopback())
    std::fprintf(stderr, "note: serving on the machine's own loopback\n");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kyv::launcher::testing::TempFolder preferences;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(preferences.path()));
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("KYV for Mac tests"));
  QCoreApplication::setApplicationName(QStringLiteral("KyvLauncher window tests"));
  return RUN_ALL_TESTS();
}
