// The yardstick of bench_startup: a bare Qt Widgets window with the main
// window's widgets, built from the same layout (its own list and progress bar
// classes swapped for Qt's), with the same pictures and the same three column
// headings, and nothing else of the program: no single-instance guard, no
// session, no window icon, no version.

#include "ui_bench_startup_bare.h"

#include <QApplication>
#include <QMainWindow>
#include <QStandardItemModel>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    Ui::TMainForm ui;
    ui.setupUi(&window);

    QStandardItemModel rows(0, 3);
    rows.setHorizontalHeaderLabels(
        { QStringLiteral("File Name"), QStringLiteral("Size"), QStringLiteral("File Path") });
    ui.ListView1->setModel(&rows);
    QFont questionFont = ui.Label1->font();
    questionFont.setPixelSize(27);
    ui.Label1->setFont(questionFont);

    window.show();
    return QApplication::exec();
}
