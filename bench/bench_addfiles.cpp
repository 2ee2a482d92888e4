// Measures "Select Files" on many existing files: the size lookups, the rows
// and the total, through the real main window. Then scrolls the list to see
// that drawing stays cheap with that many rows. Last, the same files added in
// selections of 1,000 to a new window, one after the other: a selection should
// cost what its own rows cost, however long the list has grown.
//
//   bench_addfiles [count...]     (default: 10000 100000)
//
// The files are made once in a temporary folder and left in the page cache,
// so the figures are those of a warm start.

#include "FileListModel.h"
#include "FileListView.h"
#include "TFileDialog.h"
#include "uMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

QStringList makeFiles(const QTemporaryDir& dir, int count)
{
    QStringList paths;
    paths.reserve(count);
    const QByteArray line("$GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,*76\r\n");
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("log%1.txt").arg(i, 6, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(line.repeated(1 + i % 40)) < 0)
            qFatal("cannot write %s", qPrintable(path));
        paths << path;
    }
    return paths;
}

std::unique_ptr<TMainForm> openWindow()
{
    auto form = std::make_unique<TMainForm>();
    form->resize(537, 363);
    form->show();
    QApplication::processEvents();
    return form;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = { 10000, 100000 };

    std::printf("%10s %12s %14s %16s %18s %16s %10s\n", "files", "select (s)", "peak RSS (MiB)", "rows shown",
        "worst scroll (ms)", "by 1,000s (s)", "ratio");
    for (const int count : counts) {
        QTemporaryDir dir;
        const QStringList paths = makeFiles(dir, count);

        double seconds = 0;
        qint64 worstNs = 0;
        int rowsShown = 0;
        QString status;
        {
            std::unique_ptr<TMainForm> form = openWindow();
            form->OD1()->setNextChoice(paths);
            QElapsedTimer clock;
            clock.start();
            form->MMSelectFilesClick();
            QApplication::processEvents();
            seconds = double(clock.nsecsElapsed()) / 1e9;

            // Jump through the list and draw each page, as a user dragging the scroll bar would.
            FileListView* list = form->ListView1();
            QScrollBar* bar = list->verticalScrollBar();
            for (int step = 0; step <= 50; ++step) {
                clock.restart();
                bar->setValue(bar->maximum() * step / 50);
                list->viewport()->repaint();
                worstNs = std::max(worstNs, clock.nsecsElapsed());
            }
            rowsShown = list->rows()->rowCount();
            status = form->SB1()->currentMessage();
        }
        const double peakMiB = double(peakResidentKiB()) / 1024.0;

        // A window of its own, made once the first is gone: two at once would
        // be two starts of the program, the second handing over to the first.
        double partsSeconds = 0;
        {
            std::unique_ptr<TMainForm> form = openWindow();
            constexpr int kSelection = 1000;
            QElapsedTimer clock;
            clock.start();
            for (int first = 0; first < count; first += kSelection) {
                form->OD1()->setNextChoice(paths.mid(first, kSelection));
                form->MMSelectFilesClick();
                QApplication::processEvents();
            }
            partsSeconds = double(clock.nsecsElapsed()) / 1e9;
            if (form->SB1()->currentMessage() != status)
                qFatal("the selections of 1,000 gave another total: %s", qPrintable(form->SB1()->currentMessage()));
        }

        std::printf("%10d %12.3f %14.1f %16d %18.2f %16.3f %10.2f\n", count, seconds, peakMiB, rowsShown,
            double(worstNs) / 1e6, partsSeconds, partsSeconds / seconds);
        std::fflush(stdout);
        std::fprintf(stderr, "status:%s\n", qPrintable(status));
    }
    return 0;
}
