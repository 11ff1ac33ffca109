// What assistive technologies and the keyboard find: every control that takes the focus has a
// name, every dialog reaches them as a dialog, Enter and Escape press each dialog's buttons.
#include "EveryDialog.h"
#include "GuiTest.h"
#include "InstallDir.h"
#include "MnemonicKeys.h"
#include "ScreenColours.h"
#include "TestPaths.h"

#include "platform/AccessibleNames.h"
#include "platform/ToolkitFunction.h"

#include <wx/control.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

// The controls under `root` that take the focus and are shown, without their names.
std::vector<std::string> Unnamed(wxWindow& root)
{
    std::vector<std::string> unnamed;
    for (wxWindow* child : root.GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown())
            continue;
        if (dynamic_cast<wxControl*>(child) && child->AcceptsFocus() && AccessibleName(*child).empty())
            unnamed.push_back(child->GetName().ToStdString());
        for (const std::string& name : Unnamed(*child))
            unnamed.push_back(name);
    }
    return unnamed;
}

// The controls under `root` that Tab visits, in the order it visits them, where the order leaves the
// reading order (top to bottom, then left to right within a row): "<earlier> before <later>".
std::vector<std::string> TabOrderAgainstTheLayout(wxWindow& root)
{
    std::vector<wxWindow*> visited;
    const std::function<void(wxWindow&)> collect = [&](wxWindow& parent) {
        for (wxWindow* child : parent.GetChildren()) {
            if (child->IsTopLevel() || !child->IsShown())
                continue;
            if (dynamic_cast<wxControl*>(child) && child->AcceptsFocus())
                visited.push_back(child);
            collect(*child);
        }
    };
    collect(root);
    std::vector<std::string> wrong;
    for (size_t i = 1; i < visited.size(); ++i) {
        const wxRect before = visited[i - 1]->GetScreenRect();
        const wxRect after = visited[i]->GetScreenRect();
        // One row: the two overlap in height.
        const bool sameRow = after.GetTop() < before.GetBottom() && before.GetTop() < after.GetBottom();
        if (sameRow ? after.GetLeft() < before.GetLeft() : after.GetTop() < before.GetTop())
            wrong.push_back(visited[i]->GetName().ToStdString() + " before " + visited[i - 1]->GetName().ToStdString());
    }
    return wrong;
}

// The controls Tab stops at, pressed for real from where the keyboard is, until it comes back there
// (one round of the window's stops); a part of a control (a choice's button) counts as the control.
std::vector<std::string> TabRound(wxWindow& top)
{
    static const auto focusOf = ToolkitFunction<void* (*)(void*)>("gtk_window_get_focus");
    std::vector<std::string> stops;
    void* const start = focusOf(top.GetHandle());
    wxUIActionSimulator user;
    constexpr int kMostStops = 40;
    for (int i = 0; i < kMostStops; ++i) {
        void* const before = focusOf(top.GetHandle());
        user.Char(WXK_TAB);
        PumpUntil([&] { return focusOf(top.GetHandle()) != before; }, std::chrono::seconds(2));
        if (focusOf(top.GetHandle()) == start)
            return stops;
        stops.push_back(FocusedControl(top));
    }
    ADD_FAILURE() << "Tab never came back where it started";
    return stops;
}

// The window over an installation whose module works (the test module on its own token).
class AccessibilityTest : public GuiTest {
protected:
    InstallDir install{TLXTEST_MODULE};
};

TEST_F(AccessibilityTest, EveryControlThatTakesTheFocusHasAName)
{
    OpenFrame(true);
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    for (size_t i = 0; i < notebook->GetPageCount(); ++i)
        EXPECT_EQ(Unnamed(*notebook->GetPage(i)), std::vector<std::string>{}) << notebook->GetPageText(i);
    for (const DialogOfTheProgram& d : EveryDialog())
        EXPECT_EQ(Unnamed(*d.make(*frame)), std::vector<std::string>{}) << d.name;
}

TEST_F(AccessibilityTest, TabFollowsTheLayout)
{
    OpenFrame(true);
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    for (size_t i = 0; i < notebook->GetPageCount(); ++i) {
        notebook->SetSelection(i);
        PumpPending();
        EXPECT_EQ(TabOrderAgainstTheLayout(*notebook->GetPage(i)), std::vector<std::string>{}) << notebook->GetPageText(i);
    }
    for (const DialogOfTheProgram& d : EveryDialog()) {
        std::unique_ptr<wxDialog> dialog = d.make(*frame);
        dialog->Show();
        PumpPending();
        EXPECT_EQ(TabOrderAgainstTheLayout(*dialog), std::vector<std::string>{}) << d.name;
        dialog->Hide();
    }
}

TEST_F(AccessibilityTest, PictureButtonsAreNamedByTheirTips)
{
    OpenFrame();
    const char* buttons[] = {"ID_BUTTON12", "ID_BUTTON10", "ID_BUTTON11", "ID_BUTTON1",
                             "ID_BUTTON8",  "ID_BUTTON6",  "ID_BUTTON5"};
    for (const char* name : buttons) {
        auto* button = Control<wxWindow>(name);
        ASSERT_NE(button->GetToolTip(), nullptr) << name;
        EXPECT_EQ(AccessibleName(*button), button->GetToolTipText()) << name;
    }
}

