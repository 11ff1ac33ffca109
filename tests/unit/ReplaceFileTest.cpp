#include "platform/ReplaceFile.h"

#include "Confinement.h"
#include "ScratchFiles.h"
#include "SystemCallFaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kOld = "the user's old file\n";

WriteResult Write(const fs::path& path, const std::string& bytes)
{
    return WriteFileReplacing(wxString::FromUTF8(path.string()), bytes.data(), bytes.size());
}

struct stat StatusOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

mode_t ModeOf(const fs::path& path)
{
    return StatusOf(path).st_mode & 07777;
}

// A folder with a file in it, both made by root with these modes (no file when `fileMode` is
// empty), in a scratch folder that everyone may enter.
struct SharedFolder {
    SharedFolder(mode_t folderMode, std::optional<mode_t> fileMode)
    {
        fs::permissions(scratch.Path(), fs::perms(0755));
        fs::create_directory(folder);
        if (fileMode) {
            WriteBytes(file, kOld);
            fs::permissions(file, fs::perms(*fileMode));
        }
        fs::permissions(folder, fs::perms(folderMode));
    }

    ScratchFolder scratch;
    const fs::path folder = scratch / "shared";
    const fs::path file = folder / "key.cer";
};

// Content longer and shorter than the old file's.
const std::string kNewContents[] = {"the new content, longer than the old\n", "new"};

// Sets the umask for one test and puts the previous one back.
class Umask {
public:
    explicit Umask(mode_t mask) : previous(umask(mask)) {}
    ~Umask() { umask(previous); }

private:
    mode_t previous;
};

TEST(WriteFileReplacing, NewFileHoldsTheBytesWithModeLessTheUmask)
{
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(0)}) {
        SCOPED_TRACE(mask);
        Umask scoped(mask);
        ScratchFolder folder;
        const std::string bytes("\x30\x82\x00\xFF\r\n", 6);
        ASSERT_EQ(Write(folder / "key.cer", bytes), WriteResult::Ok);
        EXPECT_EQ(ReadBytes(folder / "key.cer"), bytes);
        EXPECT_EQ(ModeOf(folder / "key.cer"), 0666 & ~mask);
        EXPECT_EQ(folder.Entries(), std::set<std::string>{"key.cer"});
    }
}

TEST(WriteFileReplacing, ReplacesAnExistingFileAndLeavesNothingElse)
{
    Umask scoped(022);
    ScratchFolder folder;
    WriteBytes(folder / "key.pub", kOld);
    fs::permissions(folder / "key.pub", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(Write(folder / "key.pub", "new"), WriteResult::Ok);
    EXPECT_EQ(ReadBytes(folder / "key.pub"), "new");
    EXPECT_EQ(ModeOf(folder / "key.pub"), 0644u) << "a replacement is a new file";
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"key.pub"});
}

TEST(WriteFileReplacing, NamesWithBlanksAccentsOrNoFolderAndEmptyContent)
{
    ScratchFolder folder;
    const std::string accented = "cl\xC3\xA9 publique \xC3\xA0 garder";
    ASSERT_EQ(Write(folder / accented, "abc"), WriteResult::Ok);
    EXPECT_EQ(ReadBytes(folder / accented), "abc");

    // A bare name is in the working directory.
    const fs::path previous = fs::current_path();
    fs::current_path(folder.Path());
    EXPECT_EQ(WriteFileReplacing("bare", "xyz", 3), WriteResult::Ok);
    fs::current_path(previous);
    EXPECT_EQ(ReadBytes(folder / "bare"), "xyz");

    EXPECT_EQ(WriteFileReplacing(wxString::FromUTF8((folder / "empty").string()), nullptr, 0), WriteResult::Ok);
    EXPECT_EQ(ReadBytes(folder / "empty"), "");
    EXPECT_EQ(folder.Entries(), (std::set<std::string>{accented, "bare", "empty"}));
}

