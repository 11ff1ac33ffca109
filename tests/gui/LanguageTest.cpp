// The interface language: chosen from the middleware's configuration file, with the program's
// catalog found in the installation's locales folder.
#include "EveryDialog.h"
#include "GuiTest.h"
#include "InstallDir.h"
#include "TestPaths.h"

#include "app/Language.h"
#include "token/KeyrionManagerMain.h"
#include "ui/Mnemonics.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/notebook.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The staged catalogs are only copied from; each test changes the copies in its own installation.
const fs::path kCatalogs = fs::path(TAVRO_STAGE_DIR) / "locales";

// Gives each test an installation folder of its own and points the configuration variable at a
// file in it. The variable belongs to the whole process, so its former value is put back
// afterwards. A test has to call Configure and InstallCatalog before OpenFrame, since the language
// is settled when the window opens.
class LanguageTest : public GuiTest {
protected:
    void SetUp() override
    {
        install = std::make_unique<InstallDir>(TLXTEST_MODULE);
        // Kept as a string of its own, because the setenv in Configure replaces the value getenv
        // points at.
        previous = std::getenv(kMiddlewareConfigVariable);
    }

    // The base class finishes first, while the configuration and the catalogs still exist; the
    // installation folder goes last.
    void TearDown() override
    {
        GuiTest::TearDown();
        setenv(kMiddlewareConfigVariable, previous.c_str(), 1);
        install.reset();
    }

    // The configuration file: `language` nullopt for a file without the key; no file at all with
    // `present` false.
    void Configure(std::optional<std::string> language, bool present = true)
    {
        const fs::path file = install->Path() / "middleware.conf";
        // A file left by an earlier case of the same test must not survive into one without a
        // file; removing an absent file is no error.
        fs::remove(file);
        if (present) {
            std::ofstream out(file);
            out << "[Configuration]\n";
            if (language)
                out << "Language=" << *language << "\n";
        }
        // Set even when no file was written: the variable then names a missing file, and the
        // configuration from before the test stays out of play.
        setenv(kMiddlewareConfigVariable, file.c_str(), 1);
    }

    // Puts the built catalog of `catalogFolder` into the installation's locales/`folder`.
    void InstallCatalog(const std::string& catalogFolder, const std::string& folder)
    {
        // Creates the whole chain, so a nested `folder` such as "fr/fr" works, and a folder that
        // already exists is accepted.
        fs::create_directories(install->Path() / "locales" / folder);
        // Cases of one test share the installation and may install the same catalog again; without
        // overwrite_existing the second copy would throw.
        fs::copy_file(kCatalogs / catalogFolder / "Verirodoruduz.mo",
                      install->Path() / "locales" / folder / "Verirodoruduz.mo", fs::copy_options::overwrite_existing);
    }

    // The titles as the open window shows them, in page order, so that an index here matches one
    // in kEnglishTabs.
    std::vector<wxString> Tabs()
    {
        auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
        std::vector<wxString> titles;
        for (size_t i = 0; i < notebook->GetPageCount(); ++i)
            titles.push_back(notebook->GetPageText(i));
        return titles;
    }

    std::unique_ptr<InstallDir> install;
    std::string previous;
};

// In page order. These texts are also the keys by which the translations are looked up.
const std::vector<wxString> kEnglishTabs = {"Information", "Change Password", "Unlock Password", "Content"};

