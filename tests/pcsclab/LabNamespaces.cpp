/*
 * Builds a private mount namespace and network namespace in a forked child, while the calling
 * process stays in its own. Two pipes order the work: the child reports its outcome on one, then
 * blocks on the other until the parent has opened its entries under /proc/<pid>/ns. An open
 * descriptor keeps a namespace alive, so the child may exit after that. A failed step comes back
 * as a step number with its errno, which the parent turns into an exception.
 */
#include "LabNamespaces.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace pcsclab {

namespace {

// Bounds two waits in turn, the one for the child's report and the one for its exit.
constexpr auto kSetupTimeout = std::chrono::seconds(5);

// The steps the namespace child takes; a failing step reports its number and errno.
enum SetupStep : char { kDone = 0, kUnshare, kPrivate, kBindSocket, kBindDrivers, kLoopback };

// Asked for failed steps only, so the default stands for kLoopback; a step added to the enum needs
// its own case here.
const char* StepText(char step) {
    switch (step) {
    case kUnshare:
        return "unshare(CLONE_NEWNS | CLONE_NEWNET) (the lab needs root)";
    case kPrivate:
        return "making / private";
    case kBindSocket:
        return "binding the socket folder over /run/pcscd";
    case kBindDrivers:
        return "binding the drivers folder over /usr/lib/pcsc/drivers";
    default:
        return "bringing lo up";
    }
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe MakePipe() {
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        ThrowErrno("pipe2");
    }
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Runs in the forked child: system calls only (the parent may have other threads).
bool LoopbackUp() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    ifreq request{};
    std::memcpy(request.ifr_name, "lo", 3);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    // Adds to the flags just read, because SIOCSIFFLAGS replaces the whole set.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return up;
}

// The order matters: unshare comes first so that the mounts touch only the child's namespace, and
// / is made private before the binds so that they do not propagate back. The first failure returns
// at once, which leaves its errno for RunChild.
SetupStep EnterNamespaces(const char* socketFolder, const char* driversFolder) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        return kUnshare;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return kPrivate;
    }
    if (::mount(socketFolder, "/run/pcscd", nullptr, MS_BIND, nullptr) != 0) {
        return kBindSocket;
    }
    if (::mount(driversFolder, "/usr/lib/pcsc/drivers", nullptr, MS_BIND, nullptr) != 0) {
        return kBindDrivers;
    }
    return LoopbackUp() ? kDone : kLoopback;
}

// The child reports its step and then stays until the parent has opened the namespaces (it closes
// `hold`), so they cannot vanish before they are held.
[[noreturn]] void RunChild(const char* socketFolder, const char* driversFolder, int report, int hold) {
    const char step = EnterNamespaces(socketFolder, driversFolder);
    // Without the needed privilege, unshare fails with EPERM and the child sends {1, 1}.
    const char outcome[2] = {step, static_cast<char>(step == kDone ? 0 : errno)};
    (void)!::write(report, outcome, sizeof outcome);
    // No byte is sent on `hold`: the read ends with end-of-file once the last write end is closed,
    // which the parent's death also brings about.
    char ignored = 0;
    (void)!::read(hold, &ignored, 1);
    ::_exit(0);
}

// Waits for the child's report; throws when a step failed.
void CheckOutcome(int fd) {
    pollfd entry{fd, POLLIN, 0};
    std::array<char, 2> outcome{};
    const auto timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(kSetupTimeout).count();
    // A child that dies early closes its end of the pipe, so poll wakes up and read returns 0,
    // which ends in the same exception as a timeout.
    if (::poll(&entry, 1, static_cast<int>(timeoutMs)) != 1 || ::read(fd, outcome.data(), outcome.size()) != 2) {
        throw std::runtime_error("the namespace child did not report");
    }
    if (outcome[0] != kDone) {
        throw std::system_error(outcome[1], std::generic_category(),
                                std::string("lab namespaces: ") + StepText(outcome[0]));
    }
}

UniqueFd OpenNamespace(pid_t pid, const char* kind) {
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        ThrowErrno("open " + path);
    }
    return fd;
}

}  // namespace

LabNamespaces::LabNamespaces(const std::string& socketFolder, const std::string& driversFolder) {
    std::filesystem::create_directories("/run/pcscd");
    Pipe report = MakePipe();
    Pipe hold = MakePipe();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ThrowErrno("fork");
    }
    if (pid == 0) {
        ::close(hold.write.Get());
        RunChild(socketFolder.c_str(), driversFolder.c_str(), report.write.Get(), hold.read.Get());
    }
    // From here on an exception also kills and reaps the child, through this object's destructor.
    ChildProcess child(pid);
    // While the parent kept its own write end open, the death of the child could not show as
    // end-of-file.
    report.write.Reset();
    CheckOutcome(report.read.Get());
    mount_ = OpenNamespace(pid, "mnt");
    net_ = OpenNamespace(pid, "net");
    hold.write.Reset();
    child.WaitExit(kSetupTimeout);
}

}  // namespace pcsclab
