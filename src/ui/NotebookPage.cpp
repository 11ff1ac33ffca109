#include "ui/NotebookPage.h"

#include "ui/MainFrame.h"

#include <wx/stattext.h>

namespace {

// Pixels per step where a page scrolls.
constexpr int kScrollStep = 10;

} // namespace

NotebookPage::NotebookPage(MainFrame& frame, wxWindow* notebook, wxWindowID id, const char* name)
    : wxScrolledWindow(notebook, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL, name),
      frame(frame)
{
    SetScrollRate(kScrollStep, kScrollStep);
}

wxStaticText* NotebookPage::Wrappable(wxStaticText* sentence)
{
    sentences.push_back({sentence, sentence->GetLabel()});
    return sentence;
}

KeyrionManagerMain& NotebookPage::Manager() const
{
    return *frame.Manager();
}
