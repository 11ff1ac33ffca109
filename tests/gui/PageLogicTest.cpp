// Which buttons the token and login state allow, and what switching pages does.
#include "GuiTest.h"
#include "InstallDir.h"

#include "token/KeyrionManagerMain.h"
#include "ui/TreeClientData.h"
#include "ui/ObjectTree.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/notebook.h>

namespace {

// Runs without a PKCS#11 module. The tests set the manager's card and login flags by hand, so
// every combination can be reached, even a login without a card.
class PageLogicTest : public GuiTest {
protected:
    void SetUp() override
    {
        // Queued before OpenFrame, because the box appears while the window is being opened.
        Dialogs().ExpectMessage("PKCS#11 DLL not found !", "Tavro Manager", wxICON_INFORMATION);
        OpenFrame();
    }

    // The seven Content buttons in their order on the page, then Change, Unlock, Reset.
    std::vector<bool> ButtonStates()
    {
        std::vector<bool> states;
        // The order has to match the `expected` lists below, which are compared position by
        // position. IsThisEnabled gives the control's own state, whatever its parent's is.
        for (const char* name : {"ID_BUTTON12", "ID_BUTTON10", "ID_BUTTON11", "ID_BUTTON1", "ID_BUTTON8", "ID_BUTTON6",
                                 "ID_BUTTON5", "ID_BUTTON7", "ID_BUTTON9", "ID_BUTTON4"})
            states.push_back(Control<wxWindow>(name)->IsThisEnabled());
        return states;
    }

