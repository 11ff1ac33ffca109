// Keyboard mnemonics (Alt + a letter) for the buttons and field captions of a page or dialog.
#pragma once

#include <wx/string.h>

#include <vector>

class wxControl;
class wxWindow;

// Gives every button and field caption inside `scope` a mnemonic no other of them has,
// in the interface language's own texts. Mnemonics a text already has are kept;
// the others, shortest text first, take the first free letter that starts a word, else
// any free letter.
void AssignMnemonics(wxWindow& scope);

// The controls of `scope` that carry mnemonics, in creation order.
std::vector<wxControl*> MnemonicControls(wxWindow& scope);

// The lower-case mnemonic character of a label's markup ("&Open" -> 'o'), empty when it has none.
wxString MnemonicOf(const wxString& markup);
