// Measures "Select Files" on many existing files: the size lookups, the rows
// and the total, through the real main window. Then scrolls the list to see
// that drawing stays cheap with that many rows.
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

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = { 10000, 100000 };

    std::printf(
        "%10s %12s %14s %16s %18s\n", "files", "select (s)", "peak RSS (MiB)", "rows shown", "worst scroll (ms)");
    for (const int count : counts) {
        QTemporaryDir dir;
        const QStringList paths = makeFiles(dir, count);

        TMainForm form;
        form.resize(537, 363);
        form.show();
        QApplication::processEvents();

        form.OD1()->setNextChoice(paths);
        QElapsedTimer clock;
        clock.start();
        form.MMSelectFilesClick();
        QApplication::processEvents();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;

        // Jump through the list and draw each page, as a user dragging the scroll bar would.
        FileListView* list = form.ListView1();
        QScrollBar* bar = list->verticalScrollBar();
        qint64 worstNs = 0;
        for (int step = 0; step <= 50; ++step) {
            clock.restart();
            bar->setValue(bar->maximum() * step / 50);
            list->viewport()->repaint();
            worstNs = std::max(worstNs, clock.nsecsElapsed());
        }

        std::printf("%10d %12.3f %14.1f %16d %18.2f\n", count, seconds, double(peakResidentKiB()) / 1024.0,
            list->rows()->rowCount(), double(worstNs) / 1e6);
        std::fflush(stdout);
        std::fprintf(stderr, "status:%s\n", qPrintable(form.SB1()->currentMessage()));
    }
    return 0;
}
