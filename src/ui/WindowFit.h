// The measures of the main window's fit to its pages and to the screen's work area.
#pragma once

#include <wx/gdicmn.h>

class wxNotebook;
class wxStaticText;
class wxWindow;

// The border around the logo and the notebook.
constexpr int kWindowBorder = 5;
// The notebook's size where every text fits (English); other languages may need more.
inline const wxSize kNotebookSize(550, 470);

// The largest client size whose window fits the display's work area.
wxSize WorkAreaClientSize(const wxWindow& window);
// Moves the window back inside the work area where it reaches past its edges.
void KeepWithinWorkArea(wxWindow& window);
// The room the notebook has for a page at its least.
wxSize PageRoom(const wxNotebook& notebook);
// The largest of the minimum sizes of the notebook's pages.
wxSize LargestPageNeed(const wxNotebook& notebook);
// Wraps the sentence (showing its whole text before) where its page would need more than
// `pageWidth` for it.
void WrapInto(wxStaticText& sentence, int pageWidth);
