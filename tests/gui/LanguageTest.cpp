// The interface language: chosen from the middleware's configuration file, with the program's
// catalog found in the installation's locales folder.
#include "CaptionedFields.h"
#include "EveryDialog.h"
#include "GuiTest.h"
#include "InstallDir.h"
#include "MnemonicKeys.h"
#include "TestPaths.h"

#include "app/Language.h"
#include "platform/ToolkitFunction.h"
#include "token/KeyrionManagerMain.h"
#include "ui/Mnemonics.h"
#include "ui/SpecificDataPage.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The staged catalogs are only copied from; each test changes the copies in its own installation.
const fs::path kCatalogs = fs::path(TAVRO_STAGE_DIR) / "locales";

struct LanguageCase {
    const char* code; // nullptr: English
    const char* catalog;
    const char* folder;
};
const LanguageCase kEveryLanguage[] = {{nullptr, nullptr, nullptr}, {"FRA", "fr", "fr"},    {"RUM", "ro", "ro"},
                                       {"ITA", "it", "it"},          {"RUS", "ru", "ru"},    {"PTB", "pt_BR", "pt_BR"},
                                       {"PTG", "pt", "pt"},          {"POL", "pl", "pl"},    {"ESP", "es", "es"}};

// The text of `scope` that reads `english` in the interface language.
wxStaticText* CaptionReading(wxWindow& scope, const char* english)
{
    for (wxWindow* child : scope.GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->GetLabelText() == wxGetTranslation(english))
            return text;
        if (wxStaticText* below = CaptionReading(*child, english))
            return below;
    }
    return nullptr;
}

const CaptionedScope& CaptionsOf(const DialogOfTheProgram& dialog)
{
    const std::vector<CaptionedScope>& dialogs = CaptionedDialogs();
    const auto found = std::find_if(dialogs.begin(), dialogs.end(),
                                    [&](const CaptionedScope& d) { return d.scope == std::string(dialog.name); });
    EXPECT_NE(found, dialogs.end()) << "no captions stated for the " << dialog.name << " dialog";
    static const CaptionedScope none{"", {}};
    return found == dialogs.end() ? none : *found;
}

// The text the desktop shows on a button: its label widget's, whoever set it (the program, or the
// toolkit for its own standard buttons).
wxString TextShownOn(wxWindow& button)
{
    struct List {
        void* data;
        List* next;
        List* previous;
    };
    static const auto labelType = ToolkitFunction<unsigned long (*)()>("gtk_label_get_type");
    static const auto containerType = ToolkitFunction<unsigned long (*)()>("gtk_container_get_type");
    static const auto isA = ToolkitFunction<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    static const auto children = ToolkitFunction<List* (*)(void*)>("gtk_container_get_children");
    static const auto freeList = ToolkitFunction<void (*)(List*)>("g_list_free");
    static const auto text = ToolkitFunction<const char* (*)(void*)>("gtk_label_get_text");
    const std::function<wxString(void*)> find = [&](void* widget) -> wxString {
        if (isA(widget, labelType()))
            return wxString::FromUTF8(text(widget));
        if (!isA(widget, containerType()))
            return {};
        List* list = children(widget);
        wxString found;
        for (List* item = list; item && found.empty(); item = item->next)
            found = find(item->data);
        freeList(list);
        return found;
    };
    return find(button.GetHandle());
}

// What the toolkit's own buttons say for OK, Cancel and Close: those of its password box, and its
// standard Close button.
std::map<int, wxString> ToolkitWords(wxWindow& parent)
{
    wxPasswordEntryDialog box(&parent, "?", "?");
    wxButton close(&box, wxID_CLOSE);
    return {{wxID_OK, TextShownOn(*box.FindWindow(wxID_OK))},
            {wxID_CANCEL, TextShownOn(*box.FindWindow(wxID_CANCEL))},
            {wxID_CLOSE, TextShownOn(close)}};
}

