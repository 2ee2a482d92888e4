#include "uabout.h"

#include "HandlerGuard.h"
#include "LightFace.h"
#include "ui_uabout.h"

#include <QPalette>
#include <QPushButton>
#include <QStyle>

Tfmabout* fmabout = nullptr;

namespace {

// Font sizes of the layout are character heights in pixels, which .ui cannot state.
void setPixelHeight(QWidget* widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

} // namespace

Tfmabout::Tfmabout(QWidget* parent) : QDialog(parent), m_ui(new Ui::Tfmabout)
{
    // Label1's text, in the layout, is the program's own, kept exactly: two
    // blanks after some full stops and commas, and "etc..".
    m_ui->setupUi(this);

    // A fixed-size dialog frame: a title and a close box, nothing to minimise,
    // maximise or resize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(291, 211);

    // The window's font colour is blue, and the OK button takes the window's
    // font. Blue cannot be read on a dark theme's face, so the window keeps the
    // light colours it has on Windows, whatever the desktop's.
    QPalette colours = style()->standardPalette();
    colours.setColor(QPalette::Window, lightFace());
    colours.setColor(QPalette::WindowText, Qt::blue);
    colours.setColor(QPalette::ButtonText, Qt::blue);
    setPalette(colours);

    setPixelHeight(m_ui->Label1, 13);
    setPixelHeight(m_ui->ECLink1, 13);
    m_ui->ECLink1->setText(QStringLiteral(VARNEL_CONTACT_EMAIL));
    m_ui->ECLink1->setLink(QStringLiteral(VARNEL_CONTACT_EMAIL));

    // OK is the only control that takes the focus.
    m_ui->Button1->setFocus();

    connect(m_ui->Button1, &QPushButton::clicked, this, HandlerGuard::guard([this] { Button1Click(); }));
}

Tfmabout::~Tfmabout()
{
    if (fmabout == this)
        fmabout = nullptr;
}

void Tfmabout::Button1Click()
{
    // The close box takes the same road: QDialog turns a close into reject(),
    // which ends exec() and hides the window; the instance stays.
    close();
}

int Tfmabout::execOver(QWidget* owner)
{
    m_owner = owner;
    return exec();
}

void Tfmabout::showEvent(QShowEvent* event)
{
    // Sized to its text at the first opening, not at start-up: measuring it
    // loads the 13 px font, which nothing needs before this window shows.
    if (!m_linkSized) {
        m_ui->ECLink1->adjustSize();
        m_linkSized = true;
    }
    // Placed each time it opens, wherever the owner stands now.
    centreOverOwner();
    QDialog::showEvent(event);
}

void Tfmabout::centreOverOwner()
{
    if (!m_owner)
        return;
    QRect placed = geometry();
    placed.moveCenter(m_owner->geometry().center());
    setGeometry(placed);
}
