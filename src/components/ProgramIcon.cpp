#include "ProgramIcon.h"

#include <QApplication>
#include <QEvent>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ProgramIcon {

namespace {

void addSizes(QIcon& icon, std::initializer_list<int> sizes)
{
    for (const int size : sizes)
        icon.addFile(QStringLiteral(":/icons/varnel-%1.png").arg(size), QSize(size, size));
}

// Waits for the window's first expose, when it has been mapped and drawn, and
// then sets the whole icon. A window that is never exposed (started minimised)
// gets it a moment after it was shown.
class FullIconLater final : public QObject
{
public:
    explicit FullIconLater(QWidget* window) : QObject(window), m_window(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && m_window->windowHandle()) {
            m_window->removeEventFilter(this);
            m_window->windowHandle()->installEventFilter(this);
            QTimer::singleShot(1000, this, &FullIconLater::apply);
        } else if (watched == m_window->windowHandle() && event->type() == QEvent::Expose
            && m_window->windowHandle()->isExposed()) {
            // After the expose has been handled: the first drawing comes first.
            QTimer::singleShot(0, this, &FullIconLater::apply);
        }
        return false;
    }

private:
    void apply()
    {
        if (m_applied)
            return;
        m_applied = true;
        if (QWindow* handle = m_window->windowHandle())
            handle->removeEventFilter(this);
        QApplication::setWindowIcon(icon());
        deleteLater();
    }

    QWidget* m_window;
    bool m_applied = false;
};

} // namespace

QIcon icon()
{
    QIcon icon;
    addSizes(icon, { 16, 32, 48, 64, 128 });
    icon.addFile(QStringLiteral(":/icons/varnel.png"), QSize(256, 256));
    return icon;
}

QIcon smallIcon()
{
    QIcon icon;
    addSizes(icon, { 16, 32 });
    return icon;
}

void setForApplication(QWidget* window)
{
    QApplication::setWindowIcon(smallIcon());
    new FullIconLater(window);
}

} // namespace ProgramIcon
