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
// Until then, a modal window is expected: one that comes while no watcher
// waits fails the test at once with its text, and is closed so that the test
// can end. Gives up after `timeoutMs`, with a warning, or when its test ends,
// so a dialog that never comes cannot leave a watcher behind for later tests.
void whenModalAppears(std::function<void(QWidget* modal)> action, int timeoutMs = 10000);

// Drops every watcher that has not fired yet; call it from each test's cleanup().
void stopWatching();

// Makes a modal window that comes while no watcher waits for it fail the test
// that runs. Every program that links this library gets it when its
// application object is made.
void failOnUnexpectedModals();

// What came of running this test program once more with `functions`, on an X
// display with an accessibility bus that asks for reports (as a screen
// reader's desktop has). `skipped` when this system has no such bus or lacks
// a tool for it; `output` then says why, else it holds the run's log.
struct AccessibilityBusRun
{
    bool skipped = false;
    bool passed = false;
    QString output;
};
AccessibilityBusRun runOnAccessibilityBus(const QStringList& functions);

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
