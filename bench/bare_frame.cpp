// The anchor of the start-up and memory figures: a bare toolkit window of the main window's size
// with a notebook of four pages, each holding one label, and nothing else.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

class BareFrameApp : public wxApp {
public:
    bool OnInit() override
    {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Bare Frame", wxDefaultPosition, wxSize(835, 470));
        auto* notebook = new wxNotebook(frame, wxID_ANY);
        for (const char* title : {"Information", "Change Password", "Unlock Password", "Content"}) {
            auto* page = new wxPanel(notebook);
            auto* sizer = new wxBoxSizer(wxVERTICAL);
            sizer->Add(new wxStaticText(page, wxID_ANY, title), 0, wxALL, 5);
            page->SetSizer(sizer);
            notebook->AddPage(page, title);
        }
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(BareFrameApp);
