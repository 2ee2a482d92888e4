#pragma once

// A test harness in plain C++, for the tests that must also be cross-built and
// run where there is no Qt. Each case runs once; the first failed check ends
// it. The program prints each failure and then "N passed, N failed", and exits
// non-zero when any case failed. Named on the command line, only those cases
// run; a case that needs a prepared environment runs only when named.

#include <sstream>
#include <string>

namespace plaintest {

using CaseFunction = void (*)();

struct Registration
{
    Registration(const char* name, CaseFunction function, bool onlyWhenNamed = false);
};

[[noreturn]] void fail(const char* file, int line, const std::string& what);

template <typename A, typename B>
void checkEqual(const A& actual, const B& expected, const char* text, const char* file, int line)
{
    if (actual == expected)
        return;
    std::ostringstream message;
    message << text << ": got " << actual << ", expected " << expected;
    fail(file, line, message.str());
}

int runAll(int argc, char** argv);

} // namespace plaintest

#define PLAIN_TEST(name)                                                                                               \
    static void name();                                                                                                \
    static const plaintest::Registration name##Registration(#name, name);                                              \
    static void name()

#define PLAIN_TEST_WHEN_NAMED(name)                                                                                    \
    static void name();                                                                                                \
    static const plaintest::Registration name##Registration(#name, name, true);                                        \
    static void name()

#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            plaintest::fail(__FILE__, __LINE__, #condition);                                                           \
    } while (false)

#define CHECK_EQ(actual, expected) plaintest::checkEqual((actual), (expected), #actual, __FILE__, __LINE__)

// Runs `statement`, which must throw `Type`; `error` names the caught exception
// in `then`, a block of further checks.
#define CHECK_THROWS(Type, statement, error, then)                                                                     \
    do {                                                                                                               \
        bool thrown = false;                                                                                           \
        try {                                                                                                          \
            statement;                                                                                                 \
        } catch (const Type& error) {                                                                                  \
            thrown = true;                                                                                             \
            then                                                                                                       \
        }                                                                                                              \
        if (!thrown)                                                                                                   \
            plaintest::fail(__FILE__, __LINE__, #statement " did not throw " #Type);                                   \
    } while (false)
