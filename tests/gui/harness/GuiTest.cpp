/*
 * Drives the main window in place of a user: it sets a control's state, sends the event the
 * toolkit would have sent, then pumps the queue so that the handlers' follow-up work is done
 * before the test looks. OpenFrame must come first, since controls are searched for under `frame`.
 */
#include "GuiTest.h"

#include "BoundedStop.h"
#include "ProgressBoxes.h"

#include "monitor/CSCNotifier.h"
#include "ui/MainFrame.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

void GuiTest::TearDown()
{
    // Closed first, because the pumping in CloseFrame may still bring up announced dialogs.
    CloseFrame();
    Dialogs().VerifyAllShown();
    ProgressBoxes::Instance().Clear();
}

MainFrame* GuiTest::OpenFrame(bool admin)
{
    frame = new MainFrame("Tavro Manager", wxSize(835, 470), admin);
    frame->Show();
    PumpPending();
    return frame;
}

void GuiTest::CloseFrame()
{
    // Lets a test close the window itself before TearDown does so again.
    if (!frame)
        return;
    // The window's own stop waits without a bound: a notifier that never ends would hold the suite
    // until its time-out. Stopped here first, it fails the test within seconds.
    if (CSCNotifier* notifier = frame->Notifier())
        StopWithin(*notifier);
    frame->Destroy();
    frame = nullptr;
    // Destroy only schedules a frame for deletion; pumping carries it out.
    PumpPending();
}

void GuiTest::Type(const char* field, const wxString& text)
{
    // ChangeValue, unlike SetValue, sends no text event.
    Control<wxTextCtrl>(field)->ChangeValue(text);
}

wxString GuiTest::Text(const char* field)
{
    return Control<wxTextCtrl>(field)->GetValue();
}

void GuiTest::Click(const char* button)
{
    auto* control = Control<wxButton>(button);
    wxCommandEvent click(wxEVT_BUTTON, control->GetId());
    click.SetEventObject(control);
    control->ProcessWindowEvent(click);
    PumpPending();
}

void ChooseItem(wxChoice& choice, int index)
{
    // SetSelection sends no event, so one is built by hand below.
    choice.SetSelection(index);
    wxCommandEvent chosen(wxEVT_CHOICE, choice.GetId());
    chosen.SetInt(index);
    chosen.SetString(choice.GetString(unsigned(index)));
    chosen.SetEventObject(&choice);
    choice.ProcessWindowEvent(chosen);
}

void GuiTest::ChooseReader(int index)
{
    ChooseItem(*Control<wxChoice>("ID_CHOICE1"), index);
    PumpPending();
}

void GuiTest::ExpectTokenButtonsOff()
{
    for (const char* name : {"ID_BUTTON12", "ID_BUTTON10", "ID_BUTTON11", "ID_BUTTON1", "ID_BUTTON8", "ID_BUTTON6",
                             "ID_BUTTON5", "ID_BUTTON13", "ID_BUTTON7", "ID_BUTTON9", "ID_BUTTON4"})
        EXPECT_FALSE(Control<wxWindow>(name)->IsThisEnabled()) << name << " is enabled without a token";
}
