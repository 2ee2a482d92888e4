#include "PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace {

// Where the screen does not say how often it refreshes.
constexpr qreal kDefaultRefreshRate = 60.0;

} // namespace

PaintPacer::PaintPacer(QWidget* window) : QObject(window), m_window(window)
{
    m_endOfFrame.setSingleShot(true);
    m_endOfFrame.setTimerType(Qt::PreciseTimer);
    connect(&m_endOfFrame, &QTimer::timeout, this, &PaintPacer::paintNow);
    window->installEventFilter(this);
}

qint64 PaintPacer::frameNs() const
{
    const QScreen* screen = m_window->screen();
    const qreal rate = screen && screen->refreshRate() > 0 ? screen->refreshRate() : kDefaultRefreshRate;
    return qint64(1e9 / rate);
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* event)
{
    // Qt paints a window's widgets, those asked for with update() and with
    // repaint() alike, when the window takes this event.
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return QObject::eventFilter(watched, event);
    const qint64 frame = frameNs();
    const qint64 sincePaint = m_sincePaint.isValid() ? m_sincePaint.nsecsElapsed() : frame;
    if (sincePaint < frame) {
        if (!m_endOfFrame.isActive())
            m_endOfFrame.start(int((frame - sincePaint + 999'999) / 1'000'000));
        return true;
    }
    m_endOfFrame.stop();
    m_sincePaint.start();
    return false;
}

void PaintPacer::paintNow()
{
    QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
