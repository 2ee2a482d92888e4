#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// Lets a window paint at most once per frame of its screen: a job's reports
// mark the status bar for repainting far more often than a screen can show,
// and the job waits for every drawing. A paint asked for within a frame of the
// last is put off to the end of that frame, with what is to be repainted still
// marked, so the last state is always drawn; one after a quiet moment is drawn
// at once.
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
