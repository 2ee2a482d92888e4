// Measures concatenation jobs through the real main window and writer thread,
// side by side with cat on the same files.
//
//   bench_concat [--runs N] [--no-cat] [--cpus A,B,... [--busy]] OUTPUT INPUT...
//   bench_concat [...] OUTPUT @LIST     (LIST: one input path a line)
//
// A warm-up run comes first and is not counted. Each run then times cat
// INPUT... > OUTPUT.cat (from start to exit, in as many cat processes as the
// argument limit needs, like xargs) and the job: "Concatenate" with the save
// dialog answered OUTPUT, timed from the request to the job's final message.
// Cat goes first in odd runs and the job in even ones, so neither always meets
// the page cache the other has just left. The job's output must hold cat's
// bytes: the same size and the same 64-bit digest (each output is removed once
// digested). Last, the same job in the core alone, with reports that cost
// nothing, to show what the window's reports add.
//
// --cpus pins the process (the GUI thread, the writer and cat) to the listed
// processors; --busy adds one CPU-bound process on each of them, for as long
// as the benchmark runs, to see what the hand-off between the threads costs
// when the processors are not free.
//
// Reported: each time, the job's processor time (both threads) against its
// wall time, cat's processor time, MB/s, the GUI thread's worst event delay
// during the job (a 1 ms timer's lateness), and the process's peak resident
// memory at the end; last, the medians, and the median of each run's own
// ratios to cat. Run it on page-cached files: read them once first.

#include "ConcatJob.h"
#include "FileIo.h"
#include "SharedJobs.h"
#include "TApplication.h"
#include "TFileDialog.h"
#include "TUniqueInstance.h"
#include "uMain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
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

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

double processorSeconds(const rusage& usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return processorSeconds(usage);
}

struct CatFigures
{
    double seconds = 0;
    double processorSeconds = 0;
};

// The inputs in groups that each fit one cat command line: the kernel refuses
// an exec whose arguments and environment together pass its limit, which
// 100,000 paths do.
std::vector<std::vector<std::string>> catCommandLines(const QStringList& inputs)
{
    std::size_t environmentBytes = 0;
    for (char** variable = environ; *variable; ++variable)
        environmentBytes += std::strlen(*variable) + 1 + sizeof(char*);
    // Half the limit leaves room for what the kernel and the loader add.
    const long limit = sysconf(_SC_ARG_MAX);
    const std::size_t half = (limit > 0 ? std::size_t(limit) : std::size_t(128 * 1024)) / 2;
    const std::size_t budget = half > environmentBytes + 16 * 1024 ? half - environmentBytes : 16 * 1024;
    std::vector<std::vector<std::string>> lines;
    std::size_t used = budget;
    for (const QString& input : inputs) {
        std::string argument = QFile::encodeName(input).toStdString();
        const std::size_t cost = argument.size() + 1 + sizeof(char*);
        if (used + cost > budget) {
            lines.push_back({ "cat" });
            used = 4 + sizeof(char*);
        }
        lines.back().push_back(std::move(argument));
        used += cost;
    }
    return lines;
}

// `cat inputs... > output` (several cats one after the other when the paths do
// not fit one command line): wall time from the first start to the last exit,
// and the processor time of all of them.
CatFigures timeCat(const std::vector<std::vector<std::string>>& commandLines, const QString& output)
{
    const int fd = ::open(QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        qFatal("cannot create %s: %s", qPrintable(output), std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // One open file for every cat: each goes on where the one before stopped.
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);

    CatFigures figures;
    QElapsedTimer clock;
    clock.start();
    for (const std::vector<std::string>& line : commandLines) {
        std::vector<char*> argv;
        for (const std::string& argument : line)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0)
            qFatal("cannot run cat");
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            qFatal("cat failed");
        figures.processorSeconds += processorSeconds(usage);
    }
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    return figures;
}

struct JobFigures
{
    double seconds = 0;
    // From the request until the writer thread has ended, both threads.
    double processorSeconds = 0;
    double secondsToEnd = 0;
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

