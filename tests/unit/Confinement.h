// Parts of a test that run as an ordinary user, or with mounts of their own. Only the calling thread
// changes: the raw system calls used here act on one thread (the C library's wrappers would change
// every thread of the process), and everything is put back when the object goes. Both need root
// (file permissions and read-only mounts are what root would otherwise ignore or be refused).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

inline bool RunsAsRoot()
{
    return geteuid() == 0;
}

[[noreturn]] inline void ThrowSystemError(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// While it lives, the calling thread acts as the user "nobody" (65534 when the system has no such
// user), with that user's group and no supplementary groups; files it makes belong to that user.
class AsNobody {
public:
    AsNobody() : dumpable(prctl(PR_GET_DUMPABLE)), groups(SupplementaryGroups())
    {
        const passwd* nobody = getpwnam("nobody");
        user = nobody ? nobody->pw_uid : 65534;
        group = nobody ? nobody->pw_gid : 65534;
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, -1, group, -1) != 0 ||
            syscall(SYS_setresuid, -1, user, -1) != 0) {
            const int error = errno;
            Restore();
            errno = error;
            ThrowSystemError("becoming nobody");
        }
    }
    ~AsNobody() { Restore(); }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    uid_t User() const { return user; }

private:
    static std::vector<gid_t> SupplementaryGroups()
    {
        std::vector<gid_t> list(size_t(getgroups(0, nullptr)));
        list.resize(size_t(getgroups(int(list.size()), list.data())));
        return list;
    }

    // Root again (the saved user is still root), then root's groups; a changed user also made the
    // process undumpable, which is undone.
    void Restore()
    {
        syscall(SYS_setresuid, -1, 0, -1);
        syscall(SYS_setresgid, -1, 0, -1);
        syscall(SYS_setgroups, groups.size(), groups.data());
        prctl(PR_SET_DUMPABLE, dumpable);
    }

    int dumpable;
    std::vector<gid_t> groups;
    uid_t user = 0;
    gid_t group = 0;
};

// While it lives, the calling thread has a mount namespace of its own in which mounts stay private:
// what it mounts nobody else sees, and it all goes when the thread returns to its old namespace.
// Folders it mounts over must outlive it (declare them first), so that they are removed back in the
// old namespace.
class PrivateMounts {
public:
    PrivateMounts() : previous(open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC))
    {
        if (previous < 0)
            ThrowSystemError("opening the mount namespace");
        if (unshare(CLONE_NEWNS) != 0) {
            close(previous);
            ThrowSystemError("unshare(CLONE_NEWNS)");
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            Leave();
            ThrowSystemError("making the mounts private");
        }
    }
    ~PrivateMounts() { Leave(); }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    // A tmpfs of `bytes` (whole pages) over `folder`, its root with mode 0755 and owned by root.
    void Tmpfs(const std::filesystem::path& folder, size_t bytes) const
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ThrowSystemError("mounting a tmpfs over " + folder.string());
    }

    // `folder` bound over itself read-only.
    void ReadOnly(const std::filesystem::path& folder) const
    {
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            ThrowSystemError("binding " + folder.string() + " read-only");
    }

private:
    void Leave()
    {
        setns(previous, CLONE_NEWNS);
        close(previous);
    }

    int previous;
};
