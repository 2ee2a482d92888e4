#include "TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace TestSupport {

namespace {

// Timers delete themselves when done, which nulls their entries here.
QList<QPointer<QTimer>>& watchers()
{
    static QList<QPointer<QTimer>> list;
    return list;
}

// The test function and data row that runs now; empty outside a test.
QByteArray runningTest()
{
    const char* function = QTest::currentTestFunction();
    const char* tag = QTest::currentDataTag();
    return function ? QByteArray(function) + '(' + (tag ? tag : "") + ')' : QByteArray();
}

constexpr char kOwner[] = "varnelTest";

// A watcher belongs to the test that set it up: a later test expects nothing from it.
bool ownedByRunningTest(const QTimer* poll)
{
    return poll->property(kOwner).toByteArray() == runningTest();
}

bool modalExpected()
{
    return std::any_of(watchers().cbegin(), watchers().cend(),
        [](const QPointer<QTimer>& poll) { return poll && poll->isActive() && ownedByRunningTest(poll); });
}

// What a user reads in the window: for a message box its texts, for any other
// its title, with the class and name that tell a developer which one it is.
QString describe(QWidget* window)
{
    QString text = QString::fromLatin1(window->metaObject()->className());
    if (!window->objectName().isEmpty())
        text += QLatin1Char(' ') + window->objectName();
    text += QStringLiteral(" \"") + window->windowTitle() + QLatin1Char('"');
    if (auto* box = qobject_cast<QMessageBox*>(window)) {
        text += QStringLiteral(": ") + box->text();
        if (!box->informativeText().isEmpty())
            text += QLatin1Char(' ') + box->informativeText();
    }
    return text;
}

class UnexpectedModalWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Outside a test function (a child a test starts from its own program,
        // a benchmark) the windows are the program's own business.
        if (event->type() != QEvent::Show || !watched->isWidgetType() || !QTest::currentTestFunction())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow() || !window->isModal() || modalExpected())
            return false;
        QTest::qFail(
            qPrintable(QStringLiteral("a modal window came up that the test did not expect: ") + describe(window)),
            __FILE__, __LINE__);
        // From its own event loop: closed during its show, a dialog's exec() would never return.
        QMetaObject::invokeMethod(
            window,
            [window] {
                if (auto* dialog = qobject_cast<QDialog*>(window))
                    dialog->reject();
                else
                    window->close();
            },
            Qt::QueuedConnection);
        return false;
    }
};

} // namespace

void failOnUnexpectedModals()
{
    QCoreApplication::instance()->installEventFilter(new UnexpectedModalWatcher(QCoreApplication::instance()));
}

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
    poll->setProperty(kOwner, runningTest());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, timeoutMs, action = std::move(action)] {
        const bool ownerRuns = ownedByRunningTest(poll);
        QWidget* modal = QApplication::activeModalWidget();
        const bool up = ownerRuns && modal && modal->isVisible();
        if (ownerRuns && !up && clock->elapsed() < timeoutMs)
            return;
        poll->stop();
        poll->deleteLater();
        if (up)
            action(modal);
        else if (ownerRuns)
            qWarning("no modal window came up within %d ms", timeoutMs);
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

AccessibilityBusRun runOnAccessibilityBus(const QStringList& functions)
{
#ifdef VARNEL_ACCESSIBILITY_BUS_SCRIPT
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral(VARNEL_ACCESSIBILITY_BUS_SCRIPT),
        QStringList{ QCoreApplication::applicationFilePath() } + functions);
    if (!run.waitForFinished(50000)) {
        run.kill();
        run.waitForFinished();
        return { false, false,
            QStringLiteral("the run on the accessibility bus did not end within 50 s:\n")
                + QString::fromLocal8Bit(run.readAll()) };
    }
    // The script's word for a tool that is not installed.
    constexpr int skippedStatus = 77;
    const QString output = QString::fromLocal8Bit(run.readAll()).trimmed();
    const bool exited = run.exitStatus() == QProcess::NormalExit;
    return { exited && run.exitCode() == skippedStatus, exited && run.exitCode() == 0, output };
#else
    Q_UNUSED(functions);
    return { true, false, QStringLiteral("no accessibility bus on this system") };
#endif
}

} // namespace TestSupport
