// Generation of an RSA key pair on the card: the key types and lengths the token says it generates
// on the card itself, and the button that asks it to.
#pragma once

#include <wx/dialog.h>

#include <vector>

class KeyrionManagerMain;
struct MechanismEntry;
class wxButton;
class wxChoice;
class wxPanel;
class wxStaticText;

class KeypairGenerationDlg : public wxDialog {
public:
    // `token` is borrowed for the dialog's life; it runs the generation.
    explicit KeypairGenerationDlg(KeyrionManagerMain* token);

    // Remembers the token and its mechanism table (borrowed) and offers what the table allows: one
    // "RSA Keypair" and its minimum and maximum length for every RSA key pair generation the card
    // does in hardware. Without one the placeholders stay, the lists and Generate are disabled and
    // the dialog says that the card offers no key type.
    void SetMechanisms(KeyrionManagerMain* token, const std::vector<MechanismEntry>& table);

    // Generates a key pair of the chosen length, reports the outcome and ends the dialog (4 after a
    // success, 8 otherwise).
    void OnGenerate(wxCommandEvent& event);
    // Ends the dialog with 4.
    void OnCancel(wxCommandEvent& event);
    // Sizes the two lists to their items and the dialog to its content.
    void FitChoicesToTheirItems();
    // Enables the lists and Generate when `any` key type is offered; else says why they are not.
    void OfferKeyTypes(bool any);

    static constexpr int kGenerated = 4;
    static constexpr int kFailed = 8;
    static constexpr int kCancelled = 4;

    static const wxWindowID ID_PANEL1, ID_STATICTEXT1, ID_CHOICE1, ID_STATICTEXT2, ID_CHOICE2, ID_STATICTEXT3,
        ID_STATICTEXT4, ID_BUTTON2, ID_BUTTON1;

private:
    wxButton* cancelButton = nullptr;
    wxChoice* keyTypeChoice = nullptr;
    wxStaticText* keyLengthLabel = nullptr;
    wxButton* generateButton = nullptr;
    wxPanel* panel = nullptr;
    wxStaticText* keyTypeLabel = nullptr;
    wxStaticText* explanation = nullptr;
    wxStaticText* noKeyTypeNote = nullptr;
    wxChoice* keyLengthChoice = nullptr;

    const std::vector<MechanismEntry>* mechanisms = nullptr;
    KeyrionManagerMain* manager = nullptr;
};
