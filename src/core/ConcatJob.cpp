#include "ConcatJob.h"

#include "FileIo.h"
#include "SharedJobs.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace varnel {

namespace {

const std::string kFailedPrefix = "Concatenation failed: ";

std::atomic<InputHook> g_inputHook{ nullptr };

// The running jobs of this process, each with the inputs it has yet to read.
// Another job must not empty or write one of those: the job that reads it
// later would copy that job's bytes instead of the file the user chose. The
// share-nothing opens do not catch this, since the file is not open before
// its turn comes.
class RunningJobs
{
public:
    struct Job
    {
        const std::vector<std::string>* inputs = nullptr;
        // Inputs before this one have been read in full.
        std::size_t firstUnread = 0;
    };

    // Fails when `outputPath` is, by identity, an input that a running job has
    // yet to read; otherwise adds `job`, in one step with the check, so that of
    // two jobs starting at once the second sees the first one's inputs. The
    // identities are taken now, when they are what those jobs will open; a job
    // running alone costs no look-up at all.
    void join(Job& job, const std::string& outputPath)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_jobs.empty()) {
            if (const std::optional<FileIdentity> output = identityOf(outputPath))
                refuseIfUnread(*output, outputPath);
        }
        m_jobs.push_back(&job);
    }
    void inputRead(Job& job) noexcept
    {
        const std::lock_guard lock(m_mutex);
        ++job.firstUnread;
    }
    void leave(Job& job) noexcept
    {
        const std::lock_guard lock(m_mutex);
        std::erase(m_jobs, &job);
    }

private:
    void refuseIfUnread(const FileIdentity& output, const std::string& outputPath) const
    {
        for (const Job* running : m_jobs) {
            const std::vector<std::string>& inputs = *running->inputs;
            for (std::size_t k = running->firstUnread; k < inputs.size(); ++k) {
                if (identityOf(inputs[k]) == output)
                    throw FileError(outputPath, "the file is an input that a running job has yet to read");
            }
        }
    }

    std::mutex m_mutex;
    std::vector<Job*> m_jobs;
};

// Never destroyed: jobs may still run while the process exits (the program
// lets them finish from an exit handler), and must find it whole.
RunningJobs& runningJobs()
{
    static RunningJobs& jobs = *new RunningJobs;
    return jobs;
}

// A job's place among the running jobs, from before its output is created to
// its end, failed or finished; and among the jobs of the other running copies
// of the program.
class JobEntry
{
public:
    JobEntry(const std::vector<std::string>& inputs, const std::string& outputPath) : m_job{ &inputs }
    {
        runningJobs().join(m_job, outputPath);
        try {
            m_otherCopies.emplace(SharedJobEntry::join(inputs, outputPath));
        } catch (...) {
            runningJobs().leave(m_job);
            throw;
        }
    }
    ~JobEntry() { runningJobs().leave(m_job); }
    JobEntry(const JobEntry&) = delete;
    JobEntry& operator=(const JobEntry&) = delete;

    void inputRead() noexcept
    {
        runningJobs().inputRead(m_job);
        m_otherCopies->inputsRead(++m_read);
    }

private:
    RunningJobs::Job m_job;
    // The same job as the other running copies of the program see it.
    std::optional<SharedJobEntry> m_otherCopies;
    std::size_t m_read = 0;
};

// Emptying the output when it is also an input would destroy the user's file
// before a byte of it was read. Compared by identity, so that another spelling
// of the path, a symbolic link or a hard link is caught as well. Returns, by
// input, whether the look found something other than a regular file; empty
// when there was no output yet to compare with, and nothing was looked at.
std::vector<bool> refuseOutputAmongInputs(const std::vector<std::string>& inputs, const std::string& outputPath)
{
    std::vector<bool> seenSpecial;
    const std::optional<FileIdentity> output = identityOf(outputPath);
    if (!output)
        return seenSpecial;
    seenSpecial.reserve(inputs.size());
    for (const std::string& input : inputs) {
        const std::optional<FileLook> look = lookAt(input);
        if (look && look->identity == *output)
            throw FileError(input, "the file is also the output file " + outputPath);
        seenSpecial.push_back(look && look->special);
    }
    return seenSpecial;
}

void runJob(const std::vector<std::string>& inputs, const std::string& outputPath, ConcatReporter& reporter)
{
    if (inputs.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("too many files for one job");
    const auto count = static_cast<std::int32_t>(inputs.size());

    reporter.reportProgress(count, 0);
    reporter.reportStatus("Write thread starting...");

    const std::vector<bool> seenSpecial = refuseOutputAmongInputs(inputs, outputPath);
    // Entered before the output is created, so that no job started meanwhile
    // can make one of these inputs its output.
    JobEntry entry(inputs, outputPath);
    ExclusiveFile output = ExclusiveFile::createOutput(outputPath);
    // The program's own text, kept exactly: no other program runs; the output
    // has just been created and the copying begins.
    reporter.reportStatus("Robocopy started");

    const auto openInput = [&](std::size_t k) {
        if (const InputHook hook = g_inputHook.load(std::memory_order_acquire))
            hook(inputs[k]);
        return ExclusiveFile::openInput(inputs[k], k < seenSpecial.size() && seenSpecial[k]);
    };
    // One input is open at a time.
    std::optional<ExclusiveFile> input;
    if (!inputs.empty())
        input.emplace(openInput(0));
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        // A file that reports a size is copied to exactly that size, and one
        // found shorter fails. One that reports none may still have content,
        // as /proc's files do, and is read to its end.
        if (const std::int64_t size = input->sizeAtOpen(); size > 0)
            appendBytes(*input, output, size);
        else
            appendToEnd(*input, output);
        // Read in full: another job may write into it from now on, once it is
        // closed below; until then the open file keeps others out.
        entry.inputRead();
        // Two reports, each waited for on its own: in one call they make a job of
        // many small files slower on busy processors. While each is shown the job
        // closes the input, then opens the next, instead of only waiting. A
        // failed close of an input read in full ends the job once the bar has moved.
        std::exception_ptr closeFailure;
        reporter.reportStatusWhile("Writing " + inputs[k], [&] {
            try {
                input->close();
            } catch (...) {
                closeFailure = std::current_exception();
            }
        });
        const bool openNext = !closeFailure && k + 1 < inputs.size();
        reporter.reportProgressWhile(count, 1, [&] {
            if (openNext)
                input.emplace(openInput(k + 1));
        });
        if (closeFailure)
            std::rethrow_exception(closeFailure);
    }

    // The output's folder removed, or the output renamed or replaced, while
    // the job ran: the bytes went to a file that the path no longer names. Looked
    // at while the file is still held, so its identity cannot pass to another.
    if (identityOf(outputPath) != output.identity())
        throw FileError(outputPath, "the file was removed or replaced while it was being written");
    output.close();
    reporter.reportStatus("Wrote concatenated file: " + outputPath);
}

} // namespace

bool runConcatJob(const std::vector<std::string>& inputs, const std::string& outputPath, ConcatReporter& reporter)
{
    std::string reason;
    try {
        runJob(inputs, outputPath, reporter);
        return true;
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown error";
    }
    // The files are closed, and the job is no longer among the running ones; the
    // partial output stays as it is.
    try {
        reporter.reportFailure(kFailedPrefix + reason);
    } catch (...) {
        // Nothing is left to tell the user with.
    }
    return false;
}

void setInputHookForTests(InputHook hook)
{
    g_inputHook.store(hook, std::memory_order_release);
}

} // namespace varnel
