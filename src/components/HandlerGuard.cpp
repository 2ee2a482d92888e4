/*
 * Reports exceptions to the user in a critical message box, whose exec() holds the caller until
 * the box is closed.
 */
#include "HandlerGuard.h"

#include <QApplication>
#include <QMessageBox>

namespace HandlerGuard {

namespace {

void show(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message, QMessageBox::Ok,
        QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ExceptionMessageBox"));
    box.exec();
}

} // namespace

void report(const std::exception& error)
{
    // The bytes of what() are read as UTF-8.
    show(QString::fromUtf8(error.what()));
}

void reportUnknown()
{
    show(QStringLiteral("Unknown error"));
}

} // namespace HandlerGuard
