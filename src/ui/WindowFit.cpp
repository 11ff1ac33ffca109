#include "ui/WindowFit.h"

#include "platform/NotebookTabs.h"
#include "ui/MainFrame.h"
#include "ui/NotebookPage.h"

#include <wx/display.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

// The largest notebook that fits the work area beside the logo.
wxSize NotebookRoom(wxWindow& window, wxWindow& logoPanel, wxNotebook& notebook)
{
    const wxSize client = WorkAreaClientSize(window);
    // On a screen lower than the logo, the logo's foot is cut off.
    const wxSize logoNeed = logoPanel.GetBestSize();
    logoPanel.SetMinSize(wxSize(logoNeed.x, std::min(logoNeed.y, client.y - 2 * kWindowBorder)));
    // What the window holds beside the notebook: the logo, and the borders of both.
    notebook.SetMinSize(wxSize(0, 0));
    const wxSize beside = window.GetSizer()->CalcMin();
    return wxSize(client.x - beside.x, client.y - 2 * kWindowBorder);
}

} // namespace

wxSize WorkAreaClientSize(const wxWindow& window)
{
    // The desktop's panels excluded; the window's frame around its client area too.
    return wxDisplay(&window).GetClientArea().GetSize() - (window.GetSize() - window.GetClientSize());
}

void KeepWithinWorkArea(wxWindow& window)
{
    // Grown, the window may reach past the work area's edge where it was placed for its old size.
    const wxRect area = wxDisplay(&window).GetClientArea();
    const wxRect rect = window.GetRect();
    const wxPoint inside(std::max(area.x, std::min(rect.x, area.GetRight() + 1 - rect.width)),
                         std::max(area.y, std::min(rect.y, area.GetBottom() + 1 - rect.height)));
    if (inside != rect.GetPosition())
        window.Move(inside);
}

wxSize PageRoom(const wxNotebook& notebook)
{
    return notebook.GetMinSize() - notebook.CalcSizeFromPage(wxSize(0, 0));
}

wxSize LargestPageNeed(const wxNotebook& notebook)
{
    wxSize largest;
    for (size_t i = 0; i < notebook.GetPageCount(); ++i)
        largest.IncTo(notebook.GetPage(i)->GetSizer()->GetMinSize());
    return largest;
}

void WrapInto(wxStaticText& sentence, int pageWidth)
{
    // Its page, in the notebook or on the shelf.
    wxWindow* page = &sentence;
    while (!dynamic_cast<NotebookPage*>(page))
        page = page->GetParent();
    // What its row needs beside it (borders, the box around it), seen with the sentence wider
    // than every other row of the page: the page's other controls may need more than `pageWidth`
    // (a window held to a small screen), and the sentence still wraps to `pageWidth`.
    sentence.SetMinSize(wxSize(1, -1));
    const int wider = page->GetSizer()->GetMinSize().x + 1;
    sentence.SetMinSize(wxSize(wider, -1));
    const int beside = page->GetSizer()->GetMinSize().x - wider;
    sentence.SetMinSize(wxDefaultSize);
    sentence.InvalidateBestSize();
    const int width = pageWidth - beside;
    if (sentence.GetBestSize().x > width)
        sentence.Wrap(std::max(1, width));
}

void MainFrame::FitToPages()
{
    // The sentences first take no room of their own: the other controls and the tabs decide the
    // width, never below the window's first size; the sentences then wrap into what is left.
    for (NotebookPage* page : Pages()) {
        for (const auto& [sentence, whole] : page->Sentences()) {
            sentence->SetLabel(whole);
            sentence->SetMinSize(wxSize(1, -1));
        }
    }
    // Never wider or taller than the screen's work area has room for: beyond it, the tabs and the
    // pages scroll.
    const wxSize room = NotebookRoom(*this, *logoPanel, *notebook);
    const wxSize chrome = notebook->CalcSizeFromPage(wxSize(0, 0));
    const int width =
        std::min(room.x, std::max({kNotebookSize.x, TabStripWidth(*notebook), LargestPageNeed(*notebook).x + chrome.x}));
    fittedPageWidth = width - chrome.x;
    for (NotebookPage* page : Pages()) {
        for (const auto& [sentence, whole] : page->Sentences())
            WrapInto(*sentence, fittedPageWidth);
    }
    const int height = std::min(room.y, std::max(kNotebookSize.y, LargestPageNeed(*notebook).y + chrome.y));
    notebook->SetMinSize(wxSize(width, height));

    // The window grows to what the pages need and never shrinks below it; the user's own larger
    // size stays.
    const wxSize needed = GetSizer()->GetMinSize();
    SetMinClientSize(needed);
    const wxSize client = GetClientSize();
    if (client.x < needed.x || client.y < needed.y) {
        SetClientSize(wxSize(std::max(client.x, needed.x), std::max(client.y, needed.y)));
        KeepWithinWorkArea(*this);
    }
    Layout();
    // Each page scrolls over what its controls need now.
    for (NotebookPage* page : Pages())
        page->FitInside();
    fittedNeed = LargestPageNeed(*notebook);
}

void MainFrame::FitWhenPagesChanged()
{
    if (LargestPageNeed(*notebook) != fittedNeed)
        FitToPages();
}
