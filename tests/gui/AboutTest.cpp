// The About box: its layout and texts, Close, and the list of the middleware's module files found,
// each with its version (the token module's from its own C_GetInfo, any other from its file name).
#include "InstallDir.h"
#include "SaveChecks.h"
#include "TokenWindowTest.h"

#include "token/KeyrionManagerMain.h"
#include "ui/DlgAbout.h"

#include <link.h>
#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const wxString kTitle = "About Tavro Manager";
const wxString kTokenModule = "libtlxcryptoki.so";

std::vector<wxString> Entries(wxWindow* dialog)
{
    std::vector<wxString> entries;
    if (auto* list = Named<wxListBox>(dialog, "ID_LISTBOX1"))
        for (unsigned i = 0; i < list->GetCount(); ++i)
            entries.push_back(list->GetString(i));
    return entries;
}

// A library the process loaded through the system's library search: the path the loader found.
fs::path LoadedLibrary(const std::string& namePrefix)
{
    struct Search {
        std::string prefix;
        fs::path found;
    } search{namePrefix, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const fs::path path = info->dlpi_name ? info->dlpi_name : "";
            if (path.filename().string().rfind(s->prefix, 0) != 0)
                return 0;
            s->found = path;
            return 1;
        },
        &search);
    return search.found;
}

class AboutTest : public GuiTest {
protected:
    std::unique_ptr<InstallDir> install;
};

TEST_F(AboutTest, LayoutAndTexts)
{
    install = std::make_unique<InstallDir>("");
    DlgAbout dialog(nullptr);
    EXPECT_EQ(dialog.GetTitle(), kTitle);
    EXPECT_EQ(dialog.GetParent(), nullptr);
    EXPECT_EQ(dialog.GetWindowStyleFlag() & wxDEFAULT_DIALOG_STYLE, long(wxDEFAULT_DIALOG_STYLE));
    EXPECT_FALSE(dialog.HasFlag(wxRESIZE_BORDER));
    EXPECT_EQ(dialog.GetClientSize(), wxSize(340, 290));
    auto* panel = Named<wxPanel>(&dialog, "ID_PANEL1");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetSize(), dialog.GetClientSize()) << "the panel fills the client area, no more";
    auto* box = Named<wxStaticBox>(panel, "ID_STATICBOX1");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetLabel(), "");
    EXPECT_TRUE(wxRect(dialog.GetClientSize()).Contains(box->GetRect())) << "the box is cut off";

    auto* list = Named<wxListBox>(panel, "ID_LISTBOX1");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetSize(), wxSize(300, 100));
    EXPECT_TRUE(list->HasFlag(wxLB_SINGLE));
    EXPECT_EQ(list->GetCount(), 0u) << "nothing of the middleware is installed";

    // One column, top to bottom, with the empty space above the list.
    const wxString maker = wxString::FromUTF8("Quorvel Technologies \xC2\xA9 ") << wxDateTime::Now().GetYear();
    const char* texts[][2] = {{"ID_STATICTEXT1", "Tavro Manager V 2.2"}, {"ID_STATICTEXT2", "Tavro V 4.6 SR12"}};
    int below = -1;
    for (const auto& [name, text] : texts) {
        auto* label = Named<wxStaticText>(panel, name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetLabel(), text);
        EXPECT_GT(label->GetPosition().y, below) << name;
        below = label->GetRect().GetBottom();
    }
    EXPECT_GE(list->GetPosition().y, below + 20) << "no empty space above the list";
    auto* makerLine = Named<wxStaticText>(panel, "ID_STATICTEXT3");
    auto* close = Named<wxButton>(panel, "ID_BUTTON5");
    ASSERT_TRUE(makerLine && close);
    EXPECT_EQ(makerLine->GetLabel(), maker);
    EXPECT_GT(makerLine->GetPosition().y, list->GetRect().GetBottom());
    EXPECT_EQ(close->GetLabelText(), "Close");
    EXPECT_GT(close->GetPosition().y, makerLine->GetRect().GetBottom());
    EXPECT_EQ(dialog.GetDefaultItem(), close);

    const std::vector<wxString> modules = {
        "libtlxcryptoki.so",  "libtlxcspgui.so",   "libtlxcardamod.so",    "libtlxcardbmod.so",
        "libtlxcardcmod.so",  "libtlxcarddmod.so", "libtlxcardemod.so",    "libtlxreaderstd.so",
        "libtlxreaderpcsc2.so", "libtlxreaderccida.so", "libtlxreaderccidb.so"};
    EXPECT_EQ(DlgAbout::ModuleFileNames(), modules);
}

