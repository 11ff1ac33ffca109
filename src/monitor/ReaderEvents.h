// The reader notifier's command events to the window (identifier 0). Each carries the reader's PC/SC
// name as its string; EVT_READER_ADDED carries 1 in its extra long when a usable card is in the
// reader.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(EVT_CARD_INSERTED, wxCommandEvent);
wxDECLARE_EVENT(EVT_CARD_REMOVED, wxCommandEvent);
wxDECLARE_EVENT(EVT_READER_ADDED, wxCommandEvent);
wxDECLARE_EVENT(EVT_READER_REMOVED, wxCommandEvent);
