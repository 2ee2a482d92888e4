/*
 * Skips building a progress bar's hidden text while its style option is filled; other callers of
 * text() still get it.
 */
#include "TProgressBar.h"

#include <QScopeGuard>
#include <QStyleOptionProgressBar>

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) { }

QString TProgressBar::text() const
{
    // A style draws the text only when it is visible.
    if (m_fillingStyleOption && !isTextVisible())
        return {};
    return QProgressBar::text();
}

void TProgressBar::initStyleOption(QStyleOptionProgressBar* option) const
{
    // The base call below invokes text(), which reads this flag.
    m_fillingStyleOption = true;
    const auto filled = qScopeGuard([this] { m_fillingStyleOption = false; });
    QProgressBar::initStyleOption(option);
}
