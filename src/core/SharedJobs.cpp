#include "SharedJobs.h"

#include "FileIo.h"
#include "WarningLine.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

namespace varnel {

namespace {

using Clock = std::chrono::steady_clock;

// Other copies hold the list's lock for a look at the entries and the writing
// of one; a copy that keeps it longer than this is stuck, and a job must not
// go on unchecked.
constexpr auto kLockWait = std::chrono::seconds(10);
constexpr auto kLockPoll = std::chrono::milliseconds(2);
// How often at most a job tells the others how far it has read: a look at the
// clock per input is all it costs in between.
constexpr Clock::duration kPublishInterval = std::chrono::milliseconds(20);

const char kFolderName[] = "varnel-jobs";
const char kLockName[] = "lock";
const char kEntrySuffix[] = ".job";

// An entry: kMagic, the number of inputs read at kReadOffset (written again
// as the job goes on), the number of inputs, then each input's absolute path
// as its length and its UTF-8 bytes. Numbers are of this machine's order: the
// folder is of this machine.
const char kMagic[8] = { 'V', 'J', 'O', 'B', 'S', '1', 0, 0 };
constexpr std::size_t kReadOffset = 8;
constexpr std::size_t kHeaderSize = 24;

template <typename Number> void put(std::string& bytes, Number value)
{
    char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes.append(raw, sizeof value);
}

template <typename Number> bool take(const std::string& bytes, std::size_t& at, Number& value)
{
    if (bytes.size() - at < sizeof value)
        return false;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return true;
}

std::string encodeEntry(const std::vector<std::string>& inputs)
{
    std::string bytes(kMagic, sizeof kMagic);
    put<std::uint64_t>(bytes, 0);
    put<std::uint64_t>(bytes, inputs.size());
    for (const std::string& input : inputs) {
        const std::string path = absolutePath(input);
        put<std::uint32_t>(bytes, static_cast<std::uint32_t>(path.size()));
        bytes += path;
    }
    return bytes;
}

// Whether the entry `bytes` has `output` among the inputs it has yet to read.
// A damaged entry names nothing.
bool hasUnread(const std::string& bytes, const FileIdentity& output)
{
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    std::size_t at = kReadOffset;
    std::uint64_t firstUnread = 0;
    std::uint64_t count = 0;
    take(bytes, at, firstUnread);
    take(bytes, at, count);
    for (std::uint64_t k = 0; k < count; ++k) {
        std::uint32_t length = 0;
        if (!take(bytes, at, length) || bytes.size() - at < length)
            return false;
        if (k >= firstUnread && identityOf(bytes.substr(at, length)) == output)
            return true;
        at += length;
    }
    return false;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void tell(const std::string& line)
{
    writeWarningLine("Varnel: " + line);
}

class SharedJobList
{
public:
    // Never destroyed, as the jobs of this copy are not (ConcatJob.cpp).
    static SharedJobList& instance()
    {
        static SharedJobList& list = *new SharedJobList;
        return list;
    }

    void setPublishInterval(Clock::duration interval)
    {
        const std::lock_guard lock(m_mutex);
        m_publishInterval = interval;
    }

    Clock::duration publishInterval()
    {
        const std::lock_guard lock(m_mutex);
        return m_publishInterval;
    }

    void setFolder(const std::string& folder)
    {
        const std::lock_guard lock(m_mutex);
        m_configured = true;
        m_privateFolder = folder;
        m_lock.reset();
        m_unusable = false;
    }

    // Under the list's lock: refuses `outputPath` when another copy's job has
    // yet to read it, else writes the job's entry. Where there is no list, no
    // entry.
    std::optional<SharedFile> join(
        const std::vector<std::string>& inputs, const std::string& outputPath, std::string& entryPath)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_configured || !opened())
            return std::nullopt;
        lockOrFail();
        try {
            refuseIfUnread(outputPath);
            std::optional<SharedFile> entry = writeEntry(inputs, entryPath);
            m_lock->unlock();
            return entry;
        } catch (...) {
            m_lock->unlock();
            throw;
        }
    }

    // Writes `firstUnread` into `entry` unless another thread or copy has the
    // list just now: the next input tries again.
    bool publish(SharedFile& entry, std::uint64_t firstUnread) noexcept
    {
        const std::unique_lock lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock() || !m_lock || !m_lock->tryLock())
            return false;
        std::string bytes;
        try {
            put(bytes, firstUnread);
        } catch (...) {
            m_lock->unlock();
            return false;
        }
        entry.writeAt(kReadOffset, bytes);
        m_lock->unlock();
        return true;
    }

private:
    SharedJobList()
    {
        // Tells this process's entries from those of a process of the same
        // number elsewhere (another container sharing the folder) or later.
        std::random_device device;
        const std::uint64_t random = (std::uint64_t(device()) << 32) ^ device()
            ^ static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
        char token[64];
        std::snprintf(token, sizeof token, "%llu-%016llx-", static_cast<unsigned long long>(processId()),
            static_cast<unsigned long long>(random));
        m_ownPrefix = token;
    }

