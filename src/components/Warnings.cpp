/*
 * Splits Qt's log stream by category name: varnelWarnings goes to the core's warning line, the
 * rest to the handler that install() replaced.
 */
#include "Warnings.h"

#include "WarningLine.h"

#include <QtGlobal>

Q_LOGGING_CATEGORY(varnelWarnings, "varnel")

namespace Warnings {

void writeLine(const QString& line)
{
    varnel::writeWarningLine(line.toStdString());
}

namespace {

QtMessageHandler qtHandler = nullptr;

void message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && qstrcmp(context.category, varnelWarnings().categoryName()) == 0)
        writeLine(text);
    else if (qtHandler)
        qtHandler(type, context, text);
}

} // namespace

void install()
{
    // Call once: a second call would make message() its own fallback, recursing endlessly on other
    // categories.
    qtHandler = qInstallMessageHandler(message);
}

} // namespace Warnings
