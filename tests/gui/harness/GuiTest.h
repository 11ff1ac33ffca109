// Base fixture of the window tests: owns the frame under test, finds controls by their names and
// checks at the end that every announced dialog was shown.
#pragma once

#include "DialogExpectations.h"
#include "Pump.h"

#include <gtest/gtest.h>
#include <wx/window.h>

#include "ui/MainFrame.h"

class wxChoice;

// The user chooses item `index` of `choice`: its selection, then its event, as the toolkit sends it.
void ChooseItem(wxChoice& choice, int index);

class GuiTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Builds and shows the main window as start-up does (`admin`: as started with -a).
    MainFrame* OpenFrame(bool admin = false);
    // Destroys the window (as closing it does) and handles the deferred deletion; a reader notifier
    // that does not stop within seconds ends the test process with a failure.
    void CloseFrame();

    template <typename T>
    T* Control(const char* name) const
    {
        wxWindow* window = wxWindow::FindWindowByName(name, frame);
        T* control = dynamic_cast<T*>(window);
        EXPECT_NE(control, nullptr) << "no control " << name << " of the expected kind";
        return control;
    }

    DialogExpectations& Dialogs() { return DialogExpectations::Instance(); }

    // The user types into a field, reads it, clicks a button (its handler runs, then the queue).
    void Type(const char* field, const wxString& text);
    wxString Text(const char* field);
    void Click(const char* button);
    // The reader choice is set to `index` as the user would (the choice's event, then the queue).
    void ChooseReader(int index);
    // Every button that acts on a token (the Content page's eight, "Change", "Unlock", "Reset") is off.
    void ExpectTokenButtonsOff();

    MainFrame* frame = nullptr;
};
