// The single-instance lock's folder under the XDG conventions (never the home folder's top level),
// and the documents folder where file dialogs start.
#include "ScopedVariable.h"
#include "ScratchFiles.h"

#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TEST(UserFoldersTest, LockFolderFollowsTheConventions)
{
    struct Case {
        XdgEnvironment environment;
        fs::path expected;
    };
    // The fields are the runtime folder, the state folder and the home folder, tried in that
    // order. The runtime folder is used as it is, while the other two get the program's name
    // added, the home folder after ".local/state". An empty or relative value passes the choice to
    // the next one, and with no absolute value left the result is an empty path.
    const Case cases[] = {
        {{"/run/user/1000", "/home/u/.state", "/home/u"}, "/run/user/1000"},
        {{"", "/home/u/.state", "/home/u"}, "/home/u/.state/TavroManager"},
        {{"", "", "/home/u"}, "/home/u/.local/state/TavroManager"},
        // Relative values are not to be used.
        {{"run/user/1000", "state", "/home/u"}, "/home/u/.local/state/TavroManager"},
        {{"", "", ""}, ""},
        {{"", "", "home/u"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("runtime=" + c.environment.runtimeDir + " state=" + c.environment.stateHome +
                     " home=" + c.environment.home);
        EXPECT_EQ(InstanceLockFolder(c.environment, "TavroManager"), c.expected);
    }
}

TEST(UserFoldersTest, MissingStateFolderIsMadePrivate)
{
    ScratchFolder scratch;
    const fs::path home = scratch / "home";
    fs::create_directory(home);
    // With both XDG variables unset, the choice falls to HOME, which points into the scratch
    // folder.
    ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedVariable state("XDG_STATE_HOME", std::nullopt);
    ScopedVariable homeVariable("HOME", home.string());

    const fs::path folder = PrepareInstanceLockFolder("TavroManager");
    EXPECT_EQ(folder, home / ".local" / "state" / "TavroManager");
    // The folders in between are checked as well, since they are made by the same call.
    for (const fs::path& made : {home / ".local", home / ".local" / "state", folder}) {
        struct stat info {};
        ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
        // The mask drops the file type bits, leaving the permissions: full access for the owner,
        // none for others.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    // A second start finds it in place.
    EXPECT_EQ(PrepareInstanceLockFolder("TavroManager"), folder);
}

TEST(UserFoldersTest, UnwritableStateFolderGivesNoFolder)
{
    ScratchFolder scratch;
    // A file where a folder has to be made.
    std::ofstream(scratch / "state") << "x";
    ScopedVariable runtime("XDG_RUNTIME_DIR", "");
    // The path is absolute and so gets chosen, but nothing can be made beneath a regular file,
    // whatever the user's rights. The result must then be empty, not a fallback to the home
    // folder.
    ScopedVariable state("XDG_STATE_HOME", (scratch / "state").string());

    EXPECT_EQ(PrepareInstanceLockFolder("TavroManager"), fs::path());
}

// Where file dialogs first start: the documents folder user-dirs.dirs names, as `xdg-user-dir
// DOCUMENTS` reads it, where it exists; else ~/Documents where it exists; else the home folder.
TEST(UserFoldersTest, DocumentsFolderAsTheUserDirsFileNamesIt)
{
    ScratchFolder scratch;
    const fs::path home = scratch / "home";
    const fs::path config = scratch / "config";
    for (const fs::path& folder : {home / "Dokumente", home / "Documents", home / "Mes documents", config,
                                   home / ".config", scratch / "elsewhere"})
        fs::create_directories(folder);
    struct Case {
        const char* label;
        std::optional<std::string> userDirs; // in the configuration folder; nullopt: no such file
        fs::path expected;
        std::optional<std::string> configHome = std::nullopt; // XDG_CONFIG_HOME; nullopt: the scratch folder's
    };
    const Case cases[] = {
        {"quoted, under $HOME", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         home / "Dokumente"},
        {"absolute, blanks and escapes", "  XDG_DOCUMENTS_DIR = \"" + (scratch / "else\\where").string() + "/\"\n",
         scratch / "elsewhere"},
        {"blanks in the name", "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"", home / "Mes documents"},
        {"the last assignment wins",
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n", home / "Mes documents"},
        {"set to the home folder", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home},
        {"a folder that is missing", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", home / "Documents"},
        {"relative, unquoted, unterminated, commented out, another key",
         "XDG_DOCUMENTS_DIR=\"Dokumente\"\nXDG_DOCUMENTS_DIR=$HOME/Dokumente\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\n"
         "#XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOCUMENTS_DIRS=\"$HOME/Dokumente\"\n",
         home / "Documents"},
        {"$HOME glued to a name", "XDG_DOCUMENTS_DIR=\"$HOMEDokumente\"\n", home / "Documents"},
        {"no file", std::nullopt, home / "Documents"},
        {"XDG_CONFIG_HOME unset: ~/.config", std::nullopt, home / "Dokumente", ""},
        {"XDG_CONFIG_HOME relative: ~/.config", std::nullopt, home / "Dokumente", "config"},
    };
    WriteBytes(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(config / "user-dirs.dirs");
        if (c.userDirs)
            WriteBytes(config / "user-dirs.dirs", *c.userDirs);
        EXPECT_EQ(DocumentsFolder(c.configHome.value_or(config.string()), home.string()), c.expected);
    }

    // Without ~/Documents, the home folder; without a home folder, nothing to name.
    fs::remove(config / "user-dirs.dirs");
    fs::remove(home / "Documents");
    EXPECT_EQ(DocumentsFolder(config.string(), home.string()), home);
    EXPECT_EQ(DocumentsFolder(config.string(), ""), fs::path());
    EXPECT_EQ(DocumentsFolder(config.string(), "home"), fs::path());
}

TEST(UserFoldersTest, DocumentsFolderOfTheProcessAlwaysExists)
{
    ScratchFolder scratch;
    const fs::path home = scratch / "home";
    fs::create_directories(home / "Documents");
    ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
    {
        ScopedVariable homeVariable("HOME", home.string());
        EXPECT_EQ(UserDocumentsFolder(), home / "Documents");
    }
    {
        // A home folder that does not exist: the root folder, never the working directory.
        ScopedVariable homeVariable("HOME", (scratch / "gone").string());
        EXPECT_EQ(UserDocumentsFolder(), fs::path("/"));
    }
}

} // namespace
