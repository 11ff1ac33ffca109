#include "platform/ReplaceFile.h"

#include <cerrno>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open file descriptor, closed when the owner goes unless closed before.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }
    // True when the descriptor was open and closing it reported no error (a late write error shows
    // up here on some file systems).
    bool Close()
    {
        if (fd < 0)
            return false;
        const int closing = fd;
        fd = -1;
        return close(closing) == 0;
    }

private:
    int fd;
};

// Removes the temporary file when the save does not get as far as renaming it.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path(std::move(path)) {}
    ~TemporaryName()
    {
        if (!path.empty())
            unlink(path.c_str());
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    const std::string& Path() const { return path; }
    void Keep() { path.clear(); }

private:
    std::string path;
};

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Creates a new file of our own in `folder` (never one that exists), mode 0666 less the umask.
// Sets `created` to its path; the descriptor is -1 when no file could be created, with the reason
// in `error`.
int CreateTemporary(const std::string& folder, std::string& created, int& error)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = folder + "/.tavro-save-";
        for (int i = 0; i < 8; ++i)
            name += kLetters[pick(random)];
        name += ".tmp";
        int fd;
        do
            fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            created = name;
            return fd;
        }
        error = errno;
        if (error != EEXIST)
            return -1;
    }
    return -1;
}

bool WriteAll(int fd, const unsigned char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced changes nothing for the caller.
void SyncFolder(const std::string& folder)
{
    FileDescriptor directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.IsOpen())
        fsync(directory.Get());
}

// Permissions said no (the folder is not ours to write, or the old file belongs to someone else in
// a sticky folder), as opposed to a failure of the file system.
bool Refused(int error)
{
    return error == EACCES || error == EPERM;
}

// How a save through a temporary file ended; `refused` when a permission stopped it before the
// old file was replaced.
struct Attempt {
    WriteResult result;
    bool refused;
};

Attempt ReplaceThroughTemporary(const std::string& target, const unsigned char* data, size_t length)
{
    const std::string folder = FolderOf(target);
    std::string temporaryPath;
    int error = 0;
    FileDescriptor file(CreateTemporary(folder, temporaryPath, error));
    if (!file.IsOpen())
        return {WriteResult::CreateFailed, Refused(error)};
    TemporaryName temporary(temporaryPath);

    if (!WriteAll(file.Get(), data, length) || fsync(file.Get()) != 0 || !file.Close())
        return {WriteResult::WriteFailed, false};
    if (rename(temporary.Path().c_str(), target.c_str()) != 0)
        return {WriteResult::WriteFailed, Refused(errno)};
    temporary.Keep();
    SyncFolder(folder);
    return {WriteResult::Ok, false};
}

// Asks the file system for room for `length` bytes of the file without changing it, so that a full
// disk stops the save before the old content is touched. A file system that cannot reserve room is
// written to anyway.
bool ReserveRoom(int fd, size_t length)
{
    if (length == 0)
        return true;
    int reserved;
    do
        reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(length));
    while (reserved != 0 && errno == EINTR);
    return reserved == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

// Writes the new content over the existing file `target` itself, which keeps its owner and mode.
// Gives `refused` when that file cannot be opened for writing (or is no regular file). Once the
// first byte is written the old content is gone: a failure after that leaves the file damaged.
WriteResult OverwriteInPlace(const std::string& target, const unsigned char* data, size_t length,
                             WriteResult refused)
{
    // Not blocking: a named pipe without a reader must not hang the save.
    FileDescriptor file(open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!file.IsOpen() || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return refused;
    if (!ReserveRoom(file.Get(), length))
        return WriteResult::WriteFailed;
    // Written over from the start and cut to the new length only then: no moment of an empty file.
    if (!WriteAll(file.Get(), data, length) || ftruncate(file.Get(), off_t(length)) != 0 ||
        fsync(file.Get()) != 0 || !file.Close())
        return WriteResult::WriteFailed;
    return WriteResult::Ok;
}

} // namespace

WriteResult WriteFileReplacing(const wxString& path, const void* data, size_t length)
{
    const wxScopedCharBuffer utf8 = path.utf8_str();
    const std::string target(utf8.data(), utf8.length());
    if (target.empty())
        return WriteResult::CreateFailed;
    struct stat existing;
    if (stat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return WriteResult::CreateFailed;

    const auto* bytes = static_cast<const unsigned char*>(data);
    const Attempt attempt = ReplaceThroughTemporary(target, bytes, length);
    if (!attempt.refused)
        return attempt.result;
    // A plain write would still be allowed where the file itself may be written.
    return OverwriteInPlace(target, bytes, length, attempt.result);
}
