#pragma once

#include <QProgressBar>

// The main window's progress bar: a QProgressBar that formats no hidden text.
// On each new value QProgressBar fills in a style option to decide whether to
// repaint, and that formats the bar's text in the system locale even when the
// text is hidden, at every step of a job. The bar looks and reads the same:
// text() still gives the percentage, to screen readers among others.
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
