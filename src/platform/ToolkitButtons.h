// Buttons as the desktop's toolkit makes its own: its words for the standard acts, and a picture
// button whose frame holds its whole picture.
#pragma once

#include <wx/defs.h>
#include <wx/string.h>

class wxWindow;

// The label the toolkit's own buttons (its message boxes, its password and file boxes) carry for
// `act` (wxID_OK, wxID_CANCEL, wxID_CLOSE) in the language the program runs in, with their
// mnemonic, as label markup: "A&nnuler" for Cancel in French.
wxString ToolkitButtonLabel(wxWindowID act);

// The button's frame hugs its picture: the theme's padding inside the button goes (it would cut
// into a picture as large as the button), the theme's border stays. The button's best size then
// is its picture and that border.
void FitButtonToPicture(wxWindow& button);