    // As a member it exists before SetUp opens the window and stays until the test is over.
    InstallDir install{""};
};

TEST_F(PageLogicTest, ButtonsFollowTokenLoginAndSelection)
{
    constexpr bool on = true, off = false;
    struct Case {
        const char* situation;
        bool cardPresent;
        bool loggedIn;
        int kind;
        bool readOnly;
        std::vector<bool> expected; // view, edit, save, create, import, delete, private | change, unlock, reset
    };
    // View, change, unlock and reset need just the card. Save also needs a selected certificate,
    // but no login. Create and import need the login, edit a modifiable certificate besides, and
    // delete a modifiable object or a key pair folder. The private button goes the other way: it
    // is on only while nobody is logged in.
    const Case cases[] = {
        {"no token", off, off, KIND_CERTIFICATE, off, {off, off, off, off, off, off, off, off, off, off}},
        {"no token, logged in", off, on, KIND_CERTIFICATE, off, {off, off, off, off, off, off, off, off, off, off}},
        {"not logged in, nothing", on, off, KIND_NONE, off, {on, off, off, off, off, off, on, on, on, on}},
        {"not logged in, certificate", on, off, KIND_CERTIFICATE, off, {on, off, on, off, off, off, on, on, on, on}},
        {"not logged in, key", on, off, KIND_PRIVATE_KEY, off, {on, off, off, off, off, off, on, on, on, on}},
        {"logged in, nothing", on, on, KIND_NONE, off, {on, off, off, on, on, off, off, on, on, on}},
        {"logged in, third-party folder", on, on, KIND_THIRD_PARTY_FOLDER, off, {on, off, off, on, on, off, off, on, on, on}},
        {"logged in, certificate", on, on, KIND_CERTIFICATE, off, {on, on, on, on, on, on, off, on, on, on}},
        {"logged in, read-only certificate", on, on, KIND_CERTIFICATE, on, {on, off, on, on, on, off, off, on, on, on}},
        {"logged in, private key", on, on, KIND_PRIVATE_KEY, off, {on, off, off, on, on, on, off, on, on, on}},
        {"logged in, public key", on, on, KIND_PUBLIC_KEY, off, {on, off, off, on, on, on, off, on, on, on}},
        {"logged in, key pair folder", on, on, KIND_KEY_PAIR_FOLDER, off, {on, off, off, on, on, on, off, on, on, on}},
        {"logged in, read-only private key", on, on, KIND_PRIVATE_KEY, on, {on, off, off, on, on, off, off, on, on, on}},
        {"logged in, read-only public key", on, on, KIND_PUBLIC_KEY, on, {on, off, off, on, on, off, off, on, on, on}},
    };
    for (const Case& c : cases) {
        // Setting the flags alone changes no button, so the update is called by hand. Each row
        // sets both flags and the selection, which makes the rows independent of their order.
        frame->Manager()->cardPresent = c.cardPresent;
        frame->Manager()->loggedIn = c.loggedIn;
        frame->UpdateContentButtons(c.kind, c.readOnly);
        EXPECT_EQ(ButtonStates(), c.expected) << c.situation;
        // No module here, none to sign a certificate request.
        EXPECT_FALSE(Control<wxWindow>("ID_BUTTON13")->IsThisEnabled()) << c.situation;
    }
}

TEST_F(PageLogicTest, TreeSelectionFeedsTheButtons)
{
    auto* tree = Control<ObjectTree>("ID_TREECTRL1");
    // The flag in the item data says that the object may be modified, the opposite sense of the
    // `readOnly` that UpdateContentButtons takes. The third item has no data at all, and selecting
    // it must work like selecting nothing.
    const wxDataViewItem certificate = tree->Add({}, "certificate", 4, new TreeClientData(KIND_CERTIFICATE, true), false);
    const wxDataViewItem fixedKey = tree->Add({}, "key", 3, new TreeClientData(KIND_PRIVATE_KEY, false), false);
    const wxDataViewItem plain = tree->Add({}, "no data", -1, nullptr, false);
    frame->Manager()->cardPresent = true;
    frame->Manager()->loggedIn = true;

    struct Case {
        wxDataViewItem item;
        bool editLabel;
        bool save;
        bool remove;
    };
    const Case cases[] = {{certificate, true, true, true}, {fixedKey, false, false, false}, {plain, false, false, false}};
    for (const Case& c : cases) {
        tree->SelectItem(c.item);
        // The buttons are read only after the events queued by the selection have been handled.
        PumpPending();
        EXPECT_EQ(Control<wxWindow>("ID_BUTTON10")->IsThisEnabled(), c.editLabel) << tree->GetItemText(c.item);
        EXPECT_EQ(Control<wxWindow>("ID_BUTTON11")->IsThisEnabled(), c.save) << tree->GetItemText(c.item);
        EXPECT_EQ(Control<wxWindow>("ID_BUTTON6")->IsThisEnabled(), c.remove) << tree->GetItemText(c.item);
    }
}

TEST_F(PageLogicTest, WithoutTokenSwitchingPagesDoesNothingElse)
{
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    // Page 0 comes last, so that each step goes to a page other than the one before it.
    for (size_t page : {1u, 2u, 3u, 0u}) {
        notebook->SetSelection(page);
        PumpPending();
        EXPECT_EQ(frame->GetDefaultItem(), nullptr) << page;
    }
    // Page 3 has been shown by now, yet without a card even the view button stays off.
    EXPECT_FALSE(Control<wxWindow>("ID_BUTTON12")->IsThisEnabled());
}

TEST_F(PageLogicTest, WithTokenEachPageHasItsDefaultButton)
{
    // The card alone is enough for a default button; no login is set.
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
        // An assertion and not an expectation, because the next line would dereference the null
        // pointer.
        ASSERT_NE(frame->GetDefaultItem(), nullptr) << c.page;
        EXPECT_EQ(frame->GetDefaultItem()->GetName(), c.defaultItem) << c.page;
    }
}

TEST_F(PageLogicTest, FirstViewOfContentWithTokenUpdatesTheButtons)
{
    frame->Manager()->cardPresent = true;
    // The flag has been set but no button has followed yet. They are brought up to date when the
    // content page is shown.
    EXPECT_FALSE(Control<wxWindow>("ID_BUTTON5")->IsThisEnabled());
    Control<wxNotebook>("ID_NOTEBOOK1")->SetSelection(3);
    PumpPending();
    // Matches the row "not logged in, nothing" of the table above: with a card and no login, the
    // private and view buttons are on.
    EXPECT_TRUE(Control<wxWindow>("ID_BUTTON5")->IsThisEnabled());
    EXPECT_TRUE(Control<wxWindow>("ID_BUTTON12")->IsThisEnabled());
}

} // namespace
