// The test classes of shell_tests.
#pragma once

#include <QObject>
#include <memory>

// Each factory passes ownership of its object to the caller through the unique_ptr it returns.
std::unique_ptr<QObject> makeTemplateTests();
std::unique_ptr<QObject> makeMainDialogTests();
std::unique_ptr<QObject> makeRunReportTests();
std::unique_ptr<QObject> makeProgramTests();
std::unique_ptr<QObject> makeDiscTests();
