/*
 * Writes warnings as Qt log messages, which an installed handler splits by category name.
 */
#include "Warnings.h"

#include "WarningLine.h"

#include <QtGlobal>

Q_LOGGING_CATEGORY(varnelWarnings, "varnel")

namespace Warnings {

void writeLine(const QString& line)
{
    qCWarning(varnelWarnings).noquote() << line;
}

namespace {

QtMessageHandler qtHandler = nullptr;

void message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && qstrcmp(context.category, varnelWarnings().categoryName()) == 0)
        varnel::writeWarningLine(text.toStdString());
    else if (qtHandler)
        qtHandler(type, context, text);
}

} // namespace

void install()
{
    // Must run only once: a second call would store message() itself in qtHandler, and other
    // categories' messages would recurse endlessly.
    qtHandler = qInstallMessageHandler(message);
}

} // namespace Warnings
