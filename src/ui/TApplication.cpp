#include "TApplication.h"

#include <QWidget>

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

int TApplication::Run(QWidget& mainForm)
{
    if (m_terminated)
        return 0;
    if (m_showMainForm)
        mainForm.show();
    return exec();
}
