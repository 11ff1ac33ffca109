// Every language fits: in English and in each of the eight translations, every page of the
// administrator's window and every dialog keeps its controls inside the window, side by side
// without overlapping, each text shown whole and every tab without scrolling. Screenshots of the
// password pages are left in the build's screenshots folder for a person to look at. On a screen
// too small for the window, the window stays within the screen and every control and tab can be
// reached.
#include "ContentTest.h"
#include "MnemonicKeys.h"
#include "Pump.h"

#include "app/Language.h"
#include "platform/NotebookTabs.h"
#include "platform/ToolkitFunction.h"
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
#include <wx/display.h>
#include <wx/utils.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/translation.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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

// What the display shows of `page`: its view, as far as it lies inside its window and the work area.
wxRect ShownArea(wxWindow& page)
{
    wxWindow* top = wxGetTopLevelParent(&page);
    wxRect shown(page.ClientToScreen(wxPoint(0, 0)), page.GetClientSize());
    shown.Intersect(wxRect(top->ClientToScreen(wxPoint(0, 0)), top->GetClientSize()));
    return shown.Intersect(wxDisplay(top).GetClientArea());
}

// The part of `control` on screen that shows what it must: as much as its layout gives it at least,
// from its top left (a sentence stretched across a wide page holds its text at its start).
wxRect NeededPart(wxWindow& control)
{
    const wxRect whole = control.GetScreenRect();
    return wxRect(whole.GetPosition(), control.GetEffectiveMinSize()).Intersect(whole);
}

// The shown controls under `parent`, but the boxes drawn around others.
void CollectControls(wxWindow& parent, std::vector<wxWindow*>& controls)
{
    for (wxWindow* child : parent.GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown())
            continue;
        if (!dynamic_cast<wxStaticBox*>(child))
            controls.push_back(child);
        CollectControls(*child, controls);
    }
}

// Scrolls `page` as far as it goes towards `control` at the top left of its view, as the user's
// scroll bars would.
void ScrollTowards(wxScrolledWindow& page, wxWindow& control)
{
    const wxPoint at = page.CalcUnscrolledPosition(page.ScreenToClient(control.GetScreenPosition()));
    int stepX = 0, stepY = 0;
    page.GetScrollPixelsPerUnit(&stepX, &stepY);
    page.Scroll(stepX ? at.x / stepX : -1, stepY ? at.y / stepY : -1);
}

// Where the display shows the tab of page `index`; empty where the tab strip has scrolled it away.
wxRect TabOnScreen(wxNotebook& notebook, size_t index)
{
    using TabLabel = void* (*)(void*, void*);
    using Flag = int (*)(void*);
    using Translate = int (*)(void*, void*, int, int, int*, int*);
    using Extent = int (*)(void*);
    static const auto tabLabel = ToolkitFunction<TabLabel>("gtk_notebook_get_tab_label");
    static const auto childVisible = ToolkitFunction<Flag>("gtk_widget_get_child_visible");
    static const auto mapped = ToolkitFunction<Flag>("gtk_widget_get_mapped");
    static const auto translate = ToolkitFunction<Translate>("gtk_widget_translate_coordinates");
    static const auto width = ToolkitFunction<Extent>("gtk_widget_get_allocated_width");
    static const auto height = ToolkitFunction<Extent>("gtk_widget_get_allocated_height");
    void* tab = tabLabel(notebook.GetHandle(), notebook.GetPage(index)->GetHandle());
    int x = 0, y = 0;
    if (!tab || !childVisible(tab) || !mapped(tab) || !translate(tab, notebook.GetHandle(), 0, 0, &x, &y))
        return wxRect();
    return wxRect(notebook.GetScreenPosition() + wxPoint(x, y), wxSize(width(tab), height(tab)));
}

// The toolkit's widget that has the keyboard in `top`.
void* KeyboardWidget(wxWindow& top)
{
    static const auto focusOf = ToolkitFunction<void* (*)(void*)>("gtk_window_get_focus");
    return focusOf(top.GetHandle());
}

