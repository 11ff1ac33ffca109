// The main window as built: pages, controls, labels, initial states.
#include "GuiTest.h"
#include "InstallDir.h"
#include "TestPaths.h"

#include "token/ResultMessage.h"
#include "ui/BoxConversation.h"
#include "ui/ObjectTree.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

class WindowTest : public GuiTest {
protected:
    void SetUp() override
    {
        // Queued before OpenFrame, as the box comes up while the window opens. The tests of this
        // fixture therefore see the window without a PKCS#11 module.
        Dialogs().ExpectMessage("PKCS#11 DLL not found !", "Tavro Manager", wxICON_INFORMATION);
        OpenFrame();
    }

    // As a member it exists before SetUp opens the window and lasts until the test is over.
    InstallDir install{""};
};

TEST_F(WindowTest, NotebookShowsExactlyFourPages)
{
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    ASSERT_NE(notebook, nullptr);
    // The count is asserted first because the loop reads pages 0 to 3. The Reset Token page,
    // present in a window connected as in TokenResetTest, must not be among them.
    ASSERT_EQ(notebook->GetPageCount(), 4u);
    const char* titles[] = {"Information", "Change Password", "Unlock Password", "Content"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(notebook->GetPageText(i), titles[i]);
}

// Resizable, and opened at its least size.
TEST_F(WindowTest, FrameIsResizableAndNamed)
{
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetTitle(), "Tavro Manager");
    EXPECT_TRUE(frame->HasFlag(wxRESIZE_BORDER));
    EXPECT_TRUE(frame->HasFlag(wxCLOSE_BOX));
    // With the least size equal to the opening size, the user can enlarge the window but not
    // shrink it below its layout.
    EXPECT_EQ(frame->GetMinSize(), frame->GetSize());
}

// True when `shown` is `whole`, or `whole` with blanks turned into line breaks (a long sentence
// wrapped to the page).
bool WrappedFrom(const wxString& shown, const wxString& whole)
{
    // Wrapping swaps a blank for a line break one for one, so the length stays the same and a
    // dropped or doubled character is caught here.
    if (shown.length() != whole.length())
        return false;
    // The exchange is allowed one way only: "a b" may be shown as "a\nb", but a break that belongs
    // to the text itself, as in ID_STATICTEXT19, must be shown as a break.
    for (size_t i = 0; i < whole.length(); ++i)
        if (shown[i] != whole[i] && !(whole[i] == ' ' && shown[i] == '\n'))
            return false;
    return true;
}

TEST_F(WindowTest, LabelledControlsCarryTheirTexts)
{
    struct Case {
        const char* name;
        const char* label;
    };
    const Case cases[] = {
        {"ID_STATICTEXT13", "Choose the reader:"},
        {"ID_STATICTEXT14", "Token Information:"},
        {"ID_STATICTEXT22", "Label:"},
        {"ID_STATICTEXT24", "Model:"},
        {"ID_STATICTEXT26", "Applet:"},
        {"ID_STATICTEXT28", "Manufacturer:"},
        {"ID_STATICTEXT30", "Serial number:"},
        {"ID_STATICTEXT32", "Free Memory:"},
        {"ID_STATICTEXT4", "No smart card detected"},
        {"ID_BUTTON2", "About"},
        {"ID_STATICTEXT18", "Please insert your current password correctly otherwise it could be locked."},
        {"ID_STATICTEXT1", "Current password:"},
        {"ID_STATICTEXT20", "Insert the new password value."},
        {"ID_STATICTEXT2", "New password:"},
        {"ID_STATICTEXT3", "Confirm new password:"},
        {"ID_BUTTON7", "Change"},
        {"ID_STATICTEXT21", "Please insert your current SO Password correctly otherwise it could be locked."},
        {"ID_STATICTEXT5", "Current SO Password:"},
        {"ID_STATICTEXT34", "Insert the new password value"},
        {"ID_STATICTEXT12", "New password:"},
        {"ID_STATICTEXT16", "Confirm new password:"},
        {"ID_BUTTON9", "Unlock"},
        {"ID_STATICTEXT6", "SO Password *:"},
        {"ID_STATICTEXT7", "Set Token Label *:"},
        {"ID_STATICTEXT8", "Set new SO Password:"},
        {"ID_STATICTEXT9", "Confirm new SO Password:"},
        {"ID_STATICTEXT10", "Set new User Password:"},
        {"ID_STATICTEXT11", "Confirm new User Password:"},
        {"ID_STATICTEXT19", "Warning! This operation deletes all objects on the token.\nTo reset the token, please insert "
                            "the SO Password and all the other Token reset values.\nNote: only the fields with * are "
                            "mandatory."},
        {"ID_BUTTON4", "Reset"},
    };
    for (const Case& c : cases) {
        // The search covers everything below the frame, so the controls of the Reset page must be
        // there although that page has no tab. The cast gives null both for a missing name and for
        // a window that is not a control.
        auto* control = dynamic_cast<wxControl*>(wxWindow::FindWindowByName(c.name, frame));
        ASSERT_NE(control, nullptr) << c.name;
        // GetLabelText leaves out the mnemonic marks, so a caption may have an access key and
        // still match the table.
        EXPECT_TRUE(WrappedFrom(control->GetLabelText(), c.label)) << c.name << ": " << control->GetLabelText();
    }
}

