#pragma once

#include <QDialog>
#include <QPointer>
#include <QScopedPointer>

namespace Ui {
class Tfmabout;
}

// The About window: what the program is for, a no-warranty notice and a mail
// link to the author. Created hidden at start-up and shown modally on request;
// the one instance is reused for every opening.
class Tfmabout final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Tfmabout)

public:
    explicit Tfmabout(QWidget* parent = nullptr);
    ~Tfmabout() override;

    // Shows the window modally until it is closed, centred over `owner` as it
    // opens: the window has no parent, and Qt would centre it on the screen.
    int execOver(QWidget* owner);

    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void centreOverOwner();

    QScopedPointer<Ui::Tfmabout> m_ui;
    QPointer<QWidget> m_owner;
    bool m_linkSized = false;
};

// The one About window of the run, set at start-up.
extern Tfmabout* fmabout;
