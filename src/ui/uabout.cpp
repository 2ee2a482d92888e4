#include "uabout.h"

#include "ui_uabout.h"

Tfmabout* fmabout = nullptr;

Tfmabout::Tfmabout(QWidget* parent)
    : QDialog(parent)
    , m_ui(new Ui::Tfmabout)
{
    m_ui->setupUi(this);
}

Tfmabout::~Tfmabout()
{
    if (fmabout == this)
        fmabout = nullptr;
}
