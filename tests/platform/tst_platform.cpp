// The file layer and the concatenation job against the real file system of the
// system they are built for: on Linux natively, on Windows (or under wine)
// cross-built, where the opens with no sharing, the wide-character names and
// the 64-bit sizes are the Win32 code's own.

#include "ConcatJob.h"
#include "FileIo.h"
#include "Locale.h"
#include "PathParts.h"
#include "PlainTest.h"
#include "VersionInfo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#ifdef _WIN32
#include "ProgramResource.h"
#include "WinApi.h"

#include <winioctl.h>
#endif

namespace fs = std::filesystem;
using varnel::ExclusiveFile;
using varnel::FileError;

namespace {

std::string utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path pathOf(const std::string& utf8Text)
{
    return fs::path(std::u8string(utf8Text.begin(), utf8Text.end()));
}

// A fresh folder for one case, removed with everything in it afterwards.
class TempDir
{
public:
    TempDir()
    {
        static std::atomic<unsigned> serial{ 0 };
        const auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        m_path = fs::temp_directory_path()
            / ("varnel-platform-" + std::to_string(std::mt19937(seed)()) + "-" + std::to_string(++serial));
        fs::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The UTF-8 path of `name` in the folder.
    std::string file(const std::string& name) const { return utf8(m_path / pathOf(name)); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    CHECK(out.good());
}

std::string readFile(const std::string& path)
{
    std::ifstream in(pathOf(path), std::ios::binary);
    CHECK(in.good());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that show any shift, drop or repeat in a copy.
std::string pattern(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

class RecordingReporter final : public varnel::ConcatReporter
{
public:
    void reportProgress(std::int32_t, std::int32_t) override { }
    void reportStatus(const std::string& text) override { statuses.push_back(text); }

    std::vector<std::string> statuses;
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A file of `size` bytes that takes no room: only its size is ever read.
void makeSparseFile(const std::string& path, std::int64_t size)
{
#ifdef _WIN32
    const std::wstring wide = pathOf(path).wstring();
    HANDLE handle = ::CreateFileW(
        wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    CHECK(handle != INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // Where the file system has no sparse files this fails and the size is
    // then allocated, which is slower but still right.
    ::DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = size;
    const bool sized = ::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
    ::CloseHandle(handle);
    CHECK(sized);
#else
    writeFile(path, "");
    fs::resize_file(pathOf(path), static_cast<std::uintmax_t>(size));
#endif
}

} // namespace

// The texts of a file row: the name after the last separator of the system the
// program runs on, the folder up to and including it.
PLAIN_TEST(pathsSplitAtThisSystemsSeparators)
{
    struct Case
    {
        const char* path;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        { "/data/a.txt", "/data/", "a.txt" },
        { "plain.xyz", "", "plain.xyz" },
        { "/data/", "/data/", "" },
        { "/данные/журнал.txt", "/данные/", "журнал.txt" },
        { "/測量/🌊潮位.csv", "/測量/", "🌊潮位.csv" },
#ifdef _WIN32
        { "C:\\logs\\day1.txt", "C:\\logs\\", "day1.txt" },
        { "D:tide.csv", "D:", "tide.csv" },
        { "C:\\a/b\\c.asc", "C:\\a/b\\", "c.asc" },
        { "\\\\server\\share\\f.txt", "\\\\server\\share\\", "f.txt" },
        // A colon after the drive starts a stream's name, part of the file name.
        { "C:\\logs\\day1.txt:notes", "C:\\logs\\", "day1.txt:notes" },
        { "1:x.txt", "", "1:x.txt" },
#else
        // Both are ordinary characters of a name here.
        { "/data/run 12:30.txt", "/data/", "run 12:30.txt" },
        { "/data/tide\\2.csv", "/data/", "tide\\2.csv" },
        { "/a:b/c\\d/e.txt", "/a:b/c\\d/", "e.txt" },
        { "C:\\logs\\day1.txt", "", "C:\\logs\\day1.txt" },
        { "D:tide.csv", "", "D:tide.csv" },
#endif
    };
    for (const Case& c : cases) {
        const varnel::PathParts parts = varnel::splitPath(c.path);
        if (parts.folder != c.folder || parts.name != c.name)
            plaintest::fail(__FILE__, __LINE__,
                std::string(c.path) + ": got folder \"" + parts.folder + "\" and name \"" + parts.name + "\"");
    }
}

PLAIN_TEST(createOutputCreatesOrEmpties)
{
    TempDir dir;
    const std::string fresh = dir.file("fresh.txt");
    ExclusiveFile created = ExclusiveFile::createOutput(fresh);
    CHECK(created.isOpen());
    CHECK_EQ(varnel::directoryEntrySize(fresh), 0);

    const std::string existing = dir.file("existing.txt");
    writeFile(existing, "old content that must go");
    ExclusiveFile emptied = ExclusiveFile::createOutput(existing);
    CHECK_EQ(varnel::directoryEntrySize(existing), 0);
    emptied.close();
    CHECK(!emptied.isOpen());
    CHECK_EQ(readFile(existing), std::string());

#ifdef _WIN32
    // A hidden file is still a file the user may choose to replace.
    const std::string hidden = dir.file("hidden.txt");
    writeFile(hidden, "hidden content");
    CHECK(::SetFileAttributesW(pathOf(hidden).wstring().c_str(), FILE_ATTRIBUTE_HIDDEN));
    ExclusiveFile::createOutput(hidden).close();
    CHECK_EQ(readFile(hidden), std::string());
#endif
}

PLAIN_TEST(heldOutputKeepsOthersOutAndIsLeftUntouched)
{
    TempDir dir;
    const std::string source = dir.file("source.txt");
    writeFile(source, "written by the first job");
    const std::string target = dir.file("target.txt");
    {
        ExclusiveFile output = ExclusiveFile::createOutput(target);
        ExclusiveFile input = ExclusiveFile::openInput(source);
        varnel::appendBytes(input, output, input.sizeAtOpen());

        CHECK_THROWS(FileError, ExclusiveFile::createOutput(target), error, { CHECK_EQ(error.path(), target); });
        CHECK_THROWS(FileError, ExclusiveFile::openInput(target), error, { CHECK_EQ(error.path(), target); });
        // The held file is still recognised, for the job's check of its inputs.
        CHECK(varnel::identityOf(target) == output.identity());
    }
    CHECK_EQ(readFile(target), std::string("written by the first job"));
    // Free again once closed.
    ExclusiveFile again = ExclusiveFile::openInput(target);
    CHECK_EQ(again.sizeAtOpen(), 24);
}

PLAIN_TEST(heldInputKeepsOthersOut)
{
    TempDir dir;
    const std::string path = dir.file("input.txt");
    writeFile(path, "input bytes");
    {
        ExclusiveFile input = ExclusiveFile::openInput(path);
        CHECK_THROWS(FileError, ExclusiveFile::openInput(path), error, { CHECK_EQ(error.path(), path); });
        CHECK_THROWS(FileError, ExclusiveFile::createOutput(path), error, { CHECK_EQ(error.path(), path); });
    }
    CHECK_EQ(readFile(path), std::string("input bytes"));
    CHECK(ExclusiveFile::openInput(path).isOpen());
}

PLAIN_TEST(openFailuresNameTheFileAndCarryTheSystemsMessage)
{
    TempDir dir;
    const std::string folder = dir.file("folder");
    fs::create_directory(pathOf(folder));
    struct Case
    {
        const char* what;
        std::string path;
        bool output;
    };
    const Case cases[] = {
        { "missing input", dir.file("missing.txt"), false },
        { "output in a missing folder", dir.file("no such folder/out.txt"), true },
        { "output that is a folder", folder, true },
        { "input that is a folder", folder, false },
    };
    for (const Case& c : cases) {
        bool thrown = false;
        try {
            if (c.output)
                ExclusiveFile::createOutput(c.path);
            else
                ExclusiveFile::openInput(c.path);
        } catch (const FileError& error) {
            thrown = true;
            CHECK_EQ(error.path(), c.path);
            const std::string what = error.what();
            // The path, then the system's message: more than the separator.
            CHECK(what.rfind(c.path + ": ", 0) == 0);
            CHECK(what.size() > c.path.size() + 4);
        }
        if (!thrown)
            plaintest::fail(__FILE__, __LINE__, std::string(c.what) + ": no FileError");
    }
    CHECK(!fs::exists(pathOf(dir.file("no such folder"))));
}

PLAIN_TEST(appendBytesCopiesExactlyFromTheCurrentPosition)
{
    TempDir dir;
    // Over two buffers of 128 KiB, and a part of one.
    const std::string first = pattern(300 * 1024 + 7, 1);
    const std::string second = pattern(10, 2);
    writeFile(dir.file("first.bin"), first);
    writeFile(dir.file("second.bin"), second);
    const std::string target = dir.file("out.bin");

    ExclusiveFile output = ExclusiveFile::createOutput(target);
    ExclusiveFile input = ExclusiveFile::openInput(dir.file("first.bin"));
    // In two pieces: the second goes on where the first stopped.
    varnel::appendBytes(input, output, 5);
    varnel::appendBytes(input, output, input.sizeAtOpen() - 5);
    input.close();
    ExclusiveFile small = ExclusiveFile::openInput(dir.file("second.bin"));
    varnel::appendBytes(small, output, small.sizeAtOpen());
    varnel::appendBytes(small, output, 0);
    small.close();
    output.close();
    CHECK(readFile(target) == first + second);
}

PLAIN_TEST(inputEndingEarlyFailsAndKeepsWhatWasWritten)
{
    TempDir dir;
    const std::string head = "head";
    const std::string body = pattern(1000, 3);
    writeFile(dir.file("head.txt"), head);
    writeFile(dir.file("body.bin"), body);
    const std::string target = dir.file("out.bin");
    {
        ExclusiveFile output = ExclusiveFile::createOutput(target);
        ExclusiveFile headInput = ExclusiveFile::openInput(dir.file("head.txt"));
        varnel::appendBytes(headInput, output, headInput.sizeAtOpen());
        ExclusiveFile input = ExclusiveFile::openInput(dir.file("body.bin"));
        CHECK_THROWS(FileError, varnel::appendBytes(input, output, input.sizeAtOpen() + 1), error,
            { CHECK_EQ(error.path(), dir.file("body.bin")); });
    }
    // The earlier bytes in full, then at most the part of the input copied.
    const std::string kept = readFile(target);
    CHECK(kept.size() <= head.size() + body.size());
    CHECK(kept == (head + body).substr(0, kept.size()));
    CHECK(kept.size() >= head.size());
}

PLAIN_TEST(sizesComeFromTheDirectoryEntryAndPass4GiB)
{
    TempDir dir;
    CHECK_EQ(varnel::directoryEntrySize(dir.file("missing.txt")), -1);
    writeFile(dir.file("three.txt"), "abc");
    CHECK_EQ(varnel::directoryEntrySize(dir.file("three.txt")), 3);

    const std::int64_t huge = (std::int64_t(5) << 30) + 3;
    const std::string path = dir.file("huge.bin");
    makeSparseFile(path, huge);
    CHECK_EQ(varnel::directoryEntrySize(path), huge);
    CHECK_EQ(ExclusiveFile::openInput(path).sizeAtOpen(), huge);
}

// A job copies what an input held when it was opened: bytes added later, by
// a program that does not ask for the file's lock, are not its to copy.
PLAIN_TEST(anInputKeepsTheSizeItHadWhenOpened)
{
    TempDir dir;
    const std::string path = dir.file("growing.log");
    writeFile(path, "first line\n");
    ExclusiveFile input = ExclusiveFile::openInput(path);
    CHECK_EQ(input.sizeAtOpen(), 11);
#ifndef _WIN32
    // Only where a held file can still be written by others.
    {
        std::ofstream more(pathOf(path), std::ios::binary | std::ios::app);
        more << "second line\n";
    }
    CHECK_EQ(varnel::directoryEntrySize(path), 23);
    CHECK_EQ(input.sizeAtOpen(), 11);
#endif
    ExclusiveFile moved = std::move(input);
    CHECK_EQ(moved.sizeAtOpen(), 11);
    CHECK_EQ(ExclusiveFile::createOutput(dir.file("out.txt")).sizeAtOpen(), -1);
}

PLAIN_TEST(namesInSeveralScripts)
{
    TempDir dir;
    const std::vector<std::string> names = {
        "Ελληνικά.txt",
        "Кириллица.csv",
        "日本語のログ.xyz",
        "عربي.asc",
        "हिन्दी.txt",
        "satellite 🛰.txt",
        "한국어.txt",
        "Ünïcödé folder/ñ día.txt",
    };
    fs::create_directory(pathOf(dir.file("Ünïcödé folder")));
    std::vector<std::string> inputs;
    std::string expected;
    for (const std::string& name : names) {
        const std::string path = dir.file(name);
        writeFile(path, name + "\n");
        CHECK_EQ(varnel::directoryEntrySize(path), static_cast<std::int64_t>(name.size() + 1));
        CHECK(varnel::identityOf(path).has_value());
        inputs.push_back(path);
        expected += name + "\n";
    }
    const std::string target = dir.file("Σύνολο 合計.txt");
    RecordingReporter reporter;
    CHECK(varnel::runConcatJob(inputs, target, reporter));
    CHECK(readFile(target) == expected);
    CHECK_EQ(reporter.statuses.back(), "Wrote concatenated file: " + target);
    CHECK_EQ(reporter.statuses[reporter.statuses.size() - 2], "Writing " + inputs.back());
}

PLAIN_TEST(identityIsTheSameWhateverTheSpelling)
{
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    const std::string path = dir.file("sub/File.txt");
    writeFile(path, "x");
    writeFile(dir.file("sub/other.txt"), "x");
    const std::optional<varnel::FileIdentity> identity = varnel::identityOf(path);
    CHECK(identity.has_value());
    CHECK(ExclusiveFile::openInput(path).identity() == *identity);

    std::vector<std::string> spellings = { dir.file("sub/./File.txt"), dir.file("sub/../sub/File.txt") };
#ifdef _WIN32
    std::string backslashed = path;
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    spellings.push_back(backslashed);
    spellings.push_back(dir.file("SUB/file.TXT"));
#else
    fs::create_symlink(pathOf(path), pathOf(dir.file("link.txt")));
    spellings.push_back(dir.file("link.txt"));
#endif
    for (const std::string& spelling : spellings) {
        if (varnel::identityOf(spelling) != identity)
            plaintest::fail(__FILE__, __LINE__, "another identity for " + spelling);
    }
    CHECK(varnel::identityOf(dir.file("sub/other.txt")) != identity);
    CHECK(!varnel::identityOf(dir.file("sub/missing.txt")).has_value());
}

// Tries, from inside the job's own reports, what another job would try meanwhile.
class IntrudingReporter final : public varnel::ConcatReporter
{
public:
    IntrudingReporter(std::string output, std::string input)
        : m_output(std::move(output)), m_input(std::move(input)) { }
    void reportProgress(std::int32_t, std::int32_t) override { }
    void reportStatus(const std::string& text) override
    {
        if (text == "Robocopy started") {
            outputKeptOut = !opens([&] { ExclusiveFile::openInput(m_output); })
                && !opens([&] { ExclusiveFile::createOutput(m_output); });
        } else if (text == "Writing " + m_input) {
            // The input is still open when its message is handed over.
            inputKeptOut = !opens([&] { ExclusiveFile::openInput(m_input); });
        }
    }

    bool outputKeptOut = false;
    bool inputKeptOut = false;

private:
    template <typename Open> static bool opens(Open open)
    {
        try {
            open();
            return true;
        } catch (const FileError&) {
            return false;
        }
    }

    std::string m_output;
    std::string m_input;
};

PLAIN_TEST(jobHoldsItsFilesWhileItRuns)
{
    TempDir dir;
    writeFile(dir.file("in.txt"), "input");
    IntrudingReporter reporter(dir.file("out.txt"), dir.file("in.txt"));
    CHECK(varnel::runConcatJob({ dir.file("in.txt") }, dir.file("out.txt"), reporter));
    CHECK(reporter.outputKeptOut);
    CHECK(reporter.inputKeptOut);
    CHECK_EQ(readFile(dir.file("out.txt")), std::string("input"));
}

PLAIN_TEST(jobRefusesAnOutputThatIsAnInputByAnotherSpelling)
{
    TempDir dir;
    fs::create_directory(dir.path() / "logs");
    writeFile(dir.file("logs/a.txt"), "first");
    writeFile(dir.file("logs/b.txt"), "second");
#ifdef _WIN32
    const std::string otherSpelling = dir.file("LOGS\\.\\B.TXT");
#else
    const std::string otherSpelling = dir.file("logs/../logs/./b.txt");
#endif
    RecordingReporter reporter;
    CHECK(!varnel::runConcatJob({ dir.file("logs/a.txt"), dir.file("logs/b.txt") }, otherSpelling, reporter));
    CHECK_EQ(readFile(dir.file("logs/b.txt")), std::string("second"));
    CHECK_EQ(readFile(dir.file("logs/a.txt")), std::string("first"));
    for (const std::string& status : reporter.statuses)
        CHECK(!contains(status, "Wrote concatenated file: "));
}

PLAIN_TEST(jobStopsAtAFileAnotherJobHolds)
{
    TempDir dir;
    writeFile(dir.file("in.txt"), "input");
    const std::string target = dir.file("out.txt");
    {
        // Another job has this output and has written a part of it.
        ExclusiveFile held = ExclusiveFile::createOutput(target);
        ExclusiveFile part = ExclusiveFile::openInput(dir.file("in.txt"));
        varnel::appendBytes(part, held, 3);
        part.close();

        RecordingReporter reporter;
        CHECK(!varnel::runConcatJob({ dir.file("in.txt") }, target, reporter));
        CHECK_EQ(reporter.statuses.front(), std::string("Write thread starting..."));
        for (const std::string& status : reporter.statuses)
            CHECK(!contains(status, "Robocopy started"));
    }
    CHECK_EQ(readFile(target), std::string("inp"));

    // Another job is reading this input.
    const std::string second = dir.file("second.txt");
    writeFile(second, "stale content");
    ExclusiveFile reading = ExclusiveFile::openInput(dir.file("in.txt"));
    RecordingReporter reporter;
    CHECK(!varnel::runConcatJob({ dir.file("in.txt") }, second, reporter));
    CHECK_EQ(reporter.statuses[1], std::string("Robocopy started"));
    CHECK_EQ(readFile(second), std::string());
}

#ifdef _WIN32
// Reading a pipe or a device may wait for ever, and neither has a size to copy:
// a job refuses one as an input when its turn comes, keeping what it wrote
// before, and as its output before writing anything.
PLAIN_TEST(jobRefusesPipesAndDevices)
{
    TempDir dir;
    const std::string a = dir.file("a.txt");
    writeFile(a, "AAA");
    const std::string output = dir.file("out.txt");
    const std::wstring pipeName = L"\\\\.\\pipe\\varnel-platform-" + std::to_wstring(::GetCurrentProcessId());
    const std::string pipe = utf8(fs::path(pipeName));
    // Free instances for every open of the pipe, the job's look at its identity included.
    std::vector<HANDLE> instances;
    for (int i = 0; i < 16; ++i) {
        instances.push_back(::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
        CHECK(instances.back() != INVALID_HANDLE_VALUE);
    }
    const std::string pipeReason = "the file is a named pipe, not a regular file";
    const std::string deviceReason = "the file is a device, not a regular file";
    struct Case
    {
        std::vector<std::string> inputs;
        std::string output;
        std::string failed;
        std::string reason;
    };
    const Case cases[] = {
        { { a, "NUL", a }, output, "NUL", deviceReason },
        { { a, pipe }, output, pipe, pipeReason },
        { { a }, "NUL", "NUL", deviceReason },
        { { a }, pipe, pipe, pipeReason },
    };
    for (const Case& c : cases) {
        writeFile(output, "old");
        RecordingReporter reporter;
        CHECK(!varnel::runConcatJob(c.inputs, c.output, reporter));
        CHECK_EQ(reporter.statuses.back(), "Concatenation failed: " + c.failed + ": " + c.reason);
        CHECK_EQ(readFile(output), std::string(c.output == output ? "AAA" : "old"));
    }
    for (HANDLE instance : instances)
        ::CloseHandle(instance);
}

// Run with the user's locale set from outside (wine takes it from LC_ALL) and
// VARNEL_EXPECTED_SEPARATOR holding the separator's UTF-8 bytes in hex.
PLAIN_TEST_WHEN_NAMED(thousandsSeparatorOfTheUsersLocale)
{
    const char* expected = std::getenv("VARNEL_EXPECTED_SEPARATOR");
    CHECK(expected != nullptr);
    std::string hex;
    for (char c : varnel::thousandsSeparator()) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    CHECK_EQ(hex, std::string(expected));
}

PLAIN_TEST(versionFromTheProgramsOwnResource)
{
    const std::vector<std::byte> resource = varnel::readOwnVersionResource();
    CHECK(!resource.empty());
    CHECK_EQ(varnel::versionText(resource), " " + std::string(VARNEL_VERSION));
}

// The icon the shell shows is the first icon group; the manifest is the one a
// process is started with.
PLAIN_TEST(iconAndManifestAreInTheExecutable)
{
    HRSRC group = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    CHECK(group != nullptr);
    const auto* directory = static_cast<const unsigned char*>(::LockResource(::LoadResource(nullptr, group)));
    CHECK(directory != nullptr);
    // GRPICONDIR: reserved, type, count; then 14-byte entries whose first byte
    // is the width, 0 standing for 256.
    const unsigned count = directory[4] | (directory[5] << 8);
    std::vector<unsigned> widths;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned width = directory[6 + 14 * i];
        widths.push_back(width == 0 ? 256 : width);
    }
    std::sort(widths.begin(), widths.end());
    CHECK(widths == (std::vector<unsigned>{ 16, 32, 48, 64, 128, 256 }));

    HRSRC manifest = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    CHECK(manifest != nullptr);
    const std::string text(static_cast<const char*>(::LockResource(::LoadResource(nullptr, manifest))),
        ::SizeofResource(nullptr, manifest));
    CHECK(contains(text, "Microsoft.Windows.Common-Controls"));
    CHECK(contains(text, "asInvoker"));
}
#endif

int main(int argc, char** argv)
{
    return plaintest::runAll(argc, argv);
}
