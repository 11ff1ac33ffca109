#include "ui/PageParts.h"

#include "platform/AccessibleNames.h"

#include <wx/gbsizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

wxStaticText* AddText(wxWindow* parent, wxWindowID id, const wxString& name, const wxString& label)
{
    return new wxStaticText(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, name);
}

wxTextCtrl* AddPasswordEntry(wxWindow* parent, wxWindowID id, const wxString& name, const wxSize& size)
{
    return new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, size, wxTE_PASSWORD, wxDefaultValidator,
                          name);
}

void AddRow(wxGridBagSizer* grid, int row, wxStaticText* caption, wxWindow* control)
{
    SetLabelFor(*caption, *control);
    grid->Add(caption, wxGBPosition(row, 0), wxDefaultSpan, wxALL | wxALIGN_CENTER_VERTICAL, kPageBorder);
    grid->Add(control, wxGBPosition(row, 1), wxDefaultSpan, wxALL | wxALIGN_CENTER_VERTICAL, kPageBorder);
}

void AddWideRow(wxGridBagSizer* grid, int row, wxWindow* control)
{
    grid->Add(control, wxGBPosition(row, 0), wxGBSpan(1, 2), wxALL | wxALIGN_CENTER_VERTICAL, kPageBorder);
}
