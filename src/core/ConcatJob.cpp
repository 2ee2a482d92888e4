#include "ConcatJob.h"

#include "FileIo.h"

#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>

namespace varnel {

namespace {

const std::string kFailedPrefix = "Concatenation failed: ";

std::atomic<InputHook> g_inputHook{ nullptr };

// Emptying the output when it is also an input would destroy the user's file
// before a byte of it was read. Compared by identity, so that another spelling
// of the path, a symbolic link or a hard link is caught as well.
void refuseOutputAmongInputs(const std::vector<std::string>& inputs, const std::string& outputPath)
{
    const std::optional<FileIdentity> output = identityOf(outputPath);
    if (!output)
        return;
    for (const std::string& input : inputs) {
        if (identityOf(input) == output)
            throw FileError(input, "the file is also the output file " + outputPath);
    }
}

void runJob(const std::vector<std::string>& inputs, const std::string& outputPath, ConcatReporter& reporter)
{
    if (inputs.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("too many files for one job");
    const auto count = static_cast<std::int32_t>(inputs.size());

    reporter.reportProgress(count, 0);
    reporter.reportStatus("Write thread starting...");

    refuseOutputAmongInputs(inputs, outputPath);
    ExclusiveFile output = ExclusiveFile::createOutput(outputPath);
    reporter.reportStatus("Robocopy started");

    for (std::int32_t k = 0; k < count; ++k) {
        const std::string& path = inputs[static_cast<std::size_t>(k)];
        if (const InputHook hook = g_inputHook.load(std::memory_order_acquire))
            hook(path);
        ExclusiveFile input = ExclusiveFile::openInput(path);
        appendBytes(input, output, input.size());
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
    // The files are closed by now; the partial output stays as it is.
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
