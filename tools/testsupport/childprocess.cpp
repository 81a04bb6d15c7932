/*
 * Runs a program as a child process with stdout and stderr on two pipes, and gathers both on a
 * reader thread started in the constructor. The reader appends to `out_` and `err_` under
 * `mutex_`, and sets `streamsClosed_` once both pipes reach end of file. The waiting methods poll
 * that shared state, and poll `reap`, every 10 ms. The destructor kills a child that is still
 * running, reaps it and joins the reader.
 */
#include "childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace toolstest {

namespace {

// The pointers point into `strings`, so that vector must stay alive and unresized until execve;
// the trailing nullptr ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps every pipe end out of the executed program. Only the copies that dup2 makes
    // on descriptors 1 and 2 survive exec, because dup2 clears the flag on them.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Prepared before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=', so "PATH=/usr/bin" gives "PATH=". An extra "PATH=/x" replaces
        // it, while "PATHX=1" does not. An entry without '=' gives npos + 1 == 0, an empty name
        // that every extra matches.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : environment) replaced = replaced || extra.compare(0, name.size(), name) == 0;
        if (!replaced) env.push_back(entry);
    }
    std::vector<char*> argvp = pointers(argv);
    std::vector<char*> envp = pointers(env);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execve(program.c_str(), argvp.data(), envp.data());
        // Exit code 127 reports a failed execve, and waitForExit returns it as the exit code.
        _exit(127);
    }
    // The parent must drop its write ends. Otherwise the reader never sees end of file, and
    // `reader_.join()` would never return.
    close(outPipe[1]);
    close(errPipe[1]);
    reader_ = std::thread(&ChildProcess::collect, this, outPipe[0], errPipe[0]);
}

ChildProcess::~ChildProcess() {
    // A non-blocking check comes first, so a child that has already ended is reaped once and never
    // signalled.
    if (!reap(false)) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    // The join returns only after both pipes reach end of file.
    reader_.join();
}

void ChildProcess::collect(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        // A failed poll, such as one interrupted by a signal, is retried.
        if (poll(fds, 2, -1) < 0) continue;
        for (pollfd& p : fds) {
            // POLLHUP and POLLERR also lead to read, so a closed pipe is detected by read
            // returning 0 or less.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            (p.fd == outFd ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    streamsClosed_ = true;
}

bool ChildProcess::reap(bool block) {
    // The cached result prevents a second waitpid on a pid that has already been reaped.
    if (exited_) return true;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (done == pid_) {
        exited_ = true;
        status_ = status;
    }
    return exited_;
}

bool ChildProcess::running() { return !reap(false); }

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout, std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Output is checked before `streamsClosed_`, so text printed just before the child
            // exits still counts. Passing `from` = out().size() before an action skips earlier
            // matches.
            if (out_.find(text, from) != std::string::npos) return true;
            if (streamsClosed_) return false;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Let the reader take what the child printed last.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (streamsClosed_) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit code.
    if (!WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
}

std::string ChildProcess::out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

}  // namespace toolstest
