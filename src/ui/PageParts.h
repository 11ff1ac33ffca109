// The parts the notebook's pages are built of: captions, password fields and the rows of their grids.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxGridBagSizer;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

// The border around every control of a page.
constexpr int kPageBorder = 5;
// The password fields of the PIN pages.
inline const wxSize kPinEntrySize(250, 25);

wxStaticText* AddText(wxWindow* parent, wxWindowID id, const wxString& name, const wxString& label);
wxTextCtrl* AddPasswordEntry(wxWindow* parent, wxWindowID id, const wxString& name, const wxSize& size);
// A caption in the first column and the control it labels in the second.
void AddRow(wxGridBagSizer* grid, int row, wxStaticText* caption, wxWindow* control);
// A control across both columns.
void AddWideRow(wxGridBagSizer* grid, int row, wxWindow* control);
