#pragma once

#include <QLabel>
#include <QString>

// A label that shows an e-mail address as a link: hand cursor, blue, underlined
// while the pointer is over it; a click asks the desktop to start a new mail
// to `Link`. Not a rich-text QLabel link: that one is underlined all the time,
// takes the theme's link colour, tells nobody of a click it opens itself (so
// nothing is visited), and builds a text document at every start, when the
// About window is made.
class TECLink final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TECLink)
    Q_PROPERTY(QString Link READ link WRITE setLink)

public:
    explicit TECLink(QWidget* parent = nullptr);

    QString link() const { return m_link; }
    void setLink(const QString& address) { m_link = address; }
    // Set by the first click and kept for the run; it changes nothing drawn.
    bool visited() const { return m_visited; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setUnderlined(bool underlined);

    QString m_link;
    bool m_pressed = false;
    bool m_visited = false;
};
