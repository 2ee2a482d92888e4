/*
 * Collects test cases from static Registration objects and runs them from runAll, which turns the
 * outcome into printed lines and an exit code. A failed check travels as an exception from fail to
 * the loop in runAll, which ends that case and goes on with the next.
 */
#include "PlainTest.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace plaintest {

namespace {

struct Case
{
    const char* name;
    CaseFunction function;
    bool onlyWhenNamed;
};

// Built by the static registrations, before main runs.
std::vector<Case>& cases()
{
    // Built on first use, so registrations in other source files work whatever order statics are
    // initialised in.
    static std::vector<Case> all;
    return all;
}

// Not derived from std::exception, so a case that catches that type does not swallow a failed
// check.
struct Failure
{
    std::string what;
};

} // namespace

Registration::Registration(const char* name, CaseFunction function, bool onlyWhenNamed)
{
    cases().push_back({ name, function, onlyWhenNamed });
}

void fail(const char* file, int line, const std::string& what)
{
    throw Failure{ std::string(file) + ":" + std::to_string(line) + ": " + what };
}

int runAll(int argc, char** argv)
{
    const std::vector<std::string> named(argv + 1, argv + argc);
    // All names are checked before any case runs; an unknown one returns 2, apart from the 1 for
    // failed cases.
    for (const std::string& name : named) {
        if (std::find_if(cases().begin(), cases().end(), [&](const Case& c) { return name == c.name; })
            == cases().end()) {
            std::printf("no such case: %s\n", name.c_str());
            return 2;
        }
    }
    int passed = 0;
    int failed = 0;
    for (const Case& test : cases()) {
        const bool isNamed = std::find(named.begin(), named.end(), test.name) != named.end();
        // Without names, skips the cases that need naming; with names, skips the rest.
        if (named.empty() ? test.onlyWhenNamed : !isNamed)
            continue;
        std::string failure;
        try {
            test.function();
        } catch (const Failure& error) {
            failure = error.what;
        } catch (const std::exception& error) {
            failure = std::string("unexpected exception: ") + error.what();
        } catch (...) {
            failure = "unexpected exception";
        }
        if (failure.empty()) {
            ++passed;
            std::printf("PASS   %s\n", test.name);
        } else {
            ++failed;
            std::printf("FAIL!  %s: %s\n", test.name, failure.c_str());
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

} // namespace plaintest
