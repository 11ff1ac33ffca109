// The Information page's reader choice and the window's handlers of reader and card events: which
// reader is chosen, and the connection to the card in it.
#include "ui/InformationPage.h"

#include "token/KeyrionManagerMain.h"
#include "ui/ContentPage.h"
#include "ui/MainFrame.h"
#include "ui/OperationScope.h"

#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include <iterator>

int InformationPage::ReaderPosition(const wxString& readerName) const
{
    const auto found = readerStates.find(readerName);
    if (found == readerStates.end())
        return -1;
    return int(std::distance(readerStates.begin(), found));
}

bool InformationPage::ReaderHoldsCard(const wxString& readerName) const
{
    const auto found = readerStates.find(readerName);
    return found != readerStates.end() && found->second;
}

void InformationPage::SelectReaderItem(int index)
{
    // The module lists one slot per reader in the readers' name order: the slot just connected
    // belongs to the reader at the same position, which becomes the chosen one.
    if (index < 0 || size_t(index) >= readerStates.size())
        return;
    chosenReader = std::next(readerStates.begin(), index)->first;
    ShowChosenReader();
}


void InformationPage::ShowChosenReader()
{
    const int item = chosenReader.empty() ? wxNOT_FOUND : readerChoice->FindString(chosenReader, true);
    if (item != wxNOT_FOUND)
        readerChoice->SetSelection(item);
}

void InformationPage::OnCardInserted(wxCommandEvent& event)
{
    if (frame.DeferWhileBusy(event))
        return;
    OperationScope operation(frame);
    wxBusyCursor busy;
    const wxString readerName = event.GetString();
    readerStates[readerName] = true;
    if (!chosenReader.empty() && chosenReader != readerName)
        return;
    Manager().cardPresent = true;
    // The connection prefers the reader the card arrived in: the chosen one, or, with no reader
    // chosen, the one the user has just put a card into.
    Manager().RefreshAfterInsertion(ReaderPosition(readerName));
    awaitingFirstCard = false;
    frame.RefreshTokenInfo();
    frame.UpdateContentButtons(ContentPage::kNoObject, false);
}

void InformationPage::OnCardRemoved(wxCommandEvent& event)
{
    if (frame.DeferWhileBusy(event))
        return;
    OperationScope operation(frame);
    wxBusyCursor busy;
    const wxString readerName = event.GetString();
    readerStates[readerName] = false;
    if (readerName != chosenReader)
        return;
    // The reader stays chosen, so that the card put back into it reconnects here.
    Manager().Disconnect();
    frame.RefreshTokenInfo();
    frame.ClearPinFields();
}

void InformationPage::OnReaderAdded(wxCommandEvent& event)
{
    if (frame.DeferWhileBusy(event))
        return;
    OperationScope operation(frame);
    wxBusyCursor busy;
    readerStates[event.GetString()] = event.GetExtraLong() != 0;
    RebuildReaderChoice();
}

void InformationPage::OnReaderRemoved(wxCommandEvent& event)
{
    if (frame.DeferWhileBusy(event))
        return;
    OperationScope operation(frame);
    wxBusyCursor busy;
    const wxString readerName = event.GetString();
    readerStates.erase(readerName);
    readerWasRemoved = true;
    // The card the window showed went with its reader.
    if (readerName == chosenReader) {
        Manager().Disconnect();
        frame.ClearPinFields();
    }
    RebuildReaderChoice();
}

void InformationPage::RebuildReaderChoice()
{
    const size_t count = readerStates.size();
    // With a single reader left, that reader is the chosen one.
    if (count == 1 && !chosenReader.empty())
        chosenReader = readerStates.begin()->first;
    else if (!readerStates.count(chosenReader))
        chosenReader.clear();
    if (count == 0) {
        readerChoice->Clear();
        readerChoice->Append(_("No Readers"));
        readerChoice->SetSelection(0);
        Manager().Disconnect();
        frame.RefreshTokenInfo();
        return;
    }

    readerChoice->Clear();
    for (const auto& [name, present] : readerStates)
        readerChoice->Append(name);
    ShowChosenReader();

    if (!awaitingFirstCard && readerWasRemoved)
        ReconnectChosenReader();
}

void InformationPage::ReconnectChosenReader()
{
    // Slot positions follow the reader list, which has changed: the connection is made anew, and
    // only to a card that is in the chosen reader.
    Manager().Disconnect();
    if (ReaderHoldsCard(chosenReader)) {
        Manager().cardPresent = true;
        Manager().RefreshAfterInsertion(ReaderPosition(chosenReader));
    }
    frame.RefreshTokenInfo();
}

void InformationPage::OnReaderSelected(wxCommandEvent&)
{
    OperationScope operation(frame);
    wxBusyCursor busy;
    const int selection = readerChoice->GetSelection();
    if (selection < 0)
        return;
    const wxString chosen = readerChoice->GetString(unsigned(selection));
    // "No Readers" is not a reader; the reader already chosen needs nothing.
    if (!readerStates.count(chosen) || chosen == chosenReader)
        return;

    const wxString previous = chosenReader;
    const bool previousHadToken = Manager().cardPresent;
    // Whatever happens next, the card of the previous reader is no longer the window's.
    Manager().Disconnect();
    chosenReader = chosen;
    if (!ReaderHoldsCard(chosen)) {
        frame.ClearPinFields();
        frame.RefreshTokenInfo();
        return;
    }

    CK_RV rv = Manager().ConnectToken(ReaderPosition(chosen));
    if (rv != CKR_OK && previousHadToken && ReaderHoldsCard(previous)) {
        // Back to the card the window showed before.
        Manager().connected = false;
        rv = Manager().ConnectToken(ReaderPosition(previous));
    }
    if (rv != CKR_OK || !Manager().HasCurrentSlot()) {
        ShowChosenReader();
        frame.ClearPinFields();
        frame.RefreshTokenInfo();
        return;
    }
    Manager().cardPresent = true;
    frame.RefreshTokenInfo();
    Manager().LoadMechanisms();
    Manager().ClearContent();
    Manager().LoadContent(false);
}
