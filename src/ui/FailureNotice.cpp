#include "FailureNotice.h"

#include "TApplication.h"

#include <QPointer>
#include <QStatusBar>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct UnseenFailure
{
    QPointer<QStatusBar> bar;
    QString failure;
};

// The failures on show that nobody has seen yet, by bar; a bar that has gone
// leaves a null entry, dropped at the next look. Looked at before every report
// of every job, so kept where the usual answer, none, costs nothing.
std::vector<UnseenFailure>& unseenFailures()
{
    static std::vector<UnseenFailure> failures;
    return failures;
}

// Takes the failure `bar` shows out of the list, and those of bars that have gone.
QString takeFailure(const QStatusBar* bar)
{
    std::vector<UnseenFailure>& failures = unseenFailures();
    QString failure;
    std::erase_if(failures, [&](UnseenFailure& entry) {
        if (entry.bar == bar)
            failure = std::exchange(entry.failure, {});
        return entry.bar.isNull() || entry.bar == bar;
    });
    return failure;
}

} // namespace

namespace FailureNotice {

void shown(QStatusBar* bar, const QString& failure)
{
    takeFailure(bar);
    unseenFailures().push_back({ bar, failure });
}

void overwrittenByJob(QStatusBar* bar)
{
    if (unseenFailures().empty())
        return;
    const QString failure = takeFailure(bar);
    if (!failure.isEmpty())
        TApplication::instance()->failureUnseen(failure);
}

void seen(QStatusBar* bar)
{
    if (!unseenFailures().empty())
        takeFailure(bar);
}

} // namespace FailureNotice