TEST_F(WindowTest, OpensInTheNoTokenStateWithFreeMemoryHidden)
{
    for (const char* name : {"ID_STATICTEXT23", "ID_STATICTEXT25", "ID_STATICTEXT27", "ID_STATICTEXT29",
                             "ID_STATICTEXT31", "ID_STATICTEXT33"})
        EXPECT_EQ(Control<wxStaticText>(name)->GetLabelText(), "--") << name;
    // The caption and its value are hidden separately, so both are checked. The value still holds
    // "--" while hidden, as the loop above has shown.
    EXPECT_FALSE(Control<wxStaticText>("ID_STATICTEXT32")->IsShown());
    EXPECT_FALSE(Control<wxStaticText>("ID_STATICTEXT33")->IsShown());
    // IsShown looks at the control's own flag, while IsShownOnScreen also needs its parents to be
    // visible. The message must really be in view when the window opens.
    EXPECT_TRUE(Control<wxStaticText>("ID_STATICTEXT4")->IsShownOnScreen());
}

TEST_F(WindowTest, ReaderChoiceHoldsNoReaders)
{
    auto* choice = Control<wxChoice>("ID_CHOICE1");
    // The placeholder is an ordinary entry of the list, so a choice without readers has a count of
    // 1 and a valid selection of 0. Code that reads the count or the selection must not take it
    // for a reader.
    ASSERT_EQ(choice->GetCount(), 1u);
    EXPECT_EQ(choice->GetString(0), "No Readers");
    EXPECT_EQ(choice->GetSelection(), 0);
    EXPECT_GE(choice->GetMinSize().GetWidth(), 400);
}

TEST_F(WindowTest, PinKindChoosers)
{
    auto* change = Control<wxComboBox>("ID_COMBOBOX1");
    // Without a module only these two kinds are offered, and the user password is the one selected
    // at the start.
    ASSERT_EQ(change->GetCount(), 2u);
    EXPECT_EQ(change->GetString(0), "User Password");
    EXPECT_EQ(change->GetString(1), "SO Password");
    EXPECT_EQ(change->GetSelection(), 0);
    EXPECT_TRUE(change->HasFlag(wxCB_READONLY));

    // The Unlock page unlocks the user PIN only, and shows it as a text that cannot be changed.
    auto* unlock = Control<wxTextCtrl>("ID_COMBOBOX2");
    ASSERT_NE(unlock, nullptr);
    EXPECT_EQ(unlock->GetValue(), "User Password");
    EXPECT_FALSE(unlock->IsEditable());
}

TEST_F(WindowTest, EntryFieldsAreEmptyAndMaskedButTheLabel)
{
    // The twelve names run over all the pages, so entries of the Reset page are included even
    // though it is not in the notebook.
    for (int i = 1; i <= 12; ++i) {
        const wxString name = wxString::Format("ID_TEXTCTRL%d", i);
        auto* entry = Control<wxTextCtrl>(name.c_str());
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_TRUE(entry->IsEmpty()) << name;
        // Comparing the flag with the condition tests both directions: an unmasked password field
        // fails, and so does a masked label in field 7.
        EXPECT_EQ(entry->HasFlag(wxTE_PASSWORD), i != 7) << name;
    }
    EXPECT_EQ(Control<wxTextCtrl>("ID_TEXTCTRL1")->GetSize(), wxSize(250, 25));
    EXPECT_EQ(Control<wxTextCtrl>("ID_TEXTCTRL7")->GetSize().GetWidth(), 300);
}

