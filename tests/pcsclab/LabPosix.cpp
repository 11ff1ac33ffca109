/*
 * Wraps descriptors, temporary folders and forked children in owners that release them on
 * destruction, and adds small helpers for errors and files. A child is tracked by its pid and,
 * where the kernel gives one, a pidfd that poll can wait on. Each way of ending a child goes
 * through Reap, which collects the exit status and sets the pid to -1, so later calls do nothing.
 */
#include "LabPosix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace pcsclab {

// The source gives up its descriptor before the old one here is closed, so the two objects never
// own the same number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

int UniqueFd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ThrowErrno("mkdtemp " + pattern);
    }
    // mkdtemp has replaced the six X's in place, so `pattern` now holds the real name.
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The overload with an error code does not throw for file system errors, which a destructor
    // must not let out.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The raw system call: glibc 2.36's <sys/pidfd.h> lacks C++ linkage markers.
ChildProcess::ChildProcess(pid_t pid) : pid_(pid), pidFd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidFd_(std::move(other.pidFd_)) {
    // Otherwise the destructor of the moved-from object would kill the child that now belongs
    // here.
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // A child still held here is killed first, or nobody would reap it.
        Kill();
        pid_ = other.pid_;
        pidFd_ = std::move(other.pidFd_);
        other.pid_ = -1;
    }
    return *this;
}

bool ChildProcess::Exited() {
    return WaitExit(std::chrono::milliseconds(0));
}

// A pidfd becomes readable when its process ends. Without one, waitpid is polled instead; it may
// already reap the child, and Reap then just meets ECHILD. A timeout of 0 makes this a plain
// check.
bool ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return true;
    }
    if (pidFd_.Valid()) {
        pollfd entry{pidFd_.Get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
    } else if (!PollUntil([this] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; }, timeout)) {
        return false;
    }
    Reap();
    return true;
}

void ChildProcess::Terminate(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!WaitExit(grace)) {
        Kill();
    }
}

void ChildProcess::Kill() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGKILL);
    Reap();
}

void ChildProcess::Reap() {
    // After SIGKILL or a signalled exit this returns at once; ECHILD when already reaped.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be given to another process, so it must not be signalled again.
    pid_ = -1;
    pidFd_.Reset();
}

void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a late write error shows in the check below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace pcsclab
