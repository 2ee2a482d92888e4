#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnel {

// Where a job's reports go, in the order the job makes them. Each call returns
// only once the report has been shown.
class ConcatReporter
{
public:
    virtual ~ConcatReporter() = default;
    // The progress bar's maximum, then the amount to advance it by.
    virtual void reportProgress(std::int32_t maximum, std::int32_t step) = 0;
    // The same, and `meanwhile`, work of the job's own that need not wait for
    // the report, run on the job's thread: a reporter that shows the report on
    // another thread runs it while the report is shown. Both are done when the
    // call returns; what `meanwhile` throws, the call throws.
    virtual void reportProgressWhile(std::int32_t maximum, std::int32_t step, const std::function<void()>& meanwhile)
    {
        reportProgress(maximum, step);
        meanwhile();
    }
    virtual void reportStatus(const std::string& text) = 0;
    // The same with `meanwhile`, as reportProgressWhile() has it.
    virtual void reportStatusWhile(const std::string& text, const std::function<void()>& meanwhile)
    {
        reportStatus(text);
        meanwhile();
    }
    // A failure, the job's last report: "Concatenation failed: " and the reason.
    // Shown as a status text unless the reporter has more to do with it.
    virtual void reportFailure(const std::string& text) { reportStatus(text); }
};

// Joins the files of `inputs`, in order and byte for byte, into `outputPath`,
// which is created or emptied. Returns whether the job finished; a failure ends
// it where it stands and is reported as a status text. Never throws.
// Only regular files are copied. A job fails before it touches any file when
// its output is one of its own inputs, or an input that another job, still
// running, has yet to read: of this copy of the program, or of another one
// (see setSharedJobFolder).
bool runConcatJob(const std::vector<std::string>& inputs, const std::string& outputPath, ConcatReporter& reporter);

// For tests only: when set, every job calls it on its own thread with each
// input's path just before it opens that input, so that a test can hold a
// running job at a known point. Set it while no job runs. It stays in the
// product because nothing outside can hold a job there: its opens and locks
// never wait, and its reports block the GUI thread the tests need; unset, it
// costs one load of a pointer per input.
using InputHook = void (*)(const std::string& path);
void setInputHookForTests(InputHook hook);

} // namespace varnel
