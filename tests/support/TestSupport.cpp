/*
 * Lets a test drive a modal dialog that blocks its caller: a timer started beforehand polls from
 * the dialog's own event loop and hands the visible dialog to an action, which can choose files or
 * cancel. Timers still pending can be stopped together.
 */
#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace TestSupport {

namespace {

// Timers delete themselves when done, which nulls their entries here.
QList<QPointer<QTimer>>& watchers()
{
    static QList<QPointer<QTimer>> list;
    return list;
}

} // namespace

void stopWatching()
{
    for (const QPointer<QTimer>& poll : std::as_const(watchers())) {
        if (poll) {
            poll->stop();
            poll->deleteLater();
        }
    }
    watchers().clear();
}

void whenModalAppears(std::function<void(QWidget* modal)> action, int timeoutMs)
{
    auto* poll = new QTimer;
    watchers().append(poll);
    poll->setInterval(10);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, timeoutMs, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool up = modal && modal->isVisible();
        // At the timeout the watch ends without running the action or reporting anything.
        if (!up && clock->elapsed() < timeoutMs)
            return;
        // Stopped before the action, whose own event loop could otherwise fire this timer again.
        poll->stop();
        poll->deleteLater();
        if (up)
            action(modal);
    });
    poll->start();
}

void chooseFiles(QWidget* fileDialog, const QStringList& paths)
{
    QStringList quoted;
    for (const QString& path : paths)
        quoted << QLatin1Char('"') + path + QLatin1Char('"');
    auto* nameEdit = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    Q_ASSERT(nameEdit);
    // Several paths become "a" "b"; a single one goes in unquoted.
    nameEdit->setText(paths.size() == 1 ? paths.first() : quoted.join(QLatin1Char(' ')));
    // QFileDialog::accept() is protected; reach it through its QDialog base.
    static_cast<QDialog*>(fileDialog)->accept();
}

void cancelDialog(QWidget* dialog)
{
    static_cast<QDialog*>(dialog)->reject();
}

} // namespace TestSupport
