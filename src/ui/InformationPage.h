// The Information page: the reader choice, the token's identity and the About button. It follows
// the readers and cards the notifier reports (ReaderHandlers.cpp): the chosen reader's card is the
// one the window shows.
#pragma once

#include "ui/NotebookPage.h"

#include <p11-kit/pkcs11.h>

#include <map>
#include <vector>

class wxButton;
class wxChoice;

class InformationPage : public NotebookPage {
public:
    InformationPage(MainFrame& frame, wxWindow* notebook);

    static const wxWindowID ID_PANEL4, ID_STATICTEXT13, ID_CHOICE1, ID_STATICTEXT14, ID_STATICTEXT22,
        ID_STATICTEXT23, ID_STATICTEXT24, ID_STATICTEXT25, ID_STATICTEXT26, ID_STATICTEXT27, ID_STATICTEXT28,
        ID_STATICTEXT29, ID_STATICTEXT30, ID_STATICTEXT31, ID_STATICTEXT32, ID_STATICTEXT33, ID_STATICTEXT4,
        ID_BUTTON2;

    wxChoice* ReaderChoice() const { return readerChoice; }
    wxButton* AboutButton() const { return aboutButton; }

    // Makes the reader at `index` (name order, the position of its slot) the chosen one and shows it.
    void SelectReaderItem(int index);
    // The reader whose token the window shows or waits for; empty when none is chosen.
    const wxString& ChosenReader() const { return chosenReader; }
    // The notifier last reported a usable card in this reader.
    bool ReaderHoldsCard(const wxString& readerName) const;

    // The token's identity as the module reports it, or "--" in every field.
    void ShowValues(const CK_TOKEN_INFO& info);
    void ShowNoValues();
    // The "No smart card detected" line.
    void ShowNoCardNotice(bool shown);

private:
    void OnAbout(wxCommandEvent& event);
    void OnReaderSelected(wxCommandEvent& event);
    void OnCardInserted(wxCommandEvent& event);
    void OnCardRemoved(wxCommandEvent& event);
    void OnReaderAdded(wxCommandEvent& event);
    void OnReaderRemoved(wxCommandEvent& event);

    // The reader choice: every reader by name, or "No Readers"; the chosen one selected.
    void RebuildReaderChoice();
    void ShowChosenReader();
    // Position of a reader in the reader list (name order), -1 when unknown.
    int ReaderPosition(const wxString& readerName) const;
    // A new connection to the card in the chosen reader, if it holds one.
    void ReconnectChosenReader();

    wxChoice* readerChoice = nullptr;
    wxStaticText* labelValue = nullptr;
    wxStaticText* modelValue = nullptr;
    wxStaticText* appletValue = nullptr;
    wxStaticText* manufacturerValue = nullptr;
    wxStaticText* serialValue = nullptr;
    wxStaticText* freeMemoryValue = nullptr;
    wxStaticText* noCardText = nullptr;
    wxButton* aboutButton = nullptr;

    // Every reader the notifier reported, in name order, with true when a usable card is in it.
    std::map<wxString, bool> readerStates;
    // Readers are tied to the choice by name: positions move when readers come and go.
    wxString chosenReader;
    bool awaitingFirstCard = true;
    bool readerWasRemoved = false;
};
