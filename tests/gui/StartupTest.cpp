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

namespace fs = std::filesystem;

namespace {

// Files placed beside this test program for one test: the executable's folder is on the search path.
class FilesBesideExecutable {
public:
    ~FilesBesideExecutable()
    {
        for (const fs::path& path : made)
            fs::remove_all(path);
    }

    void Link(const fs::path& target, const char* subfolder, const char* name)
    {
        const fs::path folder = Folder() / subfolder;
        if (!fs::exists(folder)) {
            fs::create_directory(folder);
            made.push_back(folder);
        }
        fs::create_symlink(target, folder / name);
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
        // The single-instance lock lives in the home folder: a fresh one per test.
        home = fs::path(install.Path()) / "home";
        fs::create_directory(home);
        previousHome = getenv("HOME");
        setenv("HOME", home.c_str(), 1);
    }

    void TearDown() override
    {
        GuiTest::TearDown();
        setenv("HOME", previousHome.c_str(), 1);
    }

    bool RunOnInit()
    {
        auto& app = static_cast<KeyrionManagerApp&>(*wxTheApp);
        const bool started = app.OnInit();
        frame = dynamic_cast<MainFrame*>(app.GetTopWindow());
        PumpPending();
        return started;
    }

    InstallDir install{TLXTEST_MODULE};
    FilesBesideExecutable beside;
    fs::path home;
    std::string previousHome;
};

const fs::path kLogo = fs::path(TAVRO_STAGE_DIR) / "res" / "tavro_logo.jpg";

TEST_F(StartupTest, MissingLogoStopsWithErrorAndNoWindow)
{
    beside.Link(TLXTEST_MODULE, "DLLs", "libtlxcryptoki.so");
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
    beside.Link(install.Path(), "DLLs", "libtlxcryptoki.so");
    Dialogs().ExpectMessage("Some files are missing. Application can't start", "Tavro Manager - Error",
                            wxICON_ERROR);
    EXPECT_FALSE(RunOnInit());
}

TEST_F(StartupTest, CompleteInstallationBesideTheProgramOpensTheWindow)
{
    beside.Link(kLogo, "res", "tavro_logo.jpg");
    beside.Link(TLXTEST_MODULE, "bin", "libtlxcryptoki.so");
    ASSERT_TRUE(RunOnInit());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), "Tavro Manager");
    EXPECT_FALSE(frame->GetIcons().IsEmpty());
    EXPECT_NE(frame->Manager(), nullptr);
    EXPECT_TRUE(frame->Manager()->IsBound());
}

} // namespace
