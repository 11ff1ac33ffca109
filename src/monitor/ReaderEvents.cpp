/*
 * Gives each reader event its own type number, allocated at run time.
 */
#include "monitor/ReaderEvents.h"

wxDEFINE_EVENT(EVT_CARD_INSERTED, wxCommandEvent);
wxDEFINE_EVENT(EVT_CARD_REMOVED, wxCommandEvent);
wxDEFINE_EVENT(EVT_READER_ADDED, wxCommandEvent);
wxDEFINE_EVENT(EVT_READER_REMOVED, wxCommandEvent);
