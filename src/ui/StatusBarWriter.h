#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QStatusBar;

// The one way the program writes the window's status bar, which the user's
// commands and every running job share. It keeps the rule that a job's
// failure stays until the user has seen it: written over by one of the user's
// own commands, or on show as the window closes, it has been seen; written
// over by another job's report, it may never have been read, and goes to
// `unseen` first. GUI thread only; it lives as long as its bar.
class StatusBarWriter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusBarWriter)

public:
    using UnseenFailure = std::function<void(const QString& failure)>;

    StatusBarWriter(QStatusBar* bar, UnseenFailure unseen);

    // A text of the user's own command.
    void showCommandText(const QString& text);
    // A job's report, which becomes the bar's hint as well; returns whether a
    // window on screen showed it.
    bool showJobReport(const QString& text, bool isFailure);
    // The window closes with whatever the bar shows in view.
    void windowClosing();

private:
    QStatusBar* m_bar;
    UnseenFailure m_unseen;
    // The job's failure on show that nobody has seen yet; empty when none is.
    // Looked at before every report of every job.
    QString m_unseenFailure;
};
