#include "ProgressBoxes.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/progdlg.h>

namespace {

// The flags a progress box was made with (kept by the box for its subclasses).
class ProgressStyle : public wxGenericProgressDialog {
public:
    static int Of(const wxGenericProgressDialog& box) { return (box.*&ProgressStyle::GetPDStyle)(); }
};

// Sees the events of every window: a progress box shows itself when it is made, and hides itself
// or is destroyed with the message it showed last.
class Recorder : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override
    {
        auto* box = dynamic_cast<wxGenericProgressDialog*>(event.GetEventObject());
        if (!box)
            return Event_Skip;
        const bool shown = event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown();
        const bool going = event.GetEventType() == wxEVT_DESTROY ||
                           (event.GetEventType() == wxEVT_SHOW && !static_cast<wxShowEvent&>(event).IsShown());
        if (shown)
            ProgressBoxes::Instance().Record(
                {box->GetTitle(), box->GetMessage(), box->GetMessage(), ProgressStyle::Of(*box), box->GetRange(),
                 !box->GetParent()});
        else if (going)
            ProgressBoxes::Instance().UpdateLast(box->GetMessage());
        return Event_Skip;
    }
};

} // namespace

ProgressBoxes& ProgressBoxes::Instance()
{
    static ProgressBoxes boxes;
    return boxes;
}

void ProgressBoxes::Install()
{
    static Recorder recorder;
    wxEvtHandler::AddFilter(&recorder);
}

void ProgressBoxes::ExpectOnlyBox(const wxString& title, const wxString& firstMessage,
                                  const wxString& lastMessage) const
{
    ASSERT_EQ(boxes.size(), 1u) << "progress boxes shown";
    const Box& box = boxes.front();
    EXPECT_EQ(box.title, title);
    EXPECT_EQ(box.firstMessage, firstMessage);
    EXPECT_EQ(box.lastMessage, lastMessage);
    EXPECT_EQ(box.range, 10);
    EXPECT_EQ(box.style & (wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_CAN_ABORT), wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    EXPECT_TRUE(box.parentless);
}

void ProgressBoxes::UpdateLast(const wxString& message)
{
    if (!boxes.empty())
        boxes.back().lastMessage = message;
}
