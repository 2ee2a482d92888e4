// Measures concatenation jobs through the real main window and writer thread,
// side by side with cat on the same files.
//
//   bench_concat [--runs N] [--no-cat] OUTPUT INPUT...
//   bench_concat [--runs N] [--no-cat] OUTPUT @LIST     (LIST: one input path a line)
//
// For each run: cat INPUT... > OUTPUT.cat (wall time from start to exit), then
// the job: "Concatenate" with the save dialog answered OUTPUT, timed from the
// request to the job's final message; then the same job in the core alone,
// with reports that cost nothing, to show what the window's reports add.
// Reported: each time, MB/s, the GUI thread's worst event delay during the job
// (a 1 ms timer's lateness), and the process's peak resident memory at the end.
// Run it on page-cached files: read them once first (cat them to /dev/null).

#include "ConcatJob.h"
#include "FileIo.h"
#include "TApplication.h"
#include "TFileDialog.h"
#include "uMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Wall time of `cat inputs... > output`, in seconds.
double timeCat(const QStringList& inputs, const QString& output)
{
    std::vector<std::string> arguments{ "cat" };
    for (const QString& input : inputs)
        arguments.push_back(input.toStdString());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0)
        qFatal("cannot run cat");
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        qFatal("cat failed");
    return seconds;
}

struct JobFigures
{
    double seconds = 0;
    double worstDelayMs = 0;
    QString finalText;
};

// One job through the window: from the request to its final message.
JobFigures timeWindowJob(TMainForm& form, const QString& output)
{
    QFile::remove(output);
    form.SD1()->setNextChoice({ output });

    JobFigures figures;
    QEventLoop loop;
    const auto watch = QObject::connect(form.SB1(), &QStatusBar::messageChanged, &loop, [&](const QString& text) {
        if (text.startsWith(u"Wrote concatenated file: ") || text.startsWith(u"Concatenation failed: ")) {
            figures.finalText = text;
            loop.quit();
        }
    });

    // How late the GUI thread gets to a timer due every millisecond.
    QElapsedTimer sinceTick;
    qint64 worstGapNs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        worstGapNs = std::max(worstGapNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });

    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    probe.start();
    form.MMConcatFilesClick();
    if (figures.finalText.isEmpty())
        loop.exec();
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    probe.stop();
    QObject::disconnect(watch);
    figures.worstDelayMs = std::max(0.0, double(worstGapNs) / 1e6 - 1.0);

    // The thread is gone once its termination handler has run.
    while (TApplication::instance()->runningJobs() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return figures;
}

class SilentReporter final : public varnel::ConcatReporter
{
public:
    void reportProgress(std::int32_t, std::int32_t) override { }
    void reportStatus(const std::string& text) override { last = text; }
    std::string last;
};

double timeCoreJob(const QStringList& inputs, const QString& output)
{
    std::vector<std::string> paths;
    for (const QString& input : inputs)
        paths.push_back(input.toStdString());
    SilentReporter reporter;
    QElapsedTimer clock;
    clock.start();
    if (!varnel::runConcatJob(paths, output.toStdString(), reporter))
        qFatal("%s", reporter.last.c_str());
    return double(clock.nsecsElapsed()) / 1e9;
}

QStringList readList(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("cannot read %s", qPrintable(path));
    QStringList paths;
    QTextStream lines(&file);
    while (!lines.atEnd()) {
        const QString line = lines.readLine();
        if (!line.isEmpty())
            paths << line;
    }
    return paths;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double mbPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / 1e6 / seconds : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    int runs = 3;
    bool withCat = true;
    while (!arguments.isEmpty() && arguments.first().startsWith(u"--")) {
        const QString option = arguments.takeFirst();
        if (option == u"--runs" && !arguments.isEmpty())
            runs = std::max(1, arguments.takeFirst().toInt());
        else if (option == u"--no-cat")
            withCat = false;
        else
            qFatal("unknown option %s", qPrintable(option));
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_concat [--runs N] [--no-cat] OUTPUT INPUT... | OUTPUT @LIST\n");
        return 2;
    }
    const QString output = arguments.takeFirst();
    const QStringList inputs
        = arguments.size() == 1 && arguments.first().startsWith(u'@') ? readList(arguments.first().mid(1)) : arguments;
    qint64 bytes = 0;
    for (const QString& input : inputs)
        bytes += varnel::directoryEntrySize(input.toStdString());

    TMainForm form;
    form.resize(537, 363);
    form.show();
    form.OD1()->setNextChoice(inputs);
    form.MMSelectFilesClick();
    QCoreApplication::processEvents();

    std::printf(
        "%lld files, %.1f MiB; %d runs\n", static_cast<long long>(inputs.size()), double(bytes) / 1048576.0, runs);
    std::printf("%4s %10s %10s %10s %10s %12s %10s %10s\n", "run", "cat (s)", "job (s)", "job/cat", "job MB/s",
        "GUI delay ms", "core (s)", "core/cat");
    std::vector<double> catTimes, jobTimes, coreTimes;
    double worstDelayMs = 0;
    for (int run = 1; run <= runs; ++run) {
        const double cat = withCat ? timeCat(inputs, output + QStringLiteral(".cat")) : 0;
        if (withCat)
            QFile::remove(output + QStringLiteral(".cat"));
        const JobFigures job = timeWindowJob(form, output);
        if (!job.finalText.startsWith(u"Wrote concatenated file: "))
            qFatal("%s", qPrintable(job.finalText));
        if (varnel::directoryEntrySize(output.toStdString()) != bytes)
            qFatal("the output's size is not the inputs' sum");
        QFile::remove(output);
        const double core = timeCoreJob(inputs, output);
        QFile::remove(output);
        catTimes.push_back(cat);
        jobTimes.push_back(job.seconds);
        coreTimes.push_back(core);
        worstDelayMs = std::max(worstDelayMs, job.worstDelayMs);
        std::printf("%4d %10.3f %10.3f %10.2f %10.0f %12.1f %10.3f %10.2f\n", run, cat, job.seconds,
            cat > 0 ? job.seconds / cat : 0.0, mbPerSecond(bytes, job.seconds), job.worstDelayMs, core,
            cat > 0 ? core / cat : 0.0);
        std::fflush(stdout);
    }
    const double catMedian = median(catTimes);
    std::printf("median: cat %.3f s, job %.3f s (%.2f x cat, %.0f MB/s), core %.3f s (%.2f x cat); worst GUI delay "
                "%.1f ms; peak RSS %.1f MiB\n",
        catMedian, median(jobTimes), catMedian > 0 ? median(jobTimes) / catMedian : 0.0,
        mbPerSecond(bytes, median(jobTimes)), median(coreTimes), catMedian > 0 ? median(coreTimes) / catMedian : 0.0,
        worstDelayMs, peakResidentMiB());
    return 0;
}
