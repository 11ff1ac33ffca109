// Generation of a key pair on the card: the key types, and the RSA lengths or EC curves, the token
// says it generates on the card itself, and the button that asks it to.
#pragma once

#include "token/KeyTypes.h"

#include <p11-kit/pkcs11.h>
#include <wx/arrstr.h>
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

    // Remembers the token and its mechanism table (borrowed) and offers what the table allows, for
    // the key pair generations the card does in hardware: one "RSA Keypair" for each RSA one, with
    // the minimum and maximum length of each, then one "EC Keypair" with the curves whose size lies
    // within an EC one's sizes. Without any the placeholders stay, the lists and Generate are
    // disabled and the dialog says that the card offers no key type.
    void SetMechanisms(KeyrionManagerMain* token, const std::vector<MechanismEntry>& table);

    // Generates a key pair of the chosen length or curve, reports the outcome and ends the dialog (4
    // after a success, 8 otherwise).
    void OnGenerate(wxCommandEvent& event);
    // Ends the dialog with 4.
    void OnCancel(wxCommandEvent& event);
    // The key type chosen: the second list shows its lengths or curves.
    void OnKeyTypeChosen(wxCommandEvent& event);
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
    enum class KeyKind { Rsa, Ec };
    // The second list's items for `kind`: the RSA lengths, or the curves' names.
    wxArrayString ItemsOf(KeyKind kind) const;
    // Shows the lengths or curves of `kind` in the second list, the first chosen, under its caption.
    void ShowChoicesOf(KeyKind kind);
    // The curve chosen in the second list; none while it shows RSA lengths.
    const EcCurve* ChosenCurve() const;

    wxButton* cancelButton = nullptr;
    wxChoice* keyTypeChoice = nullptr;
    wxStaticText* keyLengthLabel = nullptr;
    wxButton* generateButton = nullptr;
    wxPanel* panel = nullptr;
    wxStaticText* keyTypeLabel = nullptr;
    wxStaticText* explanation = nullptr;
    wxStaticText* noKeyTypeNote = nullptr;
    wxChoice* keyLengthChoice = nullptr;

    // The second list's size: as wide as the widest item any key type offered puts there.
    wxSize lengthListSize;
    const std::vector<MechanismEntry>* mechanisms = nullptr;
    KeyrionManagerMain* manager = nullptr;
    // What each item of the key type list generates, and what the second list shows now.
    std::vector<KeyKind> keyKinds;
    KeyKind shownKind = KeyKind::Rsa;
    // The lengths of every RSA generation on the card, each one's minimum and maximum, in table
    // order; the curves EC generations on the card take, in the order they are offered.
    std::vector<CK_ULONG> rsaLengths;
    std::vector<EcCurve> ecCurves;
};
