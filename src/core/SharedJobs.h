#pragma once

#include "SharedFile.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace varnel {

// The running jobs of every copy of the program that this user runs, listed in
// a folder private to the user, so that a job never writes into an input that
// a job of another copy has yet to read. That other copy may be one whose
// window has closed: it finishes its jobs, and a new start meanwhile runs as
// the first copy.
//
// Each job has an entry there, a file that names its inputs and how many of
// them it has read, and that it holds locked while it runs. The system takes
// such a lock back when a process ends, however it ends, so an entry whose
// lock can be taken is left over from an ended process: it is ignored and
// removed. A lock file beside the entries makes a job's check and its entry
// one step, as within one copy. The jobs of one copy are not looked for
// here: ConcatJob keeps them, exactly, in memory.
//
// Where they are listed: `folder` is one only this user can enter (the
// single-instance guard's). Called once at start-up, before the first job.
// Empty: there is no such folder, and the first job says once on standard
// error that jobs are checked against those of their own copy only, as they
// are when the list cannot be made or opened. Until it is called, jobs are
// checked within their copy only, and nothing is said.
void setSharedJobFolder(const std::string& folder);

// For tests only: how often at most a job tells the other copies how far it
// has read (zero: after every input), so that a test can look at a job's
// published progress without waiting for it. Taken up by the jobs that start
// after it.
void setSharedJobPublishIntervalForTests(std::chrono::milliseconds interval);

// A job's entry in the list, from its check to its end.
class SharedJobEntry
{
public:
    // Throws FileError for `outputPath` when it is, by identity, an input that
    // a job of another copy has yet to read; otherwise enters the job. A job
    // that cannot be entered runs all the same (it is said on standard error).
    static SharedJobEntry join(const std::vector<std::string>& inputs, const std::string& outputPath);

    SharedJobEntry(SharedJobEntry&& other) noexcept;
    SharedJobEntry& operator=(SharedJobEntry&&) = delete;
    SharedJobEntry(const SharedJobEntry&) = delete;
    SharedJobEntry& operator=(const SharedJobEntry&) = delete;
    ~SharedJobEntry();

    // The inputs before `firstUnread` have been read in full. Others see this
    // a little later, at most every few milliseconds: until then they take an
    // input that has been read for one still to come, which keeps them out of
    // a file that no longer needs it, never the other way round.
    void inputsRead(std::size_t firstUnread) noexcept;

private:
    SharedJobEntry() = default;

    std::optional<SharedFile> m_file;
    std::string m_path;
    std::chrono::steady_clock::time_point m_published;
    std::chrono::steady_clock::duration m_publishInterval{};
};

} // namespace varnel
