// Start-up as the program runs it (the application object's OnInit, in this process): the
// installation check and the main window.
#include "GuiTest.h"
#include "InstallDir.h"
#include "TestPaths.h"

#include "app/KeyrionManagerApp.h"
#include "token/KeyrionManagerMain.h"

#include <wx/stdpaths.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the application's own start-up against an installation pieced together from links beside
// the test executable, and checks whether a window opens and where the instance lock lands. The
// fixture first points HOME and the XDG folders into its own scratch folder. A test then links the
// logo and the module as it needs them, announces the message box it expects and calls RunOnInit,
// which leaves the main window, or null, in `frame`. The environment is put back in TearDown, the
// links go with the helper's destructor.
const fs::path kLogo = fs::path(TAVRO_STAGE_DIR) / "res" / "tavro_logo.jpg";

// Files placed beside this test program for one test: the executable's folder is on the search path.
class FilesBesideExecutable {
public:
    // Runs when a test has failed as well, so the next SetUp finds no stale files. A new folder is
    // recorded before its links, so it goes first with its contents; remove_all accepts that the
    // links recorded after it are already gone. It deletes a link and not its target, so the
    // staged logo and the module stay.
    ~FilesBesideExecutable()
    {
        for (const fs::path& path : made)
            fs::remove_all(path);
    }

    void Link(const fs::path& target, const char* subfolder, const char* name)
    {
        const fs::path folder = Folder() / subfolder;
        // Only a folder made here is recorded, so one that was there before is left in place.
        if (!fs::exists(folder)) {
            fs::create_directory(folder);
            made.push_back(folder);
        }
        fs::create_symlink(target, folder / name);
        // Recorded once the link exists: if create_symlink throws because the name is taken, the
        // file already there is not deleted later.
        made.push_back(folder / name);
    }

    static fs::path Folder() { return fs::path(wxStandardPaths::Get().GetExecutablePath().utf8_string()).parent_path(); }

private:
    std::vector<fs::path> made;
};

class StartupTest : public GuiTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fs::exists(FilesBesideExecutable::Folder() / "res")) << "stale files beside the test program";
        // The single-instance lock lives in the user's runtime folder: fresh ones per test, and a
        // home folder of its own to show that nothing lands there.
        home = fs::path(install.Path()) / "home";
        runtime = fs::path(install.Path()) / "runtime";
        fs::create_directory(home);
        fs::create_directory(runtime);
        // A variable that was not set gets no entry, so TearDown can tell it from one that was set
        // to an empty value.
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"}) {
            if (const char* value = getenv(name))
                previous.emplace_back(name, value);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // Without this variable the state folder is looked for under HOME, where the last test
        // expects it.
        unsetenv("XDG_STATE_HOME");
    }

    void TearDown() override
    {
        // The base class cleans up while the variables still point at this test's folders.
        GuiTest::TearDown();
        // If there was no runtime folder before the test, there is none after it; a saved value is
        // put back by the loop.
        unsetenv("XDG_RUNTIME_DIR");
        for (const auto& [name, value] : previous)
            setenv(name.c_str(), value.c_str(), 1);
    }

    void LinkCompleteInstallation()
    {
        beside.Link(kLogo, "res", "tavro_logo.jpg");
        beside.Link(TLXTEST_MODULE, "bin", "libtlxcryptoki.so");
    }

    // Names in `folder` of the form <application>-<user>: the instance lock.
    static std::vector<std::string> LockFilesIn(const fs::path& folder)
    {
        // The hyphen belongs to the prefix, so a file or folder bearing just the application's
        // name is not counted.
        const std::string prefix = wxTheApp->GetAppName().utf8_string() + "-";
        std::vector<std::string> locks;
        // A folder that does not exist yields an empty list; directory_iterator would throw on it.
        if (fs::is_directory(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                if (entry.path().filename().string().starts_with(prefix))
                    locks.push_back(entry.path().filename().string());
            }
        }
        return locks;
    }

    bool RunOnInit()
    {
        auto& app = static_cast<KeyrionManagerApp&>(*wxTheApp);
        const bool started = app.OnInit();
        // Null when no window was made or the top window is of another type, so tests check
        // `frame` before using it.
        frame = dynamic_cast<MainFrame*>(app.GetTopWindow());
        PumpPending();
        return started;
    }

    // Declared before `beside` and so destroyed after it: the links are removed before the folder
    // that one of them may point to.
    InstallDir install{TLXTEST_MODULE};
    FilesBesideExecutable beside;
    fs::path home;
    fs::path runtime;
    std::vector<std::pair<std::string, std::string>> previous;
};

TEST_F(StartupTest, MissingLogoStopsWithErrorAndNoWindow)
{
    // The module is in place, so the logo is the one thing the check can miss.
    beside.Link(TLXTEST_MODULE, "DLLs", "libtlxcryptoki.so");
    // The box opens inside OnInit, so it has to be announced before RunOnInit.
    Dialogs().ExpectMessage("Some files are missing. Application can't start", "Tavro Manager - Error",
                            wxICON_ERROR);
    EXPECT_FALSE(RunOnInit());
    EXPECT_TRUE(wxTopLevelWindows.empty());
}

TEST_F(StartupTest, MissingModuleStopsWithErrorAndNoWindow)
{
    beside.Link(kLogo, "res", "tavro_logo.jpg");
    Dialogs().ExpectMessage("Some files are missing. Application can't start", "Tavro Manager - Error",
                            wxICON_ERROR);
    EXPECT_FALSE(RunOnInit());
    EXPECT_TRUE(wxTopLevelWindows.empty());
}

TEST_F(StartupTest, FolderNamedLikeTheModuleDoesNotCount)
{
    beside.Link(kLogo, "res", "tavro_logo.jpg");
    // The link has the right name but leads to a folder, so a check for mere existence would
    // accept it.
    beside.Link(install.Path(), "DLLs", "libtlxcryptoki.so");
    Dialogs().ExpectMessage("Some files are missing. Application can't start", "Tavro Manager - Error",
                            wxICON_ERROR);
    EXPECT_FALSE(RunOnInit());
}

TEST_F(StartupTest, CompleteInstallationBesideTheProgramOpensTheWindow)
{
    LinkCompleteInstallation();
    ASSERT_TRUE(RunOnInit());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), "Tavro Manager");
    EXPECT_FALSE(frame->GetIcons().IsEmpty());
    EXPECT_NE(frame->Manager(), nullptr);
    EXPECT_TRUE(frame->Manager()->IsBound());
    // The instance lock is in the runtime folder, nothing in the home folder.
    EXPECT_EQ(LockFilesIn(runtime).size(), 1u);
    EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(StartupTest, WithoutRuntimeFolderTheLockGoesToTheStateFolder)
{
    unsetenv("XDG_RUNTIME_DIR");
    LinkCompleteInstallation();
    ASSERT_TRUE(RunOnInit());
    const fs::path state = home / ".local" / "state" / wxTheApp->GetAppName().utf8_string();
    EXPECT_EQ(LockFilesIn(state).size(), 1u);
    EXPECT_TRUE(LockFilesIn(home).empty());
    // The whole listing is compared, so any other entry in the home folder fails the test. With
    // one expected entry the unspecified order of the iterator does not matter.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(home), fs::directory_iterator()),
              std::vector<fs::path>{home / ".local"});
}

} // namespace
