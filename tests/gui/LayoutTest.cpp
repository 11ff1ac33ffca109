// Every language fits: in English and in each of the eight translations, every page of the
// administrator's window and every dialog keeps its controls inside the window, side by side
// without overlapping, each text shown whole and every tab without scrolling. Screenshots of the
// password pages are left in the build's screenshots folder for a person to look at.
#include "ContentTest.h"
#include "Pump.h"

#include "app/Language.h"
#include "platform/NotebookTabs.h"
#include "ui/CertInfoDialog.h"
#include "ui/CertRequestDlg.h"
#include "ui/DlgAbout.h"
#include "ui/ImportCertDlg.h"
#include "ui/KeypairGenerationDlg.h"
#include "ui/ViewPubKeyInfoDlg.h"
#include "ui/ObjectTree.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/utils.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/translation.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavro::test::Bytes;

struct Language {
    const char* name;
    const char* code;  // nullptr: English, no Language key
};

const Language kLanguages[] = {
    {"English", nullptr}, {"French", "FRA"}, {"Spanish", "ESP"}, {"European Portuguese", "PTG"},
    {"Brazilian Portuguese", "PTB"}, {"Italian", "ITA"}, {"Romanian", "RUM"}, {"Polish", "POL"},
    {"Russian", "RUS"},
};

std::string Describe(wxWindow* window)
{
    const wxRect r = window->GetRect();
    const wxString label = window->GetLabel().Left(40);
    return wxString::Format("%s [%s] at %d,%d %dx%d", window->GetName(), label, r.x, r.y, r.width, r.height)
        .utf8_string();
}

// Controls that show a text of their own, which must fit the room they were given.
bool ShowsText(wxWindow* window)
{
    if (dynamic_cast<wxBitmapButton*>(window))
        return false;
    return dynamic_cast<wxStaticText*>(window) || dynamic_cast<wxButton*>(window) ||
           dynamic_cast<wxCheckBox*>(window) || dynamic_cast<wxRadioButton*>(window) ||
           dynamic_cast<wxChoice*>(window) || dynamic_cast<wxComboBox*>(window);
}

// The window's place in its parent. The toolkit gives a notebook's pages their place in the
// notebook's own parent.
wxRect PlaceInParent(wxWindow* window)
{
    wxRect rect = window->GetRect();
    if (auto* notebook = dynamic_cast<wxNotebook*>(window->GetParent()))
        rect.Offset(-notebook->GetPosition());
    return rect;
}

// The children of `parent`, whose room is `room` in its own coordinates, and theirs in turn.
void CheckChildren(wxWindow* parent, const wxRect& room, std::vector<std::string>& faults)
{
    std::vector<wxWindow*> shown;
    for (wxWindow* child : parent->GetChildren())
        if (!child->IsTopLevel() && child->IsShown())
            shown.push_back(child);
    for (size_t i = 0; i < shown.size(); ++i) {
        wxWindow* child = shown[i];
        const wxRect place = PlaceInParent(child);
        if (!room.Contains(place))
            faults.push_back(Describe(child) + " is not wholly inside " + Describe(parent));
        const wxSize best = child->GetBestSize();
        if (ShowsText(child) && (best.x > place.width || best.y > place.height))
            faults.push_back(Describe(child) + wxString::Format(" needs %dx%d", best.x, best.y).utf8_string());
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (place.Intersects(PlaceInParent(shown[j])))
                faults.push_back(Describe(child) + " overlaps " + Describe(shown[j]));
        auto* notebook = dynamic_cast<wxNotebook*>(child);
        if (notebook && TabStripWidth(*notebook) > place.width)
            faults.push_back(Describe(child) + " scrolls its tabs, which need " +
                             std::to_string(TabStripWidth(*notebook)));
        CheckChildren(child, wxRect(child->GetSize()), faults);
    }
}

// What is wrong with the layout of a window or dialog shown now, one line per fault.
std::vector<std::string> LayoutFaults(wxWindow* top)
{
    std::vector<std::string> faults;
    CheckChildren(top, wxRect(top->GetClientSize()), faults);
    return faults;
}

std::string Lines(const std::vector<std::string>& faults)
{
    std::string all;
    for (const std::string& fault : faults)
        all += "\n  " + fault;
    return all;
}

// The window as the display shows it, as PNG (ImageMagick's import reads the display itself).
void SaveScreenshot(wxWindow* top, const fs::path& file)
{
    top->Refresh();
    top->Update();
    PumpFor(std::chrono::milliseconds(300));
    const wxRect rect = top->GetScreenRect();
    const wxString crop = wxString::Format("%dx%d+%d+%d", rect.width, rect.height, rect.x, rect.y);
    const wxString path = file.string();
    const wchar_t* command[] = {L"import", L"-window", L"root", L"-crop", crop.wc_str(), path.wc_str(), nullptr};
    EXPECT_EQ(wxExecute(const_cast<wchar_t**>(command), wxEXEC_SYNC | wxEXEC_NOEVENTS), 0) << file;
}