// The names of the buttons that stand in one row with `last` (the row the dialog ends with), left
// to right; and of the other buttons, which must stand above it.
std::pair<std::vector<std::string>, std::vector<std::string>> ButtonRows(wxWindow& dialog, wxWindow& last)
{
    std::vector<wxWindow*> row;
    std::vector<std::string> above;
    const wxRect lastPlace = last.GetScreenRect();
    const std::function<void(wxWindow&)> collect = [&](wxWindow& parent) {
        for (wxWindow* child : parent.GetChildren()) {
            if (dynamic_cast<wxButton*>(child) && child->IsShown()) {
                const wxRect place = child->GetScreenRect();
                if (place.GetTop() < lastPlace.GetBottom() && lastPlace.GetTop() < place.GetBottom())
                    row.push_back(child);
                else if (place.GetBottom() > lastPlace.GetTop())
                    above.push_back(child->GetName().utf8_string() + " stands below the buttons' row");
            }
            collect(*child);
        }
    };
    collect(dialog);
    std::sort(row.begin(), row.end(), [](wxWindow* a, wxWindow* b) { return a->GetScreenPosition().x < b->GetScreenPosition().x; });
    std::vector<std::string> names;
    for (wxWindow* button : row)
        names.push_back(button->GetName().utf8_string());
    return {names, above};
}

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

    // The configuration and catalog of one of the interface languages.
    void UseLanguage(const LanguageCase& language)
    {
        if (!language.code) {
            Configure(std::nullopt);
            return;
        }
        Configure(std::string(language.code));
        InstallCatalog(language.catalog, language.folder);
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

// The system's language for as long as it lives (the locale variables the toolkit reads).
class SystemLanguage {
public:
    explicit SystemLanguage(const char* locale)
    {
        if (const char* before = std::getenv("LC_ALL"))
            previous = before;
        setenv("LC_ALL", locale, 1);
    }
    ~SystemLanguage()
    {
        if (previous)
            setenv("LC_ALL", previous->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
    SystemLanguage(const SystemLanguage&) = delete;
    SystemLanguage& operator=(const SystemLanguage&) = delete;

private:
    std::optional<std::string> previous;
};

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
    // The system speaks French: English here is the configuration's, never the system's.
    const SystemLanguage french("fr_FR.UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.code);
        InstallCatalog(c.catalog, c.folder);
        OpenFrame();
        if (c.language == wxLANGUAGE_UNKNOWN) {
            EXPECT_EQ(frame->Locale(), nullptr);
            EXPECT_EQ(Tabs(), kEnglishTabs);
        } else {
            ASSERT_NE(frame->Locale(), nullptr);
            EXPECT_EQ(frame->Locale()->GetLanguage(), c.language);
            const std::vector<wxString> tabs = Tabs();
            ASSERT_EQ(tabs.size(), 4u);
            for (size_t i = 0; i < tabs.size(); ++i) {
                EXPECT_NE(tabs[i], kEnglishTabs[i]) << "not translated";
                EXPECT_EQ(tabs[i], wxGetTranslation(kEnglishTabs[i]));
            }
        }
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
    const SystemLanguage french("fr_FR.UTF-8");
    Configure(std::nullopt, false);
    // Under the general folder only: the French folder of its own is not searched.
    InstallCatalog("fr", "fr_FR");
    OpenFrame();
    ASSERT_NE(frame->Locale(), nullptr);
    EXPECT_TRUE(frame->Locale()->GetCanonicalName().StartsWith("fr")) << frame->Locale()->GetCanonicalName();
    EXPECT_NE(Tabs()[0], "Information");
    CloseFrame();
}

TEST_F(LanguageTest, PageRulesFollowTheTranslatedTitles)
{
    Configure(std::string("FRA"));
    InstallCatalog("fr", "fr");
    OpenFrame();
    frame->Manager()->cardPresent = true;
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    struct Case {
        size_t page;
        const char* defaultItem;
    };
    const Case cases[] = {{1, "ID_BUTTON7"}, {2, "ID_BUTTON9"}, {3, "ID_CHOICE1"}, {0, "ID_BUTTON2"}};
    for (const Case& c : cases) {
        notebook->SetSelection(c.page);
        PumpPending();
        ASSERT_NE(frame->GetDefaultItem(), nullptr) << c.page;
        EXPECT_EQ(frame->GetDefaultItem()->GetName(), c.defaultItem) << c.page;
    }
    EXPECT_EQ(SpecificDataPage::Title(), wxString::FromUTF8("Dados Espec\xC3\xAD" "ficos"));
}

// Alt and a letter reach one control only: on each page and in each dialog every button and field
// caption has a mnemonic of its own, in every language; and every caption listed for it has one.
TEST_F(LanguageTest, MnemonicsAreOwnedByOneControlOnEachPageAndDialog)
{
    const auto expectOwnMnemonics = [](wxWindow& scope, const wxString& where) {
        std::set<wxString> seen;
        const std::vector<wxControl*> controls = MnemonicControls(scope);
        EXPECT_FALSE(controls.empty()) << where;
        for (wxControl* control : controls) {
            const wxString mnemonic = MnemonicOf(control->GetLabel());
            EXPECT_FALSE(mnemonic.empty()) << where << ": " << control->GetLabel();
            EXPECT_TRUE(seen.insert(mnemonic).second) << where << ": " << control->GetLabelText() << " repeats "
                                                      << mnemonic;
        }
    };
    // The captions as listed, whatever the program itself counts as one.
    const auto expectCaptionsWithMnemonics = [](wxWindow& scope, const CaptionedScope& captioned) {
        for (const CaptionedField& f : captioned.fields) {
            const wxStaticText* caption = CaptionReading(scope, f.caption);
            ASSERT_NE(caption, nullptr) << captioned.scope << ": no caption reads " << wxGetTranslation(f.caption);
            EXPECT_FALSE(MnemonicOf(caption->GetLabel()).empty()) << captioned.scope << ": " << caption->GetLabel();
        }
    };
    for (const LanguageCase& c : kEveryLanguage) {
        SCOPED_TRACE(c.code ? c.code : "English");
        UseLanguage(c);
        OpenFrame(true);
        if (c.code) {
            EXPECT_NE(Tabs()[1], "Change Password") << "the catalog is in use";
        }
        auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
        for (size_t i = 0; i < notebook->GetPageCount(); ++i)
            expectOwnMnemonics(*notebook->GetPage(i), notebook->GetPageText(i));
        for (const CaptionedScope& page : CaptionedPages())
            expectCaptionsWithMnemonics(*Control<wxWindow>(page.scope), page);
        for (const DialogOfTheProgram& d : EveryDialog()) {
            const std::unique_ptr<wxDialog> dialog = d.make(*frame);
            expectOwnMnemonics(*dialog, d.name);
            expectCaptionsWithMnemonics(*dialog, CaptionsOf(d));
        }
        CloseFrame();
    }
}

// Alt and a caption's mnemonic, pressed for real, put the cursor into the caption's own field, on
// every page and in every dialog, in every language; a screen reader hears the field labelled by
// that caption.
TEST_F(LanguageTest, CaptionMnemonicKeysLeadToTheirOwnFields)
{
    const auto captionsIn = [](wxWindow& scope, const CaptionedScope& captioned) {
        std::vector<CaptionOf> captions;
        for (const CaptionedField& f : captioned.fields) {
            wxStaticText* caption = CaptionReading(scope, f.caption);
            wxWindow* field = wxWindow::FindWindowByName(f.field, &scope);
            EXPECT_NE(caption, nullptr) << captioned.scope << ": no caption reads " << wxGetTranslation(f.caption);
            EXPECT_NE(field, nullptr) << captioned.scope << ": no " << f.field;
            if (caption && field)
                captions.push_back({caption, field});
        }
        return captions;
    };
    for (const LanguageCase& c : kEveryLanguage) {
        SCOPED_TRACE(c.code ? c.code : "English");
        UseLanguage(c);
        OpenFrame(true);
        auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
        for (const CaptionedScope& page : CaptionedPages()) {
            SCOPED_TRACE(page.scope);
            wxWindow* panel = Control<wxWindow>(page.scope);
            notebook->SetSelection(size_t(notebook->FindPage(panel)));
            PumpPending();
            ExpectMnemonicsLeadToTheirFields(*frame, *notebook, captionsIn(*panel, page));
        }
        for (const DialogOfTheProgram& d : EveryDialog()) {
            SCOPED_TRACE(d.name);
            const std::unique_ptr<wxDialog> dialog = d.make(*frame);
            dialog->Show();
            PumpPending();
            ExpectMnemonicsLeadToTheirFields(*dialog, *wxWindow::FindWindowByName(d.escapeButton, dialog.get()),
                                             captionsIn(*dialog, CaptionsOf(d)));
            dialog->Hide();
        }
        CloseFrame();
    }
}

// Every dialog ends with one row of buttons in the desktop's order: the affirmative button last,
// the one Escape presses just before it, any other further left; where a button does one of the
// standard acts (OK, Cancel, Close), it says what the toolkit's own buttons say, in every language.
TEST_F(LanguageTest, DialogButtonsStandInTheDesktopsOrderWithItsWords)
{
    for (const LanguageCase& c : kEveryLanguage) {
        SCOPED_TRACE(c.code ? c.code : "English");
        UseLanguage(c);
        OpenFrame();
        const std::map<int, wxString> toolkit = ToolkitWords(*frame);
        for (const DialogOfTheProgram& d : EveryDialog()) {
            SCOPED_TRACE(d.name);
            const std::unique_ptr<wxDialog> dialog = d.make(*frame);
            dialog->Show();
            PumpPending();
            wxWindow* affirmative = wxWindow::FindWindowByName(d.affirmativeButton, dialog.get());
            wxWindow* escape = wxWindow::FindWindowByName(d.escapeButton, dialog.get());
            ASSERT_TRUE(affirmative && escape);
            const auto [row, misplaced] = ButtonRows(*dialog, *affirmative);
            ASSERT_FALSE(row.empty());
            EXPECT_EQ(row.back(), d.affirmativeButton);
            if (escape != affirmative) {
                ASSERT_GE(row.size(), 2u);
                EXPECT_EQ(row[row.size() - 2], d.escapeButton);
            }
            EXPECT_EQ(misplaced, std::vector<std::string>{});
            for (const auto& [button, act] : {std::pair{affirmative, d.affirmativeAct}, std::pair{escape, d.escapeAct}}) {
                if (act != wxID_NONE) {
                    EXPECT_EQ(TextShownOn(*button).utf8_string(), toolkit.at(act).utf8_string()) << button->GetName();
                }
            }
            dialog->Hide();
        }
        CloseFrame();
    }
}

// Reset Token's confirmation, the program's most destructive question, asks in the interface
// language, as a warning.
TEST_F(LanguageTest, ResetConfirmationIsAWarningInTheInterfaceLanguage)
{
    for (const LanguageCase& c : kEveryLanguage) {
        SCOPED_TRACE(c.code ? c.code : "English");
        UseLanguage(c);
        OpenFrame(true);
        const wxString question = wxGetTranslation("Are you sure?");
        if (c.code) {
            EXPECT_NE(question, "Are you sure?") << "left in English";
        }
        Type("ID_TEXTCTRL6", "12345678");
        Type("ID_TEXTCTRL7", "Label");
        Dialogs().ExpectMessage(question, wxGetTranslation("Tavro Manager - Warning"), wxICON_WARNING, wxID_CANCEL);
        Click("ID_BUTTON4");
        Dialogs().VerifyAllShown();
        CloseFrame();
    }
}

} // namespace