// The code is compared exactly: "FRA" gives French, while "fra" and "FRA " give no locale at all.
// The cases run in one installation and catalogs pile up in it, so the French catalog is there for
// each rejected code, and English texts can't be put down to a missing catalog.
TEST_F(LanguageTest, CodesChooseTheLanguageExactlyAsWritten)
{
    struct Case {
        const char* name;
        std::optional<std::string> code;
        const char* catalog;     // built catalog folder
        const char* folder;      // where the installation holds it
        int language;            // wxLANGUAGE_UNKNOWN: English without a locale
    };
    const Case cases[] = {
        {"French in fr", std::string("FRA"), "fr", "fr", wxLANGUAGE_FRENCH},
        {"Spanish in es", std::string("ESP"), "es", "es", wxLANGUAGE_SPANISH},
        {"Polish through the general folder", std::string("POL"), "pl", "pl", wxLANGUAGE_POLISH},
        {"Brazilian Portuguese under its canonical name", std::string("PTB"), "pt_BR", "pt_BR",
         wxLANGUAGE_PORTUGUESE_BRAZILIAN},
        {"lower-case code", std::string("fra"), "fr", "fr", wxLANGUAGE_UNKNOWN},
        {"code with a trailing blank", std::string("FRA "), "fr", "fr", wxLANGUAGE_UNKNOWN},
        {"unknown code", std::string("XYZ"), "fr", "fr", wxLANGUAGE_UNKNOWN},
        {"no Language key", std::nullopt, "fr", "fr", wxLANGUAGE_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.code);
        InstallCatalog(c.catalog, c.folder);
        OpenFrame();
        if (c.language == wxLANGUAGE_UNKNOWN) {
            EXPECT_EQ(frame->Locale(), nullptr);
            EXPECT_EQ(Tabs(), kEnglishTabs);
        } else {
            // A failed ASSERT leaves the test here, before the next line would use a null locale.
            ASSERT_NE(frame->Locale(), nullptr);
            EXPECT_EQ(frame->Locale()->GetLanguage(), c.language);
            const std::vector<wxString> tabs = Tabs();
            // The loop indexes kEnglishTabs by the same positions, so the count has to be settled
            // first.
            ASSERT_EQ(tabs.size(), 4u);
            for (size_t i = 0; i < tabs.size(); ++i) {
                // wxGetTranslation returns its argument when it finds no translation, so the
                // equality below would also hold for a window left in English. This check rules
                // that out.
                EXPECT_NE(tabs[i], kEnglishTabs[i]) << "not translated";
                EXPECT_EQ(tabs[i], wxGetTranslation(kEnglishTabs[i]));
            }
        }
        // Each case needs a new window, because the language is chosen on opening. Closing it must
        // also take its locale away, or the next case would start out translated.
        CloseFrame();
        EXPECT_EQ(wxGetTranslation("Information"), "Information") << "the locale went with the window";
    }
}