// The card-specific data: four records of a caption and a text, NUL-padded to 50 and 180 bytes.
Bytes CardDataValue()
{
    Bytes value;
    for (const char* caption : {"Nome", "CRM", "Especialidade", "Cidade"}) {
        Bytes record(230, 0);
        std::copy(caption, caption + std::char_traits<char>::length(caption), record.begin());
        const std::string text = std::string(caption) + " do titular";
        std::copy(text.begin(), text.end(), record.begin() + 50);
        value.insert(value.end(), record.begin(), record.end());
    }
    return value;
}

class LayoutTest : public ContentTest {
protected:
    void SetUp() override { previousConfiguration = std::getenv(kMiddlewareConfigVariable); }

    void TearDown() override
    {
        ContentTest::TearDown();
        setenv(kMiddlewareConfigVariable, previousConfiguration.c_str(), 1);
    }

    // The token with a certificate and its keys, a key pair and the card-specific data; every
    // catalog installed.
    void PrepareToken()
    {
        Open(TLXTEST_MODULE, true);
        Module().SetKeygenHw(true, 1024, 2048);
        Module().SetEcKeygenHw(true, 256, 521);
        tavro::test::NewCertificate certificate;
        certificate.commonName = "Alice";
        certificate.label = "Alice";
        certificate.id = {0x01};
        Content().AddCertificate(certificate);
        // A key on a curve, for the public key dialog's other form.
        const tavro::test::RsaKey ecKey = tavro::test::GenerateEcKey("P-521");
        tavro::test::NewKeyPair pair;
        pair.label = "Pair";
        pair.id = {0x02};
        pair.key = ecKey.get();
        Content().AddKeyPair(pair);
        Content().AddApplicationData("Dados Profissionais", "Liga Das Clinicas", CardDataValue());
        CloseFrame();
        InstallCatalogs();
    }

    void InstallCatalogs()
    {
        for (const char* folder : {"fr", "es", "pt_BR", "pt", "it", "ro", "pl", "ru"}) {
            fs::create_directories(install->Path() / "locales" / folder);
            fs::copy_file(fs::path(TAVRO_STAGE_DIR) / "locales" / folder / "Verirodoruduz.mo",
                          install->Path() / "locales" / folder / "Verirodoruduz.mo",
                          fs::copy_options::overwrite_existing);
        }
    }

    // The window in `language` (the administrator's with `admin`), before any card.
    void OpenIn(const Language& language, bool admin)
    {
        const fs::path file = install->Path() / "middleware.conf";
        {
            std::ofstream out(file);
            out << "[Configuration]\n";
            if (language.code)
                out << "Language=" << language.code << "\n";
        }
        setenv(kMiddlewareConfigVariable, file.c_str(), 1);
        OpenFrame(admin);
    }

