#include "TECLink.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPalette>
#include <QUrl>

TECLink::TECLink(QWidget* parent) : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Plain text, so an address is never taken for markup; the label's own
    // link handling stays off, since the click is handled here.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Visited and hovered links keep the same blue.
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::blue);
    setPalette(colours);
}

void TECLink::enterEvent(QEnterEvent* event)
{
    setUnderlined(true);
    QLabel::enterEvent(event);
}

void TECLink::leaveEvent(QEvent* event)
{
    setUnderlined(false);
    QLabel::leaveEvent(event);
}

void TECLink::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void TECLink::mouseReleaseEvent(QMouseEvent* event)
{
    // A click is a press and a release over the link, as with a button: a
    // press dragged off the link opens nothing.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (!click) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    m_visited = true;
    // Whether a mail program took the address is not checked: a missing one
    // leaves the window as it is, and the desktop says what it has to say.
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + m_link));
}

void TECLink::setUnderlined(bool underlined)
{
    QFont linkFont = font();
    linkFont.setUnderline(underlined);
    setFont(linkFont);
}