TEST_F(WindowTest, PictureButtonsHaveTipsAndPictures)
{
    struct Case {
        const char* name;
        const char* tip;
    };
    const Case cases[] = {
        {"ID_BUTTON12", "View Certificate Information"}, {"ID_BUTTON10", "Click to edit label"},
        {"ID_BUTTON11", "Save Object"},                  {"ID_BUTTON1", "Create keypair"},
        {"ID_BUTTON8", "Import certificate"},            {"ID_BUTTON6", "Delete object"},
        {"ID_BUTTON5", "Show Private Objects"},
    };
    for (const Case& c : cases) {
        auto* button = Control<wxBitmapButton>(c.name);
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->GetToolTipText(), c.tip) << c.name;
        EXPECT_EQ(button->GetBitmapLabel().GetSize(), wxSize(64, 64)) << c.name;
        // The picture and the theme's border around it (its whole picture: ThemeContrastTest).
        const wxSize size = button->GetSize();
        // The theme may add up to 8 pixels in each direction, which is 4 on each side when the
        // border is even. A button under 64 would cut its picture.
        EXPECT_TRUE(size.x >= 64 && size.y >= 64 && size.x <= 72 && size.y <= 72) << c.name << ": " << size.x << "x"
                                                                                 << size.y;
    }
}

TEST_F(WindowTest, LogoWarningAndTreeImagesAreLoaded)
{
    EXPECT_EQ(Control<wxStaticBitmap>("ID_STATICBITMAP1")->GetBitmap().GetSize(), wxSize(200, 590));
    EXPECT_EQ(Control<wxStaticBitmap>("ID_STATICBITMAP2")->GetBitmap().GetSize(), wxSize(64, 64));
    auto* tree = Control<ObjectTree>("ID_TREECTRL1");
    // The loop below runs over whatever count the tree reports, so the expected number is fixed
    // first.
    ASSERT_EQ(tree->GetImageCount(), 6);
    // Real pictures: visible pixels in more than one colour (a stand-in for a missing file is blank).
    for (int i = 0; i < tree->GetImageCount(); ++i) {
        const wxBitmap picture = tree->GetImageBitmapFor(tree, i);
        EXPECT_EQ(picture.GetSize(), wxSize(16, 16));
        const wxImage image = picture.ConvertToImage();
        // A set keeps each colour once, so its size is the number of different visible colours.
        std::set<unsigned long> colours;
        for (int y = 0; y < image.GetHeight(); ++y) {
            for (int x = 0; x < image.GetWidth(); ++x) {
                // A picture has either an alpha channel or possibly a mask colour. Asking for
                // alpha when there is none is an error in wxWidgets, hence the check first.
                const bool visible = image.HasAlpha() ? image.GetAlpha(x, y) > 0 : !image.IsTransparent(x, y);
                // The three channels are packed into one number to serve as the key: red 0x12,
                // green 0x34 and blue 0x56 give 0x123456.
                if (visible)
                    colours.insert((unsigned long)image.GetRed(x, y) << 16 | image.GetGreen(x, y) << 8 |
                                   image.GetBlue(x, y));
            }
        }
        // One flat colour counts as blank, just like a picture with no visible pixel.
        EXPECT_GE(colours.size(), 2u) << "tree image " << i << " is blank";
    }
}

// Run on a screen scaled by two (GDK_SCALE=2): the pictures are drawn from their drawings at twice
// the size, not enlarged. (A picture button hands out only its first-size bitmap; its pictures come
// from the same loading as these.)
TEST_F(WindowTest, PicturesOnAScreenScaledByTwo)
{
    // Asserted, not merely expected: on a screen of another scale the checks below would all fail
    // for the wrong reason, so the test stops with a hint on how to run it.
    ASSERT_EQ(frame->GetDPIScaleFactor(), 2.0) << "run with GDK_SCALE=2";
    const auto twice = [](const wxBitmap& shown, wxSize size) {
        EXPECT_EQ(shown.GetScaleFactor(), 2.0);
        EXPECT_EQ(shown.GetLogicalSize(), size);
        // GetWidth and GetHeight count real pixels, while the logical size is free of the scale. A
        // tree image of logical size 16 by 16 must therefore hold 32 by 32 pixels.
        EXPECT_EQ(wxSize(shown.GetWidth(), shown.GetHeight()), size * 2);
    };
    twice(Control<wxStaticBitmap>("ID_STATICBITMAP1")->GetBitmap(), wxSize(200, 590));
    twice(Control<wxStaticBitmap>("ID_STATICBITMAP2")->GetBitmap(), wxSize(64, 64));
    auto* tree = Control<ObjectTree>("ID_TREECTRL1");
    ASSERT_EQ(tree->GetImageCount(), 6);
    for (int i = 0; i < tree->GetImageCount(); ++i)
        twice(tree->GetImageBitmapFor(tree, i), wxSize(16, 16));
}