    // Walks the notebook's pages (`pages` of them) and checks the window on each; with `language`,
    // leaves screenshots of the two password pages.
    void CheckEveryPage(size_t pages, const Language* language = nullptr)
    {
        auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
        ASSERT_EQ(notebook->GetPageCount(), pages);
        for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
            notebook->SetSelection(i);
            PumpPending();
            // A window that grows gets its new size from the display, and its pages theirs from
            // the notebook, a moment later; until then they are laid out at the old sizes.
            wxWindow* page = notebook->GetPage(i);
            EXPECT_TRUE(PumpUntil([&] {
                const wxSize size = page->GetSize();
                const wxSize needed = page->GetSizer()->GetMinSize();
                return size.x >= needed.x && size.y >= needed.y;
            })) << "page " << notebook->GetPageText(i) << " never got the room it needs";
            EXPECT_EQ(Lines(LayoutFaults(frame)), "") << "page " << notebook->GetPageText(i);
            const wxString name = notebook->GetPage(i)->GetName();
            if (language && (name == "ID_PANEL2" || name == "ID_PANEL3"))
                SaveScreenshot(frame, ScreenshotFile(*language, name == "ID_PANEL2" ? "change" : "unlock"));
        }
    }

    static fs::path ScreenshotFile(const Language& language, const std::string& page)
    {
        fs::create_directories(TAVRO_SCREENSHOT_DIR);
        std::string name = std::string(language.name) + "-" + page + ".png";
        std::replace(name.begin(), name.end(), ' ', '-');
        return fs::path(TAVRO_SCREENSHOT_DIR) / name;
    }

    // Expects a dialog of class T with the (translated) title to open on `open`, and checks it as
    // it opens and after each of `changes` (a choice made in it, say).
    template <typename T>
    void CheckDialog(const char* title, const std::function<void()>& open,
                     const std::vector<std::function<void(T*)>>& changes = {})
    {
        CheckDialog<T>(wxGetTranslation(title), title, open, changes);
    }

    template <typename T>
    void CheckDialog(const wxString& shownTitle, const char* title, const std::function<void()>& open,
                     const std::vector<std::function<void(T*)>>& changes = {})
    {
        Dialogs().ExpectModalRun<T>(shownTitle, [&](T* dialog) {
            PumpPending();
            EXPECT_EQ(Lines(LayoutFaults(dialog)), "") << title;
            for (size_t i = 0; i < changes.size(); ++i) {
                changes[i](dialog);
                PumpPending();
                EXPECT_EQ(Lines(LayoutFaults(dialog)), "") << title << " after change " << i + 1;
            }
            dialog->EndModal(wxID_CANCEL);
        });
        open();
        PumpPending();
    }

    void CheckEveryDialog()
    {
        Control<wxNotebook>("ID_NOTEBOOK1")->SetSelection(3);
        PumpPending();
        CheckDialog<DlgAbout>("About Tavro Manager", [&] { Click("ID_BUTTON2"); });
        CheckDialog<wxTextEntryDialog>("Tavro Manager", [&] { Click("ID_BUTTON5"); });
        Dialogs().ExpectTextEntry("Tavro Manager", wxGetTranslation("Please enter your user PIN:"), wxString(kUserPin));
        Click("ID_BUTTON5");
        CheckDialog<CertInfoDialog>("Certificate information dialog", [&] {
            Select(FindItem("Alice"));
            Click("ID_BUTTON12");
        });
        CheckDialog<CertRequestDlg>("Certificate request", [&] {
            Select(FindItem("Alice"));
            Click("ID_BUTTON13");
        });
        // The public key dialog's title stays English in every language.
        CheckDialog<ViewPubKeyInfoDlg>(wxString("Public Key"), "Public Key", [&] {
            // The tree names the key with its size and the start of its modulus.
            const wxString title = wxGetTranslation("Public RSA Key (%s bit) %s").BeforeFirst('(').Trim();
            Activate(FindItem(title));
        });
        CheckDialog<ViewPubKeyInfoDlg>(wxString("Public Key"), "Public Key", [&] {
            Activate(FindItem(wxString::Format(wxGetTranslation("Public EC Key (%s)"), "P-521")));
        });
        // The card generates RSA and EC keys itself: RSA lengths first, then the curves.
        const auto chooseKeyType = [](int index) {
            return [index](KeypairGenerationDlg* dialog) {
                ChooseItem(*dynamic_cast<wxChoice*>(wxWindow::FindWindowByName("ID_CHOICE1", dialog)), index);
            };
        };
        CheckDialog<KeypairGenerationDlg>("Keypair Generation", [&] { Click("ID_BUTTON1"); },
                                          {chooseKeyType(1), chooseKeyType(0)});
        CheckDialog<ImportCertDlg>("Import certificate", [&] { Click("ID_BUTTON8"); });
    }

    std::string previousConfiguration;
};

// The window without a card (four pages), with the token and its card-specific data (five), and
// the administrator's window with both (six); the dialogs over the window with the token.
TEST_F(LayoutTest, EveryPageAndDialogShowsItsTextsWholeInEveryLanguage)
{
    PrepareToken();
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.name);
        OpenIn(language, false);
        CheckEveryPage(4);
        InsertCard();
        CheckEveryPage(5, &language);
        CheckEveryDialog();
        CloseFrame();
        OpenIn(language, true);
        InsertCard();
        CheckEveryPage(6);
        CloseFrame();
        Dialogs().VerifyAllShown();
    }
}

// A token whose identity fills every field with wide letters: the Information page shows them
// whole in every language.
TEST_F(LayoutTest, IdentityAsLongAsItsFieldsShowsWhole)
{
    // No card-specific data: its page would fit the window anew when it joins.
    Open(TLXTEST_MODULE);
    CloseFrame();
    InstallCatalogs();
    Module().SetTokenInfoField(TM_FIELD_LABEL, std::string(kLabel) + std::string(32 - std::strlen(kLabel), 'W'));
    Module().SetTokenInfoField(TM_FIELD_MANUFACTURER, std::string(32, 'W'));
    Module().SetTokenInfoField(TM_FIELD_MODEL, std::string(16, 'W'));
    Module().SetTokenInfoField(TM_FIELD_SERIAL, std::string(16, 'W'));
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.name);
        OpenIn(language, false);
        InsertCard();
        CheckEveryPage(4);
        CloseFrame();
    }
}

// In English the window keeps its first look: the notebook at its first size, no sentence wrapped.
TEST_F(LayoutTest, EnglishKeepsItsFirstSizes)
{
    PrepareToken();
    OpenIn(kLanguages[0], false);
    EXPECT_EQ(Control<wxNotebook>("ID_NOTEBOOK1")->GetSize(), wxSize(550, 600));
    EXPECT_EQ(Control<wxNotebook>("ID_NOTEBOOK1")->GetMinSize(), wxSize(550, 470));
    for (const char* name : {"ID_STATICTEXT18", "ID_STATICTEXT20", "ID_STATICTEXT21", "ID_STATICTEXT34"})
        EXPECT_FALSE(Control<wxStaticText>(name)->GetLabel().Contains("\n")) << name;
}

} // namespace