    const double processorBefore = processSeconds();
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
    figures.secondsToEnd = double(clock.nsecsElapsed()) / 1e9;
    figures.processorSeconds = processSeconds() - processorBefore;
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

// A file's size and a 64-bit digest of its bytes, to compare the outputs by.
// Each output is removed before the next is written: several gigabytes of
// dirty pages from the one before would make the kernel hold back the writer
// that comes second, cat or job, and the alternation would show only that.
struct Digest
{
    qint64 size = 0;
    quint64 hash = 0;
    bool operator==(const Digest&) const = default;
};

Digest digestOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    constexpr qint64 kChunk = 1 << 20;
    // Room for the padding of a last chunk that does not end on a word.
    QByteArray bytes(kChunk + 8, Qt::Uninitialized);
    Digest digest;
    quint64 hash = 0x9E3779B97F4A7C15ull;
    for (;;) {
        const qint64 read = file.read(bytes.data(), kChunk);
        if (read < 0)
            qFatal("cannot read %s", qPrintable(path));
        if (read == 0)
            break;
        // Zero padding to whole words; the size tells the tails apart.
        std::memset(bytes.data() + read, 0, std::size_t((8 - read % 8) % 8));
        for (qint64 offset = 0; offset < read; offset += 8) {
            quint64 word;
            std::memcpy(&word, bytes.constData() + offset, 8);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 29;
        }
        digest.size += read;
    }
    digest.hash = hash;
    return digest;
}

// Digests the file, then removes it.
Digest takeDigest(const QString& path)
{
    const Digest digest = digestOf(path);
    QFile::remove(path);
    return digest;
}

std::vector<int> parseProcessors(const QString& list)
{
    std::vector<int> processors;
    for (const QString& item : list.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int processor = item.toInt(&ok);
        if (!ok || processor < 0 || processor >= CPU_SETSIZE)
            qFatal("not a processor number: %s", qPrintable(item));
        processors.push_back(processor);
    }
    if (processors.empty())
        qFatal("--cpus needs a list of processor numbers");
    return processors;
}

void pinToProcessors(const std::vector<int>& processors)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int processor : processors)
        CPU_SET(processor, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        qFatal("cannot pin to the processors given: %s", std::strerror(errno));
}

// One CPU-bound process on each processor, each pinned to its own. Forked
// before the application object starts any thread; a child never returns, so
// it runs none of this process's exit code, and it dies with its parent.
std::vector<pid_t> startBusyLoops(const std::vector<int>& processors)
{
    std::vector<pid_t> children;
    for (const int processor : processors) {
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0)
            qFatal("cannot start a busy loop: %s", std::strerror(errno));
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(0);
            pinToProcessors({ processor });
            for (;;)
                asm volatile("" ::: "memory");
        }
        children.push_back(pid);
    }
    return children;
}

