#pragma once

#include <QProgressBar>

// The main window's progress bar: a QProgressBar that shows no text and so
// does not format one for the style on every step. QProgressBar decides on
// each new value whether to repaint by filling in a style option, which
// formats the bar's text in the system locale even when the text is hidden;
// a job reports thousands of steps a second, and that formatting was most of
// what each cost. The bar looks and reads the same: text() still gives the
// percentage to whoever asks for it, screen readers among them.
class TProgressBar final : public QProgressBar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TProgressBar)

public:
    explicit TProgressBar(QWidget* parent = nullptr);

    QString text() const override;

protected:
    void initStyleOption(QStyleOptionProgressBar* option) const override;

private:
    // Set while the style option is filled in.
    mutable bool m_fillingStyleOption = false;
};
