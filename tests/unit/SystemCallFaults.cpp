/*
 * Defines fsync, close and rename for the test program and forwards them to the next definition in
 * the dynamic linker's search order. A SystemCallFault arms a failure through the shared atomics
 * and its destructor disarms it; the wrappers ask Fails() whether to return -1. There is a single
 * slot, so only one fault can be armed at a time.
 */
#include "SystemCallFaults.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The armed fault: which call (-1 for none), its error, and how often it fired.
std::atomic<int> armedCall{-1};
std::atomic<int> armedError{0};
std::atomic<int> failures{0};

template <typename Function>
Function Real(const char* name)
{
    // RTLD_NEXT skips the definitions in this program; a default lookup could find the wrapper
    // itself and recurse.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool IsRegularFile(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// True (with errno set) when an armed fault makes this call fail.
bool Fails(SystemCall call, bool applies)
{
    if (armedCall.load() != int(call) || !applies)
        return false;
    ++failures;
    errno = armedError.load();
    return true;
}

} // namespace

std::string NameOf(SystemCall call)
{
    switch (call) {
    case SystemCall::Fsync:
        return "fsync";
    case SystemCall::Close:
        return "close";
    case SystemCall::Rename:
        return "rename";
    }
    return "?";
}

SystemCallFault::SystemCallFault(SystemCall call, int error)
{
    failures = 0;
    armedError = error;
    // Stored last, so a wrapper that sees the call armed also sees its error and the cleared
    // count.
    armedCall = int(call);
}

SystemCallFault::~SystemCallFault()
{
    armedCall = -1;
}

int SystemCallFault::Failures() const
{
    return failures.load();
}

extern "C" int fsync(int fd)
{
    static const auto real = Real<int (*)(int)>("fsync");
    if (Fails(SystemCall::Fsync, IsRegularFile(fd)))
        return -1;
    return real(fd);
}

extern "C" int close(int fd)
{
    static const auto real = Real<int (*)(int)>("close");
    // The descriptor's type has to be read before the real close, after which fstat could no
    // longer answer for it.
    const bool regular = armedCall.load() == int(SystemCall::Close) && IsRegularFile(fd);
    const int closed = real(fd);
    // A close that really failed keeps its own errno and is not counted as a made failure.
    if (closed == 0 && Fails(SystemCall::Close, regular))
        return -1;
    return closed;
}

extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto real = Real<int (*)(const char*, const char*)>("rename");
    if (Fails(SystemCall::Rename, true))
        return -1;
    return real(from, to);
}
