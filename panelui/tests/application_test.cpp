// start() where the panel cannot run: no display, or an application object
// that the host made and the panel cannot use. It prints one line and
// returns at once, without event 1000, and the host lives on.

#include <QGuiApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <sstream>

#include "panel_host.h"

using namespace panel_test;

namespace {

// The result of one child run; when the pipe, the spawn or the wait fails it stays as made, with
// exited false and status -1, and a test then reports an end by signal -1.
struct ChildRun {
    bool exited = false;  // ended by returning from main, not by a signal
    // The exit code when exited, otherwise the number of the signal that ended the child.
    int status = -1;
    std::vector<std::string> lines;  // its standard output
};

// Runs the child host with the test's environment, minus some variables and
// plus others ("NAME=value").
ChildRun runChildHost(const std::vector<std::string>& removed, const std::vector<std::string>& added)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool drop = false;
        // An entry is dropped when it begins with a removed name and '=': removing DISPLAY drops
        // "DISPLAY=:0" but keeps "DISPLAYS=2".
        for (const std::string& name : removed)
            drop = drop || entry.rfind(name + "=", 0) == 0;
        if (!drop)
            environment.push_back(entry);
    }
    // Added entries follow the kept ones, so a name both removed and added reaches the child only
    // with its added value.
    environment.insert(environment.end(), added.begin(), added.end());
    std::vector<char*> envp;
    // envp points into environment's strings, which must stay unchanged until posix_spawn returns.
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    ChildRun run;
    if (pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its standard output into the pipe and closes its copy of the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(PANEL_CHILD_HOST), nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, PANEL_CHILD_HOST, &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed before reading; while it stayed open, read would never see
    // the end of the output and the loop would not end.
    close(out[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; spawned && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    // A failed spawn is never waited for, since pid then holds no child.
    if (!spawned || waitpid(pid, &status, 0) != pid)
        return run;
    run.exited = WIFEXITED(status);
    run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

TEST(PanelWithoutDisplay, StartPrintsOneLineAndTheHostLivesOn)
{
    struct Case {
        const char* what;
        std::vector<std::string> added;
    };
    const Case cases[] = {
        {"no display at all", {}},
        {"an X display that does not open", {"DISPLAY=:65000"}},
        {"the X platform asked for without a display", {"QT_QPA_PLATFORM=xcb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three display variables are removed in each case, then at most one is added back, so
        // the panel never sees a usable display.
        const ChildRun run = runChildHost({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, c.added);
        ASSERT_TRUE(run.exited) << "the host was ended by signal " << run.status;
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.lines.size(), 2u) << "one line of the panel, then the host's own";
        EXPECT_NE(run.lines[0].find("no display"), std::string::npos) << run.lines[0];
        EXPECT_EQ(run.lines[1], "start returned");
    }
}

enum class Foreign { QApplicationOnAnotherThread, QGuiApplicationOnThisThread };

void PrintTo(Foreign f, std::ostream* os)
{
    *os << (f == Foreign::QApplicationOnAnotherThread ? "QApplicationOnAnotherThread" : "QGuiApplicationOnThisThread");
}

// The host made an application object the panel cannot use: one of the
// widget kind on another thread (Qt's objects are bound to their thread), or
// one without widgets. Each case is a process of its own.
class ForeignApplication : public ::testing::TestWithParam<Foreign> {
protected:
    TempDir runtimeDir;
};

TEST_P(ForeignApplication, StartPrintsOneLineAndReturns)
{
    useTestPlatform(runtimeDir);
    // Static, because a Qt application object requires argc and argv to stay valid for its whole
    // life.
    static int argc = 1;
    static char name[] = "host";
    static char* argv[] = {name, nullptr};

    std::mutex lock;
    std::condition_variable changed;
    bool made = false, done = false;
    std::thread other;
    std::unique_ptr<QGuiApplication> own;
    if (GetParam() == Foreign::QApplicationOnAnotherThread) {
        // The thread makes the widget application, reports it through made and then waits for
        // done, so the application lives on that thread until the test ends.
        other = std::thread([&] {
            QApplication hostApplication(argc, argv);
            std::unique_lock<std::mutex> l(lock);
            made = true;
            changed.notify_all();
            changed.wait(l, [&] { return done; });
        });
        std::unique_lock<std::mutex> l(lock);
        // start() runs only once the other thread's application exists.
        changed.wait(l, [&] { return made; });
    } else {
        own = std::make_unique<QGuiApplication>(argc, argv);
    }

    Recorder::get().clear();
    setButtonClickedCallback(&Recorder::onButton);
    // The panel's one line is counted from what this capture collects.
    testing::internal::CaptureStdout();
    start(1, "Vintara", -1, "", -1, "", -1, "Show", -1, "Exit", -1, "2.0", -1, 0, false, 0);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(Recorder::get().all().empty()) << "no event 1000";
    EXPECT_EQ(viewer, nullptr);
    EXPECT_EQ(app, nullptr);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

    // Only the first case has a thread; done is set under the lock before the notify, so the
    // thread's wait cannot miss it, and the join lets its application be destroyed on its own
    // thread.
    if (other.joinable()) {
        {
            std::lock_guard<std::mutex> l(lock);
            done = true;
        }
        changed.notify_all();
        other.join();
    }
}

// Each case is named by PrintTo, as QApplicationOnAnotherThread or QGuiApplicationOnThisThread.
INSTANTIATE_TEST_SUITE_P(Hosts, ForeignApplication,
                         ::testing::Values(Foreign::QApplicationOnAnotherThread, Foreign::QGuiApplicationOnThisThread),
                         [](const ::testing::TestParamInfo<Foreign>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace
