#include "platform/ReplaceFile.h"

#include "ScratchFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kOld = "the user's old file\n";

WriteResult Write(const fs::path& path, const std::string& bytes)
{
    return WriteFileReplacing(wxString::FromUTF8(path.string()), bytes.data(), bytes.size());
}

mode_t ModeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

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

} // namespace