// With every catalog in its folder, as the installation holds them, each code shows the window in
// its own language; the About button never takes the name of the page it is on.
TEST_F(LanguageTest, EachCodeShowsTheWindowInItsLanguage)
{
    // All catalogs lie side by side, so a code that picked a neighbour's catalog would show. PTG
    // and PTB share the first title "Informações" and differ in the second: "Alterar
    // palavra-passe" against "Alterar senha".
    for (const char* folder : {"fr", "es", "pt_BR", "pt", "it", "ro", "pl", "ru"})
        InstallCatalog(folder, folder);
    struct Case {
        const char* code;
        int language;
        std::vector<const char*> tabs;
        const char* about;
    };
    const Case cases[] = {
        {"POL", wxLANGUAGE_POLISH, {"Informacje", "Zmiana hasła", "Odblokowanie hasła", "Zawartość"}, "O programie"},
        {"PTB", wxLANGUAGE_PORTUGUESE_BRAZILIAN, {"Informações", "Alterar senha", "Desbloquear senha", "Conteúdo"},
         "Sobre"},
        {"RUM", wxLANGUAGE_ROMANIAN, {"Informații", "Schimbare parolă", "Deblocare parolă", "Conținut"}, "Despre"},
        {"FRA", wxLANGUAGE_FRENCH,
         {"Informations", "Modifier le mot de passe", "Débloquer le mot de passe", "Contenu"}, "À propos"},
        {"ITA", wxLANGUAGE_ITALIAN, {"Informazioni", "Modifica password", "Sblocca password", "Contenuto"},
         "Informazioni sul programma"},
        {"ESP", wxLANGUAGE_SPANISH, {"Información", "Cambiar contraseña", "Desbloquear contraseña", "Contenido"},
         "Acerca de"},
        {"RUS", wxLANGUAGE_RUSSIAN, {"Информация", "Смена пароля", "Разблокировка пароля", "Содержимое"},
         "О программе"},
        {"PTG", wxLANGUAGE_PORTUGUESE,
         {"Informações", "Alterar palavra-passe", "Desbloquear palavra-passe", "Conteúdo"}, "Acerca de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Configure(std::string(c.code));
        OpenFrame();
        ASSERT_NE(frame->Locale(), nullptr);
        EXPECT_EQ(frame->Locale()->GetLanguage(), c.language);
        // Converted to UTF-8 to be compared with the literals above as plain strings.
        std::vector<std::string> tabs;
        for (const wxString& tab : Tabs())
            tabs.push_back(tab.utf8_string());
        EXPECT_EQ(tabs, std::vector<std::string>(c.tabs.begin(), c.tabs.end()));
        // GetLabelText leaves out the mnemonic marker, which the expected names don't carry.
        const std::string about = Control<wxButton>("ID_BUTTON2")->GetLabelText().utf8_string();
        EXPECT_EQ(about, c.about);
        // Italian comes closest: the page is "Informazioni" and the button "Informazioni sul
        // programma".
        EXPECT_NE(about, tabs.at(0)) << "the About button has the name of its page";
        CloseFrame();
    }
}

// French looks in locales/fr as well as in locales, so a catalog in locales/fr/fr is found. Polish
// looks only from locales, where pl/pl is one level too deep.
TEST_F(LanguageTest, LanguagesWithAFolderOfTheirOwnAreSearchedThereToo)
{
    struct Case {
        const char* name;
        const char* code;
        const char* catalog;
        const char* folder;
        bool translated;
    };
    // A catalog one level deeper than usual is found only under the language's own folder.
    const Case cases[] = {
        {"French has its own folder", "FRA", "fr", "fr/fr", true},
        {"Polish has none", "POL", "pl", "pl/pl", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(std::string(c.code));
        InstallCatalog(c.catalog, c.folder);
        OpenFrame();
        // The locale is expected in both cases: a catalog that isn't found leaves the texts in
        // English but doesn't undo the choice of language.
        ASSERT_NE(frame->Locale(), nullptr);
        EXPECT_EQ(Tabs()[0] != "Information", c.translated);
        CloseFrame();
    }
}

// No catalog is installed here. The code alone decides the locale, and each text falls back to its
// English key.
TEST_F(LanguageTest, MissingCatalogKeepsEnglishTextsUnderTheLocale)
{
    Configure(std::string("ITA"));
    OpenFrame();
    ASSERT_NE(frame->Locale(), nullptr);
    EXPECT_EQ(frame->Locale()->GetLanguage(), wxLANGUAGE_ITALIAN);
    EXPECT_EQ(Tabs(), kEnglishTabs);
}

TEST_F(LanguageTest, WithoutConfigurationTheSystemsLanguageIsUsed)
{
    const char* previousAll = std::getenv("LC_ALL");
    // Copied before setenv changes the variable. The null test on previousAll stays the mark of a
    // variable that wasn't set, since `saved` is empty for an unset variable and for an empty one.
    const std::string saved = previousAll ? previousAll : "";
    // LC_ALL takes precedence over LANG and the single LC_ variables, so the result doesn't depend
    // on the desktop running the test.
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    Configure(std::nullopt, false);
    // Under the general folder only: the French folder of its own is not searched.
    InstallCatalog("fr", "fr_FR");
    OpenFrame();
    ASSERT_NE(frame->Locale(), nullptr);
    // Only the language part is compared, so both "fr" and "fr_FR" pass.
    EXPECT_TRUE(frame->Locale()->GetCanonicalName().StartsWith("fr")) << frame->Locale()->GetCanonicalName();
    EXPECT_NE(Tabs()[0], "Information");
    CloseFrame();
    // A variable that was absent is removed again, not left behind as an empty one.
    if (previousAll)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST_F(LanguageTest, PageRulesFollowTheTranslatedTitles)
{
    Configure(std::string("FRA"));
    InstallCatalog("fr", "fr");
    OpenFrame();
    // Set directly on the manager, without inserting a card, so that the pages follow their rules
    // for a present card.
    frame->Manager()->cardPresent = true;
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    struct Case {
        size_t page;
        const char* defaultItem;
    };
    // Page 0 comes last and is reached from page 3, so that selecting it is a real change of page.
    // The expected controls are the same as they would be under English titles.
    const Case cases[] = {{1, "ID_BUTTON7"}, {2, "ID_BUTTON9"}, {3, "ID_CHOICE1"}, {0, "ID_BUTTON2"}};
    for (const Case& c : cases) {
        notebook->SetSelection(c.page);
        // The default item is read only after the events of the page change have been handled.
        PumpPending();
        ASSERT_NE(frame->GetDefaultItem(), nullptr) << c.page;
        EXPECT_EQ(frame->GetDefaultItem()->GetName(), c.defaultItem) << c.page;
    }
    // This title isn't translated, even under French. The literal is split after \xAD because the
    // "f" that follows would otherwise be read as a further hexadecimal digit.
    EXPECT_EQ(MainFrame::SpecificDataTitle(), wxString::FromUTF8("Dados Espec\xC3\xAD" "ficos"));
}

// Alt and a letter reach one control only: on each page and in each dialog every button and field
// caption has a mnemonic of its own, in every language.
TEST_F(LanguageTest, MnemonicsAreOwnedByOneControlOnEachPageAndDialog)
{
    struct Case {
        const char* code; // nullptr: English
        const char* catalog;
        const char* folder;
    };
    const Case cases[] = {{nullptr, nullptr, nullptr}, {"FRA", "fr", "fr"},    {"RUM", "ro", "ro"},
                          {"ITA", "it", "it"},          {"RUS", "ru", "ru"},    {"PTB", "pt_BR", "pt_BR"},
                          {"PTG", "pt", "pt"},          {"POL", "pl", "pl"},    {"ESP", "es", "es"}};
    // `seen` starts empty for each page or dialog, so a letter may return on another page but not
    // within one. The check for an empty list keeps a scope where no controls were found from
    // passing unnoticed.
    const auto expectOwnMnemonics = [](wxWindow& scope, const wxString& where) {
        std::set<wxString> seen;
        const std::vector<wxControl*> controls = MnemonicControls(scope);
        EXPECT_FALSE(controls.empty()) << where;
        for (wxControl* control : controls) {
            // Taken from GetLabel, which keeps the mnemonic marker that GetLabelText strips.
            const wxString mnemonic = MnemonicOf(control->GetLabel());
            EXPECT_FALSE(mnemonic.empty()) << where << ": " << control->GetLabel();
            EXPECT_TRUE(seen.insert(mnemonic).second) << where << ": " << control->GetLabelText() << " repeats "
                                                      << mnemonic;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code ? c.code : "English");
        if (c.code) {
            Configure(std::string(c.code));
            InstallCatalog(c.catalog, c.folder);
        } else {
            Configure(std::nullopt);
        }
        // Opens the administrator's window, so that its additional pages are checked too.
        OpenFrame(true);
        if (c.code) {
            // Without this, a catalog that failed to load would let the English mnemonics pass in
            // place of the translated ones.
            EXPECT_NE(Tabs()[1], "Change Password") << "the catalog is in use";
        }
        auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
        for (size_t i = 0; i < notebook->GetPageCount(); ++i)
            expectOwnMnemonics(*notebook->GetPage(i), notebook->GetPageText(i));
        for (const DialogOfTheProgram& d : EveryDialog())
            expectOwnMnemonics(*d.make(*frame), d.name);
        CloseFrame();
    }
}

} // namespace
