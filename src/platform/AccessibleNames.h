// What assistive technologies read of the window's controls. The toolkit has no accessibility
// objects of its own on this platform: names, label relations and roles go to the GTK widgets'
// own objects, which the desktop's accessibility bus shows.
#pragma once

#include <wx/string.h>

class wxStaticText;
class wxWindow;

// The name a screen reader reads for `control` (a control without text of its own: a picture
// button, a field, a tree).
void SetAccessibleName(wxWindow& control, const wxString& name);
// The name the control has on the bus, empty when it has none.
wxString AccessibleName(const wxWindow& control);

// `caption` labels `control` (a sibling): its mnemonic moves the focus there, a screen reader hears
// the control labelled by it, and the control is named by the caption's text.
void SetLabelFor(wxStaticText& caption, wxWindow& control);
// `caption` labels a control and names it (SetLabelFor was called for them).
bool LabelsAControl(const wxStaticText& caption);

// A top-level window shown as a dialog rather than as a frame.
void ShowAsDialog(wxWindow& window);
bool ShownAsDialog(const wxWindow& window);
