/*
 * Queues each report on the window as a command event, so the handlers run when the event loop
 * next pumps, not inside these calls.
 */
#include "NotifierPosts.h"

#include "monitor/ReaderEvents.h"

#include <wx/event.h>

namespace {

void Post(wxEvtHandler& window, wxEventType type, const wxString& reader, long extra = 0)
{
    wxCommandEvent event(type, 0);
    event.SetString(reader);
    event.SetExtraLong(extra);
    // The queue keeps a clone, so the local event may die here.
    window.AddPendingEvent(event);
}

} // namespace

void PostReaderAdded(wxEvtHandler& window, const wxString& reader, bool card)
{
    // The arrival is queued before the card's insertion, and its extra long is 1 with a card, 0
    // without.
    Post(window, EVT_READER_ADDED, reader, card ? 1 : 0);
    if (card)
        PostCardInserted(window, reader);
}

void PostCardInserted(wxEvtHandler& window, const wxString& reader)
{
    Post(window, EVT_CARD_INSERTED, reader);
}

void PostCardRemoved(wxEvtHandler& window, const wxString& reader)
{
    Post(window, EVT_CARD_REMOVED, reader);
}
