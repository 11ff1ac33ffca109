// A field caption as the keyboard and a screen reader meet it: its mnemonic pressed for real (Alt and
// the letter, through the X server), and the "label for" and "labelled by" relations the desktop's
// accessibility objects report.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

class wxStaticText;
class wxWindow;

// Presses Alt with `letter` (any script: a key of the display is given the letter where its layout
// has none) and releases both. The keys go to the window that has the keyboard.
void PressAltWith(wxUniChar letter);

// The name of the control under `top` that has the keyboard (the toolkit's own focus, which may be
// a part of the control: a choice's button), empty when none has.
std::string FocusedControl(wxWindow& top);

// The names of the windows under `top` that `control`'s accessible object is "labelled by", and
// those that it is the "label for".
std::vector<std::string> LabelledBy(const wxWindow& control, wxWindow& top);
std::vector<std::string> LabelFor(const wxWindow& control, wxWindow& top);

// A caption and the field it names.
struct CaptionOf {
    wxStaticText* caption;
    wxWindow* field;
};

// In `top` (shown), from `start` (a control that is none of the fields), presses each caption's
// mnemonic in turn and expects the keyboard in the caption's own field and no button pressed; and
// expects the field "labelled by" its caption and the caption the "label for" its field alone.
void ExpectMnemonicsLeadToTheirFields(wxWindow& top, wxWindow& start, const std::vector<CaptionOf>& captions);
