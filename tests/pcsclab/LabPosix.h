// Small owners of operating-system resources used by the PC/SC lab: file descriptors, temporary
// folders and child processes. Every wait here is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

namespace pcsclab {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// A folder made with mkdtemp, removed with everything in it when the object goes.
class TempFolder {
public:
    // prefix: the start of the folder's name under /tmp.
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A child process made by fork. The destructor kills and reaps it when it still runs.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid);
    ~ChildProcess() { Kill(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }
    // True when the child has exited (it is then reaped and no longer Running).
    bool Exited();
    // Waits up to `timeout` for the child to exit by itself.
    bool WaitExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not exited after `grace`.
    void Terminate(std::chrono::milliseconds grace);
    void Kill();

private:
    void Reap();

    pid_t pid_ = -1;
    UniqueFd pidFd_;
};

// Throws std::system_error built from errno.
[[noreturn]] void ThrowErrno(const std::string& what);

// Reads a whole file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
// Creates or replaces a file with this content; throws on failure.
void WriteFile(const std::string& path, const std::string& content);

// Polls `done` every `step` until it returns true or `timeout` has passed; returns its last answer.
template <typename Predicate>
bool PollUntil(Predicate done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace pcsclab
