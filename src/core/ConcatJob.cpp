#include "ConcatJob.h"

#include "FileIo.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#ifdef _WIN32
#include "WinApi.h"
#else
#include <mutex>
#endif

namespace varnel {

namespace {

#ifdef _WIN32
// mingw-w64 built with win32 threads has no std::mutex; an SRW lock serves
// with every Windows compiler.
class Mutex
{
public:
    void lock() noexcept { ::AcquireSRWLockExclusive(&m_lock); }
    void unlock() noexcept { ::ReleaseSRWLockExclusive(&m_lock); }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};
#else
using Mutex = std::mutex;
#endif

class Locked
{
public:
    explicit Locked(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~Locked() { m_mutex.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Mutex& m_mutex;
};

const std::string kFailedPrefix = "Concatenation failed: ";

std::atomic<InputHook> g_inputHook{ nullptr };

struct IdentityHash
{
    std::size_t operator()(const FileIdentity& identity) const noexcept
    {
        return std::hash<std::uint64_t>{}(identity.index ^ (identity.volume * 0x9E3779B97F4A7C15u));
    }
};

// The inputs that the running jobs of this process have yet to read, by
// identity, each counted as often as jobs list it. Another job must not empty
// or write one of them: the job that reads it later would copy that job's
// bytes instead of the file the user chose. The share-nothing opens do not
// catch this, since the file is not open before its turn comes.
class PendingInputs
{
public:
    // Fails the job when its output is one of them; otherwise adds the job's
    // own inputs, in one step with the check, so that of two jobs starting at
    // once each sees the other's inputs or is seen by the other.
    void claim(const std::vector<std::optional<FileIdentity>>& inputs, const std::string& outputPath)
    {
        const Locked lock(m_mutex);
        if (const std::optional<FileIdentity> output = identityOf(outputPath); output && m_counts.contains(*output))
            throw FileError(outputPath, "the file is an input that a running job has yet to read");
        std::size_t added = 0;
        try {
            for (; added < inputs.size(); ++added) {
                if (inputs[added])
                    ++m_counts[*inputs[added]];
            }
        } catch (...) {
            // Out of memory: a claim left half made would hold its files back for good.
            for (std::size_t k = 0; k < added; ++k) {
                if (inputs[k])
                    forget(*inputs[k]);
            }
            throw;
        }
    }

    void release(const FileIdentity& input) noexcept
    {
        const Locked lock(m_mutex);
        forget(input);
    }

private:
    void forget(const FileIdentity& input) noexcept
    {
        const auto found = m_counts.find(input);
        if (found != m_counts.end() && --found->second == 0)
            m_counts.erase(found);
    }

    Mutex m_mutex;
    std::unordered_map<FileIdentity, std::size_t, IdentityHash> m_counts;
};

PendingInputs& pendingInputs()
{
    static PendingInputs registry;
    return registry;
}

// One job's share of the registry: each input leaves it once read, and
// whatever is left leaves it when the job ends, failed or finished.
class InputClaim
{
public:
    InputClaim(std::vector<std::optional<FileIdentity>> inputs, const std::string& outputPath)
        : m_inputs(std::move(inputs))
    {
        pendingInputs().claim(m_inputs, outputPath);
    }
    ~InputClaim()
    {
        for (std::optional<FileIdentity>& input : m_inputs)
            releaseOne(input);
    }
    InputClaim(const InputClaim&) = delete;
    InputClaim& operator=(const InputClaim&) = delete;

    void releaseInput(std::size_t k) noexcept { releaseOne(m_inputs[k]); }

private:
    static void releaseOne(std::optional<FileIdentity>& input) noexcept
    {
        if (input)
            pendingInputs().release(*std::exchange(input, std::nullopt));
    }

    std::vector<std::optional<FileIdentity>> m_inputs;
};

// Emptying the output when it is also an input would destroy the user's file
// before a byte of it was read. Compared by identity, so that another spelling
// of the path, a symbolic link or a hard link is caught as well. An input that
// cannot be reached has no identity; the job fails at its turn.
std::vector<std::optional<FileIdentity>> identitiesRefusingOutput(
    const std::vector<std::string>& inputs, const std::string& outputPath)
{
    std::vector<std::optional<FileIdentity>> identities;
    identities.reserve(inputs.size());
    for (const std::string& input : inputs)
        identities.push_back(identityOf(input));
    const std::optional<FileIdentity> output = identityOf(outputPath);
    if (!output)
        return identities;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        if (identities[k] == output)
            throw FileError(inputs[k], "the file is also the output file " + outputPath);
    }
    return identities;
}

void runJob(const std::vector<std::string>& inputs, const std::string& outputPath, ConcatReporter& reporter)
{
    if (inputs.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("too many files for one job");
    const auto count = static_cast<std::int32_t>(inputs.size());

    reporter.reportProgress(count, 0);
    reporter.reportStatus("Write thread starting...");

    // Claimed before the output is created, so that no job started meanwhile
    // can make one of these inputs its output.
    InputClaim claim(identitiesRefusingOutput(inputs, outputPath), outputPath);
    ExclusiveFile output = ExclusiveFile::createOutput(outputPath);
    reporter.reportStatus("Robocopy started");

    for (std::int32_t k = 0; k < count; ++k) {
        const auto index = static_cast<std::size_t>(k);
        const std::string& path = inputs[index];
        if (const InputHook hook = g_inputHook.load(std::memory_order_acquire))
            hook(path);
        ExclusiveFile input = ExclusiveFile::openInput(path);
        appendBytes(input, output, input.size());
        // Read in full: another job may write into it from now on, once it is
        // closed below; until then the open file keeps others out.
        claim.releaseInput(index);
        reporter.reportStatus("Writing " + path);
        reporter.reportProgress(count, 1);
        input.close();
    }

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
    // The files are closed and the inputs released by now; the partial output stays as it is.
    try {
        reporter.reportStatus(kFailedPrefix + reason);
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