TEST_F(WindowTest, ResetAndSpecificPagesStayBuiltOutsideTheNotebook)
{
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    for (const char* name : {"ID_PANEL7", "ID_PANEL6"}) {
        // The pages are still found by name, so code that fills their controls works whether or
        // not they have a tab.
        wxWindow* page = Control<wxWindow>(name);
        ASSERT_NE(page, nullptr) << name;
        // Kept aside, not among the notebook's children, where a page without a tab upsets the toolkit.
        EXPECT_NE(page->GetParent(), notebook) << name;
        EXPECT_EQ(notebook->FindPage(page), wxNOT_FOUND) << name;
        EXPECT_FALSE(page->IsShownOnScreen()) << name;
    }
    // Despite their names these are plain text controls. They are read-only and keep long lines
    // unbroken.
    for (const char* name : {"ID_RICHTEXTCTRL1", "ID_RICHTEXTCTRL2", "ID_RICHTEXTCTRL3", "ID_RICHTEXTCTRL4"}) {
        auto* text = Control<wxTextCtrl>(name);
        ASSERT_NE(text, nullptr) << name;
        EXPECT_FALSE(text->IsEditable()) << name;
        EXPECT_TRUE(text->IsMultiLine()) << name;
        EXPECT_TRUE(text->HasFlag(wxTE_DONTWRAP)) << name;
    }
}

TEST_F(WindowTest, RemovingAnUnknownTitleChangesNothing)
{
    auto* notebook = Control<wxNotebook>("ID_NOTEBOOK1");
    EXPECT_FALSE(frame->RemovePageByTitle("No such page"));
    // Differs from the title "Content" in case only, so the title must match exactly for a page to
    // be removed.
    EXPECT_FALSE(frame->RemovePageByTitle("content"));
    EXPECT_EQ(notebook->GetPageCount(), 4u);
}

TEST_F(WindowTest, TreeRightClickIsConsumed)
{
    auto* tree = Control<ObjectTree>("ID_TREECTRL1");
    // The event is made by hand with an invalid item, so the handler must cope with a right click
    // that is on no row.
    wxDataViewEvent click(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, tree, wxDataViewItem());
    // ProcessWindowEvent returns true only when a handler took the event without skipping it.
    EXPECT_TRUE(tree->ProcessWindowEvent(click)) << "the window takes the right click; no menu opens";
}

TEST_F(WindowTest, ResultErrorBoxShowsTheCodesText)
{
    Dialogs().ExpectMessage("The password (PIN) is incorrect.\nConsecutive incorrect attempts will lock the Smartcard.",
                            "Tavro Manager - Error", wxICON_ERROR);
    BoxConversation boxes;
    boxes.Tell(ResultError(CKR_PIN_INCORRECT));
    // Each box is expected just before the Tell that opens it.
    Dialogs().ExpectMessage("CKR_GENERAL_ERROR", "Tavro Manager - Error", wxICON_ERROR);
    // ResultError is meant for failures, so CKR_OK does not pass as a success: the user gets an
    // error box with the text of CKR_GENERAL_ERROR.
    boxes.Tell(ResultError(CKR_OK));
}

// A logo file that cannot be read as a picture (the start check only wants it to exist): the
// theme's "missing image" stands in for it.
class UnreadableLogoTest : public GuiTest {
protected:
    // This fixture does not open the window in a SetUp, because the test has to change the
    // installation first.
    InstallDir install{""};
};

TEST_F(UnreadableLogoTest, ThemePictureStandsIn)
{
    namespace fs = std::filesystem;
    // The installation's res is a link to the built pictures: a folder of its own instead.
    const fs::path res = install.Path() / "res";
    // Removes the link and not what it points to. If it stayed, the write below would go through
    // it and spoil the built pictures that other tests use.
    fs::remove(res);
    // Without the recursive option the copy would leave out subfolders.
    fs::copy(fs::path(TAVRO_STAGE_DIR) / "res", res, fs::copy_options::recursive);
    // The stream is a temporary, so the file is closed at the end of this statement and its
    // content is complete before the window reads it.
    std::ofstream(res / "tavro_logo.jpg", std::ios::trunc) << "not a picture";
    Dialogs().ExpectMessage("PKCS#11 DLL not found !", "Tavro Manager", wxICON_INFORMATION);
    {
        // Silences the log while the bad picture is loaded. The block ends right after OpenFrame,
        // so later messages are logged again.
        const wxLogNull expectedComplaints;
        OpenFrame();
    }

    const wxBitmap shown = Control<wxStaticBitmap>("ID_STATICBITMAP1")->GetBitmap();
    ASSERT_TRUE(shown.IsOk());
    // The size is taken from the theme at run time, because it depends on the theme in use.
    EXPECT_EQ(shown.GetSize(), wxArtProvider::GetBitmap(wxART_MISSING_IMAGE, wxART_OTHER).GetSize());
    // The other pictures are still there.
    EXPECT_EQ(Control<wxStaticBitmap>("ID_STATICBITMAP2")->GetBitmap().GetSize(), wxSize(64, 64));
}

} // namespace