TEST_F(AboutTest, CloseEndsWithFour)
{
    install = std::make_unique<InstallDir>("");
    DlgAbout dialog(nullptr);
    Dialogs().ExpectModalRun<DlgAbout>(kTitle, [](DlgAbout* shown) {
        EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == Named<wxButton>(shown, "ID_BUTTON5"); },
                              std::chrono::seconds(2)))
            << "Close does not have the focus";
        Press(shown, "ID_BUTTON5");
    });
    EXPECT_EQ(dialog.ShowModal(), 4);
}

TEST_F(AboutTest, VersionInTheRealFileName)
{
    const std::pair<const char*, std::optional<wxString>> cases[] = {
        {"libtlxreaderstd.so.4.6.12", "4.6.12"}, {"libx.so.4", "4"}, {"libx.so", std::nullopt},
        {"libx.so.", std::nullopt},            {"libx.so.4.beta", std::nullopt}, {"libx-1.2.so", std::nullopt},
    };
    for (const auto& [name, version] : cases)
        EXPECT_EQ(DlgAbout::VersionInFileName(name), version) << name;
}

// Module files as the installation and the system hold them, with what the list makes of them.
TEST_F(AboutTest, ListsTheModulesFoundWithTheirVersions)
{
    install = std::make_unique<InstallDir>("");
    const fs::path dlls = install->Path() / "DLLs";
    // The library as built: libtlxreaderstd.so -> libtlxreaderstd.so.4 -> libtlxreaderstd.so.4.6.12.
    for (const char* file : {"libtlxreaderstd.so", "libtlxreaderstd.so.4", "libtlxreaderstd.so.4.6.12"})
        fs::copy(fs::path(ABOUT_LIBRARY_DIR) / file, dlls / file, fs::copy_options::copy_symlinks);
    ASSERT_TRUE(fs::is_symlink(dlls / "libtlxreaderstd.so"));
    // A file without a version in its name, and a link whose real file is elsewhere.
    fs::copy_file(fs::path(ABOUT_LIBRARY_DIR) / "libtlxreaderstd.so.4.6.12", dlls / "libtlxcspgui.so");
    fs::create_symlink(fs::path(ABOUT_LIBRARY_DIR) / "libtlxreaderstd.so", dlls / "libtlxcardbmod.so");

    // A library of the process found by the system's library search, versioned by its real name.
    const fs::path system = LoadedLibrary("libwx_baseu-3.2.so");
    ASSERT_FALSE(system.empty());
    const std::string systemName = system.filename().string();
    const std::string systemReal = fs::canonical(system).filename().string();
    const wxString systemEntry = systemName + " V." + systemReal.substr(systemReal.find(".so.") + 4);

    struct Case {
        std::vector<wxString> names;
        std::vector<wxString> entries;
    };
    const Case cases[] = {
        {{}, {}},
        {{"libtlxreaderstd.so"}, {"libtlxreaderstd.so V.4.6.12"}},
        {{"libtlxcardamod.so"}, {}},
        {{"libtlxcspgui.so"}, {"libtlxcspgui.so V."}},
        {{"libtlxcardbmod.so"}, {"libtlxcardbmod.so V.4.6.12"}},
        {{systemName}, {systemEntry}},
        // Without the token object the token module has nobody to answer for it.
        {{kTokenModule}, {}},
        {DlgAbout::ModuleFileNames(),
         {"libtlxcspgui.so V.", "libtlxcardbmod.so V.4.6.12", "libtlxreaderstd.so V.4.6.12"}},
    };
    DlgAbout dialog(nullptr);
    EXPECT_EQ(Entries(&dialog), cases[std::size(cases) - 1].entries) << "as the box opens";
    for (const Case& c : cases) {
        dialog.FillModuleList(c.names);
        EXPECT_EQ(Entries(&dialog), c.entries) << (c.names.empty() ? wxString("(none)") : c.names[0]);
    }
}

// Runs in its own test entry, whose LD_LIBRARY_PATH names the folder of the versioned library
// (which marks the environment when it is loaded).
TEST_F(AboutTest, LibrarySearchLooksAtFilesWithoutLoadingThem)
{
    const char* searched = getenv("TAVRO_TEST_ABOUT_SEARCH");
    if (!searched)
        GTEST_SKIP() << "runs only in its own test entry, with LD_LIBRARY_PATH set";
    ASSERT_EQ(getenv("TAVRO_ABOUT_LIBRARY_LOADED"), nullptr);
    install = std::make_unique<InstallDir>("");
    // The installation's copy, of another version, comes after the library search.
    const fs::path dlls = install->Path() / "DLLs";
    fs::copy_file(fs::path(searched) / "libtlxreaderstd.so.4.6.12", dlls / "libtlxreaderstd.so.9.9");
    fs::create_symlink("libtlxreaderstd.so.9.9", dlls / "libtlxreaderstd.so");

    DlgAbout dialog(nullptr);
    EXPECT_EQ(Entries(&dialog), std::vector<wxString>{"libtlxreaderstd.so V.4.6.12"});
    EXPECT_EQ(getenv("TAVRO_ABOUT_LIBRARY_LOADED"), nullptr) << "the box ran the library's initialiser";
    EXPECT_TRUE(LoadedLibrary("libtlxreaderstd.so").empty()) << "the library stays loaded";
}