TEST(WriteFileReplacing, WhatCannotBeCreatedIsACreateFailure)
{
    ScratchFolder folder;
    fs::create_directory(folder / "taken");
    WriteBytes(folder / "taken" / "inside", kOld);
    const fs::path cases[] = {folder / "missing" / "key.cer", folder / "taken", folder / "taken/"};
    for (const fs::path& path : cases) {
        EXPECT_EQ(Write(path, "new"), WriteResult::CreateFailed) << path;
        EXPECT_EQ(folder.Entries(), std::set<std::string>{"taken"}) << path;
        EXPECT_EQ(ReadBytes(folder / "taken" / "inside"), kOld) << path;
    }
    EXPECT_EQ(WriteFileReplacing(wxEmptyString, "new", 3), WriteResult::CreateFailed);
}

TEST(WriteFileReplacing, ShortWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    ScratchFolder folder;
    WriteBytes(folder / "key.pub", kOld);
    const std::string large(4096, 'A');
    {
        FileSizeLimit limit(100);
        EXPECT_EQ(Write(folder / "key.pub", large), WriteResult::WriteFailed);
        EXPECT_EQ(Write(folder / "fresh.pub", large), WriteResult::WriteFailed);
    }
    EXPECT_EQ(ReadBytes(folder / "key.pub"), kOld);
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"key.pub"});
}

// ---------------------------------------------------------------------------------------------
// The calls that end a save fail.

TEST(WriteFileReplacing, FailedFsyncCloseOrRenameKeepsTheOldFileAndLeavesNoTemporary)
{
    const std::pair<SystemCall, int> faults[] = {
        {SystemCall::Fsync, EIO}, {SystemCall::Fsync, ENOSPC}, {SystemCall::Close, EIO},
        {SystemCall::Close, EDQUOT}, {SystemCall::Rename, EIO}, {SystemCall::Rename, EXDEV},
    };
    for (const auto& [call, error] : faults) {
        SCOPED_TRACE(NameOf(call) + ": " + std::strerror(error));
        ScratchFolder folder;
        WriteBytes(folder / "key.cer", kOld);
        {
            SystemCallFault fault(call, error);
            EXPECT_EQ(Write(folder / "key.cer", "new"), WriteResult::WriteFailed);
            EXPECT_EQ(Write(folder / "fresh.cer", "new"), WriteResult::WriteFailed);
            EXPECT_EQ(fault.Failures(), 2);
        }
        EXPECT_EQ(ReadBytes(folder / "key.cer"), kOld);
        EXPECT_EQ(folder.Entries(), std::set<std::string>{"key.cer"});
    }
}

TEST(WriteFileReplacing, RefusedRenameWritesOverTheFileItself)
{
    for (const int refusal : {EPERM, EACCES}) {
        SCOPED_TRACE(std::strerror(refusal));
        ScratchFolder folder;
        WriteBytes(folder / "key.cer", kOld);
        fs::permissions(folder / "key.cer", fs::perms(0604));
        const ino_t inode = StatusOf(folder / "key.cer").st_ino;
        SystemCallFault fault(SystemCall::Rename, refusal);
        for (const std::string& content : kNewContents) {
            SCOPED_TRACE(content.size());
            EXPECT_EQ(Write(folder / "key.cer", content), WriteResult::Ok);
            EXPECT_EQ(ReadBytes(folder / "key.cer"), content);
        }
        EXPECT_EQ(StatusOf(folder / "key.cer").st_ino, inode) << "not written in place";
        EXPECT_EQ(ModeOf(folder / "key.cer"), 0604u);
        // Without a file to write over, the refusal stands.
        EXPECT_EQ(Write(folder / "fresh.cer", "new"), WriteResult::WriteFailed);
        EXPECT_EQ(folder.Entries(), std::set<std::string>{"key.cer"});
    }
}

// ---------------------------------------------------------------------------------------------
// Saves of an ordinary user that permissions refuse to a new file but allow to a plain write.

struct PermissionCase {
    const char* name;
    mode_t folderMode;
    std::optional<mode_t> fileMode;
    WriteResult expected;
};