void stopBusyLoops(const std::vector<pid_t>& children)
{
    for (const pid_t pid : children) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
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
    // Pinning and the busy loops come before the application object, so that
    // every thread it starts inherits the processors and no thread is forked.
    std::vector<int> processors;
    bool busy = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cpus") == 0 && i + 1 < argc)
            processors = parseProcessors(QString::fromLocal8Bit(argv[i + 1]));
        else if (std::strcmp(argv[i], "--busy") == 0)
            busy = true;
    }
    if (busy && processors.empty())
        qFatal("--busy needs --cpus");
    const std::vector<pid_t> busyLoops = busy ? startBusyLoops(processors) : std::vector<pid_t>{};
    if (!processors.empty())
        pinToProcessors(processors);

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
        else if (option == u"--cpus" && !arguments.isEmpty())
            arguments.removeFirst();
        else if (option != u"--busy")
            qFatal("unknown option %s", qPrintable(option));
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr,
            "usage: bench_concat [--runs N] [--no-cat] [--cpus A,B,... [--busy]] OUTPUT INPUT... | OUTPUT @LIST\n");
        return 2;
    }
    const QString output = arguments.takeFirst();
    const QString catOutput = output + QStringLiteral(".cat");
    const QStringList inputs
        = arguments.size() == 1 && arguments.first().startsWith(u'@') ? readList(arguments.first().mid(1)) : arguments;
    qint64 bytes = 0;
    for (const QString& input : inputs)
        bytes += varnel::directoryEntrySize(input.toStdString());
    const std::vector<std::vector<std::string>> catLines = catCommandLines(inputs);

    // Jobs are listed for the other copies of the program, as main() has them.
    varnel::setSharedJobFolder(TUniqueInstance::privateFolder().toStdString());
    TMainForm form;
    form.resize(537, 363);
    form.show();
    form.OD1()->setNextChoice(inputs);
    form.MMSelectFilesClick();
    QCoreApplication::processEvents();

    std::printf("%lld files, %.1f MiB; %d runs after a warm-up", static_cast<long long>(inputs.size()),
        double(bytes) / 1048576.0, runs);
    if (withCat)
        std::printf("; cat in %zu process%s", catLines.size(), catLines.size() == 1 ? "" : "es");
    if (!processors.empty()) {
        std::printf("; on processors");
        for (const int processor : processors)
            std::printf(" %d", processor);
        if (busy)
            std::printf(", each with a busy loop");
    }
    std::printf("\n%4s %5s %9s %9s %8s %9s %9s %8s %9s %8s %9s\n", "run", "first", "cat (s)", "job (s)", "job/cat",
        "job MB/s", "job cpu/s", "cat cpu/s", "GUI ms", "core (s)", "core/cat");
    std::vector<double> catTimes, jobTimes, coreTimes, jobLoads, catLoads, jobRatios, coreRatios;
    double worstDelayMs = 0;
    for (int run = 0; run <= runs; ++run) {
        const bool catFirst = run % 2 == 1;
        CatFigures cat;
        Digest catDigest;
        if (withCat && catFirst) {
            cat = timeCat(catLines, catOutput);
            catDigest = takeDigest(catOutput);
        }
        const JobFigures job = timeWindowJob(form, output);
        if (!job.finalText.startsWith(u"Wrote concatenated file: "))
            qFatal("%s", qPrintable(job.finalText));
        const Digest jobDigest = takeDigest(output);
        if (withCat && !catFirst) {
            cat = timeCat(catLines, catOutput);
            catDigest = takeDigest(catOutput);
        }
        const double core = timeCoreJob(inputs, output);
        const Digest coreDigest = takeDigest(output);
        if (jobDigest.size != bytes)
            qFatal("the job wrote %lld bytes, the inputs hold %lld", jobDigest.size, bytes);
        if (withCat && !(jobDigest == catDigest))
            qFatal("the job's output differs from cat's");
        if (!(coreDigest == jobDigest))
            qFatal("the core's output differs from the job's");

        // Processor time per second of wall time, over the job's whole life.
        const double jobLoad = job.processorSeconds / job.secondsToEnd;
        const double catLoad = cat.seconds > 0 ? cat.processorSeconds / cat.seconds : 0.0;
        const QByteArray label = run == 0 ? QByteArray("warm") : QByteArray::number(run);
        // Without cat its columns say "-" rather than a time and ratios of nothing.
        const auto catColumn = [withCat](double value, int decimals) {
            return withCat ? QByteArray::number(value, 'f', decimals) : QByteArray("-");
        };
        const double perCat = cat.seconds > 0 ? 1.0 / cat.seconds : 0.0;
        std::printf("%4s %5s %9s %9.3f %8s %9.0f %9.2f %8s %9.1f %8.3f %9s\n", label.constData(),
            withCat ? (catFirst ? "cat" : "job") : "-", catColumn(cat.seconds, 3).constData(), job.seconds,
            catColumn(job.seconds * perCat, 2).constData(), mbPerSecond(bytes, job.seconds), jobLoad,
            catColumn(catLoad, 2).constData(), job.worstDelayMs, core, catColumn(core * perCat, 2).constData());
        std::fflush(stdout);
        if (run == 0)
            continue;
        catTimes.push_back(cat.seconds);
        jobTimes.push_back(job.seconds);
        coreTimes.push_back(core);
        jobLoads.push_back(jobLoad);
        catLoads.push_back(catLoad);
        jobRatios.push_back(job.seconds * perCat);
        coreRatios.push_back(core * perCat);
        worstDelayMs = std::max(worstDelayMs, job.worstDelayMs);
    }
    stopBusyLoops(busyLoops);

    const auto [fastestJob, slowestJob] = std::minmax_element(jobTimes.begin(), jobTimes.end());
    const double jobMedian = median(jobTimes);
    const double coreMedian = median(coreTimes);
    if (withCat) {
        const double catMedian = median(catTimes);
        std::printf("median: cat %.3f s, job %.3f s (%.2f x cat, %.0f MB/s; runs %.3f to %.3f s), core %.3f s (%.2f "
                    "x cat)\n",
            catMedian, jobMedian, catMedian > 0 ? jobMedian / catMedian : 0.0, mbPerSecond(bytes, jobMedian),
            *fastestJob, *slowestJob, coreMedian, catMedian > 0 ? coreMedian / catMedian : 0.0);
        // A run times cat and the jobs one right after the other, so its own
        // ratios drift less with the machine than the ratio of the medians.
        std::printf("median of the runs' ratios: job %.2f x cat, core %.2f x cat\n", median(jobRatios),
            median(coreRatios));
    } else {
        std::printf("median: job %.3f s (%.0f MB/s; runs %.3f to %.3f s), core %.3f s\n", jobMedian,
            mbPerSecond(bytes, jobMedian), *fastestJob, *slowestJob, coreMedian);
    }
    std::printf("processor time per wall second: job %.2f (median; %.2f at most)", median(jobLoads),
        *std::max_element(jobLoads.begin(), jobLoads.end()));
    if (withCat)
        std::printf(", cat %.2f", median(catLoads));
    std::printf("; worst GUI delay %.1f ms; peak RSS %.1f MiB\n", worstDelayMs, peakResidentMiB());
    return 0;
}
