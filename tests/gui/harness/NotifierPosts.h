// The reader notifier's reports, posted to a window as the notifier would post them.
#pragma once

#include <wx/string.h>

class wxEvtHandler;

// A reader appears, with a usable card in it or without.
void PostReaderAdded(wxEvtHandler& window, const wxString& reader, bool card);
// The card of a reader arrives, or leaves.
void PostCardInserted(wxEvtHandler& window, const wxString& reader);
void PostCardRemoved(wxEvtHandler& window, const wxString& reader);