class AboutTokenTest : public TokenWindowTest {
protected:
    // The About button: the box shows, its list is read, Close ends it.
    std::vector<wxString> ShownEntries()
    {
        std::vector<wxString> entries;
        Dialogs().ExpectModalRun<DlgAbout>(kTitle, [&](DlgAbout* shown) {
            entries = Entries(shown);
            Press(shown, "ID_BUTTON5");
        });
        Click("ID_BUTTON2");
        Dialogs().VerifyAllShown();
        return entries;
    }

    // The entry of the token module as the module itself reports its version (asked while the
    // window holds it initialised).
    wxString TokenEntry()
    {
        CK_INFO info{};
        EXPECT_EQ(Module().Functions()->C_GetInfo(&info), CKR_OK);
        return EntryOf(info);
    }

    // The same, asked of the module before anything initialised it; the module is left as it was.
    wxString TokenEntryBeforeAnyCard()
    {
        CK_FUNCTION_LIST_PTR p11 = Module().Functions();
        EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        CK_INFO info{};
        EXPECT_EQ(p11->C_GetInfo(&info), CKR_OK);
        EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
        Module().ClearJournal();
        return EntryOf(info);
    }

    static wxString EntryOf(const CK_INFO& info)
    {
        return wxString::Format("%s V.%u.%u", kTokenModule, unsigned(info.libraryVersion.major),
                                unsigned(info.libraryVersion.minor));
    }
};

TEST_F(AboutTokenTest, TokenModuleListedFromItsOwnInfoOnceConnected)
{
    // By exported name, and through the function list of a module exporting only that.
    for (const char* variant : {TLXTEST_MODULE, TLXTEST_FL_MODULE}) {
        SCOPED_TRACE(variant);
        Connect(variant);
        const std::vector<wxString> expected = {TokenEntry()};
        EXPECT_EQ(ShownEntries(), expected);
        DlgAbout dialog(&Manager());
        const ModuleVersionInfo info = dialog.ReadModuleVersionInfo(kTokenModule);
        EXPECT_EQ(info.description, wxString("Implementation of PKCS11")) << "blanks trimmed";
        EXPECT_EQ(Entries(&dialog), expected);
        CloseFrame();
        module.reset();
        install.reset();
        store.reset();
    }
}

// The version a user needs for support is there whether or not a card is: a module no card has
// initialised is initialised for the question and finalised again; the module of a connected card
// is only asked, and its session outlives the box.
TEST_F(AboutTokenTest, TokenModuleListedWithOrWithoutACard)
{
    const std::vector<std::string> askedOnly = {"C_GetInfo"};
    const std::vector<std::string> initialisedForTheQuestion = {"C_Initialize", "C_GetInfo", "C_Finalize"};
    struct Step {
        const char* state;
        std::function<void()> reach;
        bool connected;
    };
    const Step steps[] = {
        {"no reader", [] {}, false},
        {"a reader without card", [this] { PostReader(kReader, false); }, false},
        {"card connected", [this] { InsertCard(); }, true},
        {"card removed", [this] {
             PostCardRemoval();
             PumpPending();
         },
         false},
    };
    Open();
    const std::vector<wxString> expected = {TokenEntryBeforeAnyCard()};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.state);
        step.reach();
        Module().ClearJournal();
        EXPECT_EQ(ShownEntries(), expected);
        EXPECT_EQ(CallSequence(), step.connected ? askedOnly : initialisedForTheQuestion);
        CK_INFO info{};
        if (step.connected) {
            EXPECT_TRUE(Manager().connected);
            CK_SESSION_INFO session{};
            EXPECT_EQ(Module().Functions()->C_GetSessionInfo(Manager().session, &session), CKR_OK)
                << "the box ended the window's session";
            EXPECT_EQ(Module().Functions()->C_GetInfo(&info), CKR_OK);
        } else {
            EXPECT_EQ(Module().Functions()->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED)
                << "the box left the module initialised";
        }
    }
}

} // namespace