TEST_F(AccessibilityTest, DialogsAreDialogsAndTheWindowIsNot)
{
    OpenFrame();
    EXPECT_FALSE(ShownAsDialog(*frame));
    for (const DialogOfTheProgram& d : EveryDialog()) {
        std::unique_ptr<wxDialog> dialog = d.make(*frame);
        dialog->Show();
        PumpPending();
        EXPECT_TRUE(ShownAsDialog(*dialog)) << d.name;
        EXPECT_FALSE(dialog->GetTitle().empty()) << d.name;
        dialog->Hide();
    }
}

TEST_F(AccessibilityTest, EnterAndEscapePressTheDialogsButtons)
{
    OpenFrame();
    for (const DialogOfTheProgram& d : EveryDialog()) {
        for (const auto& [key, button] : {std::pair{WXK_RETURN, d.enterButton}, std::pair{WXK_ESCAPE, d.escapeButton}}) {
            SCOPED_TRACE(std::string(d.name) + (key == WXK_RETURN ? " Enter" : " Escape"));
            std::unique_ptr<wxDialog> dialog = d.make(*frame);
            const wxWindowID expected = wxWindow::FindWindowByName(button, dialog.get())->GetId();
            // The button's own action is left out: what counts is which button the key presses.
            wxWindowID pressed = wxID_NONE;
            dialog->Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
                pressed = event.GetId();
                dialog->EndModal(wxID_CLOSE);
            });
            Dialogs().ExpectModalRun<wxDialog>(dialog->GetTitle(), [&](wxDialog* running) {
                // Keys go where the pointer is (no window manager gives the focus).
                wxUIActionSimulator user;
                user.MouseMove(running->GetScreenRect().GetPosition() + wxPoint(20, 20));
                EXPECT_TRUE(PumpUntil([&] {
                    const wxWindow* focus = wxWindow::FindFocus();
                    return focus && wxGetTopLevelParent(const_cast<wxWindow*>(focus)) == running;
                })) << "the dialog has the focus";
                user.Char(key);
                EXPECT_TRUE(PumpUntil([&] { return !running->IsModal(); }));
            });
            dialog->ShowModal();
            Dialogs().VerifyAllShown();
            EXPECT_EQ(pressed, expected);
        }
    }
}

// The window starts with the keyboard on the first control of the first page, the reader choice;
// Tab goes round the window's controls and never stops at the logo.
TEST_F(AccessibilityTest, StartFocusAndTabKeysLeaveOutTheLogo)
{
    OpenFrame();
    // Keys go where the pointer is (no window manager gives the focus): here, over the logo.
    wxUIActionSimulator().MouseMove(Control<wxWindow>("ID_STATICBITMAP1")->GetScreenRect().GetPosition() +
                                    wxPoint(20, 20));
    EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() != nullptr; })) << "the window has the keyboard";
    EXPECT_EQ(FocusedControl(*frame), "ID_CHOICE1");
    const std::vector<std::string> stops = TabRound(*frame);
    EXPECT_TRUE(std::find(stops.begin(), stops.end(), "ID_BUTTON2") != stops.end()) << "Tab goes round the page";
    for (const char* logo : {"ID_PANEL1", "ID_STATICBITMAP1"})
        EXPECT_TRUE(std::find(stops.begin(), stops.end(), logo) == stops.end()) << logo << " is a stop: " << ::testing::PrintToString(stops);
}

// The Unlock page's PIN kind (it unlocks the user PIN only) is one stop of the Tab keys, a text that
// cannot be changed, and looks so: not on the background of the fields one types in.
TEST_F(AccessibilityTest, UnlockPinKindIsOneTabKeysStopThatLooksReadOnly)
{
    OpenFrame();
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    notebook->SetSelection(size_t(notebook->FindPage(Control<wxWindow>("ID_PANEL3"))));
    wxUIActionSimulator().MouseMove(Control<wxWindow>("ID_STATICBITMAP1")->GetScreenRect().GetPosition() +
                                    wxPoint(20, 20));
    auto* soPin = Control<wxWindow>("ID_TEXTCTRL4");
    soPin->SetFocus();
    EXPECT_TRUE(PumpUntil([&] { return FocusedControl(*frame) == "ID_TEXTCTRL4"; }));
    const std::vector<std::string> stops = TabRound(*frame);
    EXPECT_EQ(std::count(stops.begin(), stops.end(), "ID_COMBOBOX2"), 1);

    auto* kind = Control<wxTextCtrl>("ID_COMBOBOX2");
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->GetValue(), "User Password");
    EXPECT_FALSE(kind->IsEditable());
    const auto background = [](wxWindow* field) {
        const wxSize size = field->GetClientSize();
        // Inside the frame, left of any text.
        return DominantColourShown(field, wxRect(3, 3, 4, size.y - 6));
    };
    EXPECT_NE(background(kind), background(soPin));
}

} // namespace
