#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// Lets a window paint at most once per frame of its screen. A job reports
// thousands of times a second, and each report marks the status bar for
// repainting; the GUI thread goes back to its event loop every few
// milliseconds, so without a limit the window was drawn several hundred
// times a second while the screen shows sixty, and the job waited for every
// drawing. A paint asked for sooner than a frame after the last is put off
// to the end of that frame: what is to be repainted stays marked and is drawn
// then, so the last state is always shown. One asked for after a quiet
// moment is drawn at once, and input is handled as before.
class PaintPacer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaintPacer)

public:
    // Paces `window` (a top-level widget), whose child it becomes.
    explicit PaintPacer(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 frameNs() const;
    void paintNow();

    QWidget* m_window;
    // Since the last paint let through; invalid before the first.
    QElapsedTimer m_sincePaint;
    QTimer m_endOfFrame;
};
