#pragma once

#include "TApplication.h"

#include <QStringList>
#include <QTest>

#include <functional>

class QWidget;

// Helpers for driving the real windows and their modal dialogs from a test.
namespace TestSupport {

// Runs `action` from the event loop as soon as a modal widget is up (a real
// QDialog::exec() of the code under test). The action must close the dialog.
// Gives up silently after `timeoutMs`, so a dialog that never comes cannot
// leave a watcher behind for later tests.
void whenModalAppears(std::function<void(QWidget* modal)> action, int timeoutMs = 10000);

// Drops every watcher that has not fired yet; call it from each test's cleanup().
void stopWatching();

// Types `paths` (absolute, any folders) into the open QFileDialog and confirms it.
void chooseFiles(QWidget* fileDialog, const QStringList& paths);
// Cancels whatever modal dialog is given.
void cancelDialog(QWidget* dialog);

} // namespace TestSupport

// QTEST_MAIN with the program's own application object, which its jobs report
// to, in place of a plain QApplication.
#define VARNEL_TEST_MAIN(TestObject)                                                                                   \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        TApplication application(argc, argv);                                                                          \
        application.setAttribute(Qt::AA_Use96Dpi, true);                                                               \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