TEST(WriteFileReplacing, AsAUserWritesOverAFileTheFolderWillNotLetBeReplaced)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "becoming another user needs root";
    const PermissionCase cases[] = {
        {"writable file, folder not writable", 0755, 0666, WriteResult::Ok},
        {"another user's writable file, sticky folder", 01777, 0666, WriteResult::Ok},
        {"file not writable, folder not writable", 0755, 0644, WriteResult::CreateFailed},
        {"another user's file not writable, sticky folder", 01777, 0644, WriteResult::WriteFailed},
        {"no file, folder not writable", 0755, std::nullopt, WriteResult::CreateFailed},
    };
    for (const PermissionCase& c : cases) {
        for (const std::string& content : kNewContents) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(content.size()) + " bytes");
            SharedFolder shared(c.folderMode, c.fileMode);
            const std::set<std::string> before = EntriesOf(shared.folder);
            {
                AsNobody nobody;
                EXPECT_EQ(Write(shared.file, content), c.expected);
            }
            if (c.fileMode) {
                EXPECT_EQ(ReadBytes(shared.file), c.expected == WriteResult::Ok ? content : kOld);
                // The same file: its owner and mode stay.
                EXPECT_EQ(StatusOf(shared.file).st_uid, 0u);
                EXPECT_EQ(ModeOf(shared.file), *c.fileMode);
            }
            EXPECT_EQ(EntriesOf(shared.folder), before);
        }
    }
}

TEST(WriteFileReplacing, AsAUserAFailedWriteInPlaceIsReported)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "becoming another user needs root";
    SharedFolder flushing(0755, 0666);
    {
        SystemCallFault fault(SystemCall::Fsync, EIO);
        AsNobody nobody;
        EXPECT_EQ(Write(flushing.file, "new"), WriteResult::WriteFailed);
        EXPECT_EQ(fault.Failures(), 1);
    }

    // A write that stops half way (here at a file size limit) cannot be undone: the old file has
    // lost its start to the new content, but it was not emptied first and keeps its length.
    SharedFolder stopped(0755, 0666);
    {
        FileSizeLimit limit(8);
        AsNobody nobody;
        EXPECT_EQ(Write(stopped.file, std::string(5000, 'N')), WriteResult::WriteFailed);
    }
    EXPECT_EQ(ReadBytes(stopped.file), std::string(8, 'N') + kOld.substr(8));
}

// ---------------------------------------------------------------------------------------------
// Full and read-only file systems, in a mount namespace of the test's own.

TEST(WriteFileReplacing, FullFileSystemKeepsTheOldFile)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "mounting a file system needs root";
    ScratchFolder folder;
    fs::permissions(folder.Path(), fs::perms(0755));
    const fs::path disk = folder / "disk";
    fs::create_directory(disk);
    PrivateMounts mounts;
    mounts.Tmpfs(disk, 64 * 1024);
    WriteBytes(disk / "key.cer", kOld);
    WriteBytes(disk / "shared.cer", kOld);
    fs::permissions(disk / "shared.cer", fs::perms(0666));
    FillUp(disk / "filler");

    // Through a temporary file: not even a short content fits.
    EXPECT_EQ(Write(disk / "key.cer", "new"), WriteResult::WriteFailed);
    EXPECT_EQ(ReadBytes(disk / "key.cer"), kOld);

    // In place, for a user who may write the file but not the folder: a content that needs more room
    // than the old file holds is refused before the old content is touched; one that fits is saved.
    {
        AsNobody nobody;
        EXPECT_EQ(Write(disk / "shared.cer", std::string(5000, 'N')), WriteResult::WriteFailed);
    }
    EXPECT_EQ(ReadBytes(disk / "shared.cer"), kOld);
    {
        AsNobody nobody;
        EXPECT_EQ(Write(disk / "shared.cer", "new"), WriteResult::Ok);
    }
    EXPECT_EQ(ReadBytes(disk / "shared.cer"), "new");

    EXPECT_EQ(EntriesOf(disk), (std::set<std::string>{"filler", "key.cer", "shared.cer"}));
}

TEST(WriteFileReplacing, ReadOnlyFileSystemKeepsTheOldFile)
{
    if (!RunsAsRoot())
        GTEST_SKIP() << "mounting a file system needs root";
    ScratchFolder folder;
    WriteBytes(folder / "key.cer", kOld);
    PrivateMounts mounts;
    mounts.ReadOnly(folder.Path());
    // Root cannot get past a read-only mount, and no write in place is tried there.
    EXPECT_EQ(Write(folder / "key.cer", "new"), WriteResult::CreateFailed);
    EXPECT_EQ(Write(folder / "fresh.cer", "new"), WriteResult::CreateFailed);
    EXPECT_EQ(ReadBytes(folder / "key.cer"), kOld);
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"key.cer"});
}

} // namespace
