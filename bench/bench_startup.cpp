// Measures start-up as a user meets it: from the exec of the program to the
// moment its window is mapped on the X server, for the real program and for a
// bare Qt Widgets window with the same widgets (bench_startup_bare), in turns,
// and prints the medians.
//
//   bench_startup [--pairs N] [--folder DIR] [--program PATH]
//
//   --pairs    runs of each program, interleaved (default 40, after 2 unmeasured)
//   --folder   where the run's private folder is made (default /dev/shm, a
//              tmpfs, as a desktop's runtime folder is)
//   --program  the program to measure (default: the one built beside this)
//
// Each run gets an X server of its own (Xvfb, no window manager, so the map
// request is the map) and a folder of its own holding a copy of the program,
// so its session file lies beside the copy, and its runtime, configuration and
// home folders: a run never hands over to a copy the user has open and never
// reads or writes the user's session. A program that ends without mapping a
// window (it found another copy, or failed) stops the run.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Starts a child with the given environment, its output thrown away (or kept
// in `log`), and returns its pid.
pid_t spawn(
    const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log, int keepFd = -1)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        if (in >= 0)
            dup2(in, STDIN_FILENO);
        // Only the descriptor the child is meant to have stays open across the exec.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd)
                close(fd);
        }
        execve(args[0], args.data(), env.empty() ? environ : envp.data());
        _exit(127);
    }
    return pid;
}

// Waits up to `limit` for the child to end; false when it is still running.
bool waitFor(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        usleep(1000);
    }
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    if (!waitFor(pid, std::chrono::seconds(10))) {
        kill(pid, SIGKILL);
        waitFor(pid, std::chrono::seconds(10));
    }
}

struct XServer
{
    pid_t pid = -1;
    xcb_connection_t* connection = nullptr;
    std::string display;

    explicit XServer(const std::string& log)
    {
        int ready[2];
        if (pipe(ready) != 0)
            fail("pipe");
        pid = spawn({ "/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-screen", "0",
                        "1920x1080x24" },
            {}, log, ready[1]);
        close(ready[1]);
        // Xvfb writes its display number once it takes connections.
        std::string number;
        char c = 0;
        while (read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (number.empty())
            fail("Xvfb did not start (see " + log + ")");
        display = ":" + number;

        connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection))
            fail("cannot connect to Xvfb at " + display);
        // Every top-level window's map reaches the root's substructure listeners.
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t cookie
            = xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            std::free(error);
            fail("cannot watch the root window");
        }
    }

    ~XServer()
    {
        if (connection)
            xcb_disconnect(connection);
        if (pid > 0)
            stop(pid);
    }

    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            std::free(event);
    }

    // The time at which a top-level window of `child` was seen mapped; none
    // when the child ended first (then `ended` is set) or took too long.
    std::optional<Clock::time_point> waitForMap(pid_t child, std::chrono::milliseconds limit, bool& ended)
    {
        ended = false;
        const auto deadline = Clock::now() + limit;
        pollfd watched{ xcb_get_file_descriptor(connection), POLLIN, 0 };
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY
                    && !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
                std::free(event);
                if (mapped)
                    return Clock::now();
            }
            if (xcb_connection_has_error(connection))
                fail("lost the connection to Xvfb");
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                return std::nullopt;
            }
            poll(&watched, 1, 5);
        }
        return std::nullopt;
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * double(values.size() - 1) + 0.5)];
}

struct Options
{
    int pairs = 40;
    fs::path folder = "/dev/shm";
    fs::path program = VARNEL_PROGRAM;
};

Options parse(int argc, char* argv[])
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            fail("usage: bench_startup [--pairs N] [--folder DIR] [--program PATH]");
        if (arg == "--pairs")
            options.pairs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--folder")
            options.folder = argv[++i];
        else if (arg == "--program")
            options.program = argv[++i];
        else
            fail("unknown option " + arg);
    }
    return options;
}

int run(const Options& options)
{
    std::string pattern = (options.folder / "varnel-startup-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        fail("cannot make a folder in " + options.folder.string() + ": " + std::strerror(errno));
    const fs::path root = pattern;
    struct Cleanup
    {
        fs::path root;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } cleanup{ root };

    struct statfs where
    {
    };
    if (statfs(root.c_str(), &where) == 0 && where.f_type != TMPFS_MAGIC)
        std::fprintf(stderr, "note: %s is not on a tmpfs, as a desktop's runtime folder is\n", root.c_str());

    // The copy's session file is made beside it; its guard listens below runtime/.
    const fs::path copy = root / "program" / options.program.filename();
    for (const char* folder : { "program", "runtime", "config", "home" })
        fs::create_directory(root / folder);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(options.program, copy);
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace);

    XServer x((root / "xvfb.log").string());
    const char* path = std::getenv("PATH");
    const std::vector<std::string> env = {
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "HOME=" + (root / "home").string(),
        "DISPLAY=" + x.display,
        "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
        // Stands for /tmp, where the program's copies find each other.
        "VARNEL_TEST_TMP=" + (root / "runtime").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "LANG=C.UTF-8",
        "QT_QPA_PLATFORM=xcb",
    };

    struct Candidate
    {
        const char* name;
        std::string path;
        std::vector<double> ms;
    };
    Candidate candidates[] = { { "program", copy.string(), {} }, { "bare window", BARE_PROGRAM, {} } };
    const std::string log = (root / "programs.log").string();

    auto once = [&](Candidate& candidate) {
        x.drain();
        const auto started = Clock::now();
        const pid_t pid = spawn({ candidate.path }, env, log);
        bool ended = false;
        const std::optional<Clock::time_point> mapped = x.waitForMap(pid, std::chrono::seconds(20), ended);
        if (!ended)
            stop(pid);
        if (!mapped) {
            std::FILE* output = std::fopen(log.c_str(), "r");
            char line[512];
            while (output && std::fgets(line, sizeof line, output))
                std::fputs(line, stderr);
            if (output)
                std::fclose(output);
            fail(std::string(candidate.name) + " ended or took 20 s without mapping a window");
        }
        return std::chrono::duration<double, std::milli>(*mapped - started).count();
    };

    // The first runs fill the caches (fontconfig's in the new home, the
    // session file beside the copy) and are not counted.
    for (int i = 0; i < 2; ++i) {
        for (Candidate& candidate : candidates)
            once(candidate);
    }
    std::vector<double> ratios;
    for (int i = 0; i < options.pairs; ++i) {
        // Turn about, so that neither always runs right after the other.
        Candidate& first = candidates[i % 2];
        Candidate& second = candidates[1 - i % 2];
        first.ms.push_back(once(first));
        second.ms.push_back(once(second));
        ratios.push_back(candidates[0].ms.back() / candidates[1].ms.back());
    }

    std::printf("exec to mapped window, %d runs each, interleaved (ms)\n", options.pairs);
    std::printf("%-12s %8s %8s %8s %8s\n", "", "median", "q1", "q3", "min");
    for (const Candidate& candidate : candidates) {
        std::printf("%-12s %8.2f %8.2f %8.2f %8.2f\n", candidate.name, median(candidate.ms),
            quantile(candidate.ms, 0.25), quantile(candidate.ms, 0.75),
            *std::min_element(candidate.ms.begin(), candidate.ms.end()));
    }
    std::printf("program / bare window: %.3f (ratio of medians), %.3f (median of the pairs' ratios)\n",
        median(candidates[0].ms) / median(candidates[1].ms), median(ratios));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_startup: %s\n", error.what());
        return 1;
    }
}
