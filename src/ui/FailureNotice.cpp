#include "FailureNotice.h"

#include "TApplication.h"

#include <QStatusBar>
#include <QVariant>

namespace {

// Kept on the bar itself, so that it lives and goes with the window.
constexpr char kUnseenFailure[] = "varnelUnseenFailure";

} // namespace

namespace FailureNotice {

void shown(QStatusBar* bar, const QString& failure)
{
    bar->setProperty(kUnseenFailure, failure);
}

void overwrittenByJob(QStatusBar* bar)
{
    const QString failure = bar->property(kUnseenFailure).toString();
    if (failure.isEmpty())
        return;
    seen(bar);
    TApplication::instance()->failureUnseen(failure);
}

void seen(QStatusBar* bar)
{
    bar->setProperty(kUnseenFailure, QVariant());
}

} // namespace FailureNotice
