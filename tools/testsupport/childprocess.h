#pragma once

// A program run as a child of the test: it inherits the test's environment
// (and with it the simulated USB devices of the test's umockdev testbed) and
// working directory; its standard output and error are collected as they come.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace toolstest {

class ChildProcess {
public:
    // Starts `program` with `args`; `environment` holds NAME=value pairs that
    // add to or replace those of the test.
    ChildProcess(const std::string& program, const std::vector<std::string>& args = {},
                 const std::vector<std::string>& environment = {});
    ~ChildProcess();  // kills the child when it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until standard output holds `text` (from `from` on); false on timeout
    // or when the child ended without printing it.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                       std::size_t from = 0);
    // The exit code once the child has ended, or nothing on timeout (or when
    // it was ended by a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running();

    std::string out() const;
    std::string err() const;
    pid_t pid() const { return pid_; }

private:
    void collect(int outFd, int errFd);
    bool reap(bool block);

    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    mutable std::mutex mutex_;
    std::string out_, err_;
    bool streamsClosed_ = false;
    std::thread reader_;
};

}  // namespace toolstest
