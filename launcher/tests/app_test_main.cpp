// The main of the launcher's application tests: one QApplication (offscreen unless the test run
// says otherwise) and user preferences in a folder of the test run's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>

#include "test_support.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kyv::launcher::testing::TempFolder preferences;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(preferences.path()));
  QApplication application(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("KYV for Mac tests"));
  QCoreApplication::setApplicationName(QStringLiteral("KyvLauncher tests"));
  return RUN_ALL_TESTS();
}