    bool opened()
    {
        if (m_lock)
            return true;
        if (m_unusable)
            return false;
        std::string reason;
        if (m_privateFolder.empty()) {
            reason = "no private folder for the list of running jobs";
        } else {
            m_folder = m_privateFolder + '/' + kFolderName;
            std::string error;
            if (makePrivateFolder(m_folder, error))
                m_lock = SharedFile::open(m_folder + '/' + kLockName, true, error);
            if (!m_lock)
                reason = "cannot keep the list of running jobs in " + m_folder + " (" + error + ")";
        }
        if (m_lock)
            return true;
        m_unusable = true;
        tell(reason + "; a job is checked only against the other jobs of this copy");
        return false;
    }

    void lockOrFail()
    {
        const auto deadline = Clock::now() + kLockWait;
        while (!m_lock->tryLock()) {
            if (Clock::now() >= deadline)
                throw FileError(m_folder + '/' + kLockName,
                    "another copy of the program does not let go of the list of running jobs");
            std::this_thread::sleep_for(kLockPoll);
        }
    }

    void refuseIfUnread(const std::string& outputPath)
    {
        // Looked up only once another copy's job is found: a job with no
        // other running costs no look-up.
        std::optional<std::optional<FileIdentity>> output;
        for (const std::string& name : fileNamesIn(m_folder)) {
            if (!endsWith(name, kEntrySuffix) || name.starts_with(m_ownPrefix))
                continue;
            const std::string path = m_folder + '/' + name;
            std::string error;
            std::optional<SharedFile> entry = SharedFile::open(path, false, error);
            if (!entry)
                continue;
            if (entry->tryLock()) {
                // Its job's process has ended.
                removeFile(path);
                continue;
            }
            if (!output)
                output = identityOf(outputPath);
            if (!*output)
                return;
            const std::optional<std::string> bytes = entry->readAll();
            if (bytes && hasUnread(*bytes, **output))
                throw FileError(outputPath, "the file is an input that a running job has yet to read");
        }
    }

    std::optional<SharedFile> writeEntry(const std::vector<std::string>& inputs, std::string& entryPath)
    {
        entryPath = m_folder + '/' + m_ownPrefix + std::to_string(++m_serial) + kEntrySuffix;
        std::string error;
        std::optional<SharedFile> entry = SharedFile::open(entryPath, true, error);
        if (entry && entry->tryLock() && entry->writeAt(0, encodeEntry(inputs)))
            return entry;
        if (entry)
            removeFile(entryPath);
        if (!m_entryFailureTold) {
            m_entryFailureTold = true;
            tell("cannot write " + entryPath + (error.empty() ? std::string() : " (" + error + ")")
                + "; other copies of the program do not see this job");
        }
        return std::nullopt;
    }

    // Keeps this process's threads apart around the lock file, whose lock
    // belongs to the whole process.
    std::mutex m_mutex;
    bool m_configured = false;
    bool m_unusable = false;
    bool m_entryFailureTold = false;
    std::string m_privateFolder;
    std::string m_folder;
    std::optional<SharedFile> m_lock;
    std::string m_ownPrefix;
    std::uint64_t m_serial = 0;
    Clock::duration m_publishInterval = kPublishInterval;
};

} // namespace

void setSharedJobFolder(const std::string& folder)
{
    SharedJobList::instance().setFolder(folder);
}

void setSharedJobPublishIntervalForTests(std::chrono::milliseconds interval)
{
    SharedJobList::instance().setPublishInterval(interval);
}

SharedJobEntry SharedJobEntry::join(const std::vector<std::string>& inputs, const std::string& outputPath)
{
    SharedJobEntry entry;
    SharedJobList& list = SharedJobList::instance();
    entry.m_file = list.join(inputs, outputPath, entry.m_path);
    entry.m_publishInterval = list.publishInterval();
    entry.m_published = Clock::now();
    return entry;
}

SharedJobEntry::SharedJobEntry(SharedJobEntry&& other) noexcept
    : m_file(std::exchange(other.m_file, std::nullopt))
    , m_path(std::move(other.m_path))
    , m_published(other.m_published)
    , m_publishInterval(other.m_publishInterval)
{ }

SharedJobEntry::~SharedJobEntry()
{
    // Removed before its lock goes with the file, so that no other copy takes
    // it for one left over meanwhile; one that does removes nothing.
    if (m_file) {
        removeFile(m_path);
        m_file.reset();
    }
}

void SharedJobEntry::inputsRead(std::size_t firstUnread) noexcept
{
    if (!m_file)
        return;
    const auto now = Clock::now();
    if (now - m_published < m_publishInterval)
        return;
    if (SharedJobList::instance().publish(*m_file, firstUnread))
        m_published = now;
}

} // namespace varnel