// Each control of `page` (shown) scrolls into its view; from the first that takes the keyboard, Tab
// goes through every one that does, each brought into view as it gets the keyboard.
void ExpectEveryControlWithinReach(wxScrolledWindow& page)
{
    std::vector<wxWindow*> controls;
    CollectControls(page, controls);
    for (wxWindow* control : controls) {
        ScrollTowards(page, *control);
        EXPECT_TRUE(PumpUntil([&] { return ShownArea(page).Contains(NeededPart(*control)); },
                              std::chrono::seconds(2)))
            << Describe(control) << " never scrolls into view";
    }
    page.Scroll(0, 0);
    wxWindow& top = *wxGetTopLevelParent(&page);
    const auto first = std::find_if(controls.begin(), controls.end(), [](wxWindow* c) { return c->CanAcceptFocus(); });
    ASSERT_NE(first, controls.end());
    (*first)->SetFocus();
    PumpPending();
    // Until the keyboard leaves the page; a control may hold more than one stop.
    wxUIActionSimulator user;
    std::set<wxWindow*> reached;
    for (size_t presses = 0; presses <= 2 * controls.size(); ++presses) {
        const std::string name = FocusedControl(top);
        const auto focus = std::find_if(controls.begin(), controls.end(),
                                        [&](wxWindow* control) { return control->GetName() == name; });
        if (focus == controls.end())
            break;
        EXPECT_TRUE(PumpUntil([&] { return ShownArea(page).Contains(NeededPart(**focus)); },
                              std::chrono::seconds(2)))
            << Describe(*focus) << " has the keyboard out of view";
        reached.insert(*focus);
        void* before = KeyboardWidget(top);
        user.Char(WXK_TAB);
        PumpUntil([&] { return KeyboardWidget(top) != before; }, std::chrono::seconds(2));
    }
    // Those that take the keyboard now (selecting in the tree enables buttons).
    for (wxWindow* control : controls)
        EXPECT_TRUE(!control->CanAcceptFocus() || reached.count(control)) << "Tab never reaches " << Describe(control);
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

// Run on screens smaller than the window would be (the suite's 1024x768 and 800x600): in every
// language, the administrator's window with the Reset Token and card-specific pages opens within the
// work area at its least size; each tab is chosen from the keyboard and shows, every control of its
// page can be scrolled into view and Tab brings each one into view; the window grows as the user
// drags it and shrinks back, never below its least size.
TEST_F(LayoutTest, EveryControlWithinReachOnASmallScreen)
{
    const wxRect workArea = wxDisplay(0u).GetClientArea();
    ASSERT_LE(workArea.width, 1024) << "run on a small screen";
    PrepareToken();
    wxUIActionSimulator user;
    for (const Language& language : kLanguages) {
        SCOPED_TRACE(language.name);
        OpenIn(language, true);
        InsertCard();
        auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
        ASSERT_EQ(notebook->GetPageCount(), 6u);
        EXPECT_TRUE(workArea.Contains(frame->GetScreenRect())) << Describe(frame);
        EXPECT_EQ(frame->GetSize(), frame->GetMinSize());

        // The keyboard goes where the pointer is (no window manager gives the focus).
        user.MouseMove(frame->GetScreenPosition() + wxPoint(20, 20));
        for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
            // From the tab strip, as the user reaches it with Tab: a page's own control may take the
            // keys for itself (the tree does).
            if (i > 0) {
                notebook->SetFocus();
                PumpPending();
                user.Char(WXK_PAGEDOWN, wxMOD_CONTROL);
            }
            EXPECT_TRUE(PumpUntil([&] { return notebook->GetSelection() == int(i); }))
                << "Ctrl+PageDown never chooses tab " << i;
            EXPECT_TRUE(PumpUntil([&] { return ShownArea(*notebook).Contains(TabOnScreen(*notebook, i)); }))
                << "the tab of " << notebook->GetPageText(i) << " does not show";
            auto* page = dynamic_cast<wxScrolledWindow*>(notebook->GetCurrentPage());
            ASSERT_NE(page, nullptr);
            ExpectEveryControlWithinReach(*page);
        }

        const wxSize least = frame->GetMinSize();
        for (const wxSize& asked : {least + wxSize(120, 60), least - wxSize(120, 60)}) {
            frame->SetSize(asked);
            const wxSize expected(std::max(asked.x, least.x), std::max(asked.y, least.y));
            EXPECT_TRUE(PumpUntil([&] { return frame->GetSize() == expected; }))
                << "asked for " << asked.x << "x" << asked.y << ", the window is " << Describe(frame);
        }
        CloseFrame();
    }
}

} // namespace
