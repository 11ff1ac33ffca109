// The desktop's file chooser behind a wxFileDialog, read and worked as the user sees it: its
// folder, its name field, its list of file types and what each type shows; the toolkit's dialog
// tells none of these.
#pragma once

#include <wx/string.h>

#include <vector>

class wxFileDialog;

// The folder the chooser shows.
wxString ChooserFolder(wxFileDialog& dialog);

// The text of a save chooser's name field.
wxString ChooserName(wxFileDialog& dialog);

// The names of the file types in the chooser's list, in its order.
std::vector<wxString> ChooserFileTypes(wxFileDialog& dialog);

// The user picks file type `index` in the chooser's own list (its combo box), as with the mouse;
// false when the chooser has no such list or item.
bool PickFileType(wxFileDialog& dialog, int index);

// File type `index` of the chooser lists a file of this name.
bool FileTypeLists(wxFileDialog& dialog, int index, const wxString& fileName);
