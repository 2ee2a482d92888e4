/*
 * Writes the status bar and remembers a job failure shown on screen, which the next job report
 * passes to the callback and a command text or the closing window forgets.
 */
#include "StatusBarWriter.h"

#include <QStatusBar>

#include <utility>

StatusBarWriter::StatusBarWriter(QStatusBar* bar, UnseenFailure unseen)
    : QObject(bar), m_bar(bar), m_unseen(std::move(unseen))
{ }

void StatusBarWriter::showCommandText(const QString& text)
{
    m_unseenFailure.clear();
    m_bar->showMessage(text);
}

bool StatusBarWriter::showJobReport(const QString& text, bool isFailure)
{
    if (!m_unseenFailure.isEmpty()) {
        // Emptied before the callback runs, so each failure is handed over once.
        const QString failure = std::exchange(m_unseenFailure, {});
        if (m_unseen)
            m_unseen(failure);
    }
    m_bar->showMessage(text);
    m_bar->setToolTip(text);
    const bool onScreen = m_bar->window()->isVisible();
    if (isFailure && onScreen)
        m_unseenFailure = text;
    return onScreen;
}

void StatusBarWriter::windowClosing()
{
    m_unseenFailure.clear();
}
