// What every page of the main window's notebook has: its controls scroll where the window is
// smaller than they need (a screen too small for the window), a control that takes the keyboard
// scrolls into view, and it names the sentences that wrap to the pages' width.
#pragma once

#include <wx/scrolwin.h>
#include <wx/string.h>

#include <vector>

class KeyrionManagerMain;
class MainFrame;
class wxStaticText;

class NotebookPage : public wxScrolledWindow {
public:
    // A sentence that wraps onto more lines where the pages are narrower than it, with its whole text.
    struct Sentence {
        wxStaticText* text;
        wxString whole;
    };

    NotebookPage(MainFrame& frame, wxWindow* notebook, wxWindowID id, const char* name);

    const std::vector<Sentence>& Sentences() const { return sentences; }

protected:
    // Registers a sentence that wraps.
    wxStaticText* Wrappable(wxStaticText* sentence);
    KeyrionManagerMain& Manager() const;

    // The window: its handlers are bound there, where a control's event arrives after every window
    // on its way has seen it.
    MainFrame& frame;

private:
    std::vector<Sentence> sentences;
};
