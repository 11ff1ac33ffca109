// The public key of a key pair on the card, to read, copy or save: an RSA key's modulus and
// exponent in hex, or the point (hex) and curve of a key on an elliptic curve.
#pragma once

#include "token/Attributes.h"
#include "token/KeyTypes.h"

#include <wx/dialog.h>

#include <optional>
#include <string>

class wxButton;
class wxTextCtrl;

// What a ".pub" file holds: both numbers under their headings, ASCII, CR LF only at the very end.
std::string PublicKeyFileText(const wxString& modulusHex, const wxString& exponentHex);

// A public key on a curve as the card holds it: an elliptic-curve key, or an Edwards one (Ed25519).
struct CurvePublicKey {
    wxString typeName;  // the key type's name: "EC", "Ed25519"
    Bytes ecParams;     // CKA_EC_PARAMS
    // The bare point, uncompressed on an elliptic curve; an Edwards key's raw public key.
    Bytes point;
};

// The curve as the dialog names it: "P-256 (1.2.840.10045.3.1.7), 256 bits"; a curve OpenSSL does
// not know by its OID alone.
wxString CurveText(const EcCurve& curve);

// What the ".pub" file of a key on a curve holds: the curve's name and OID, then the point, under
// their headings, ASCII, CR LF only at the very end.
std::string CurvePublicKeyFileText(const EcCurve& curve, const wxString& pointHex);

class ViewPubKeyInfoDlg : public wxDialog {
public:
    // An RSA key's dialog; SetKey gives it the numbers.
    ViewPubKeyInfoDlg();
    // The dialog of a key on a curve whose CKA_EC_PARAMS name a curve: it shows the key at once.
    explicit ViewPubKeyInfoDlg(const CurvePublicKey& key);

    // Keeps both numbers (hex) and shows them.
    void SetKey(const wxString& modulusHex, const wxString& exponentHex);
    // The label of the key's pair, which the save suggests as the file's name.
    void SetFileLabel(const wxString& label);

    void OnCopy(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);

    static const wxWindowID ID_STATICTEXT1, ID_TEXTCTRL1, ID_STATICTEXT2, ID_TEXTCTRL2, ID_BUTTON1, ID_BUTTON2,
        ID_BUTTON3;

private:
    // The box and the captions of the key's two fields: its value in hex, and what goes with it.
    ViewPubKeyInfoDlg(const wxString& boxCaption, const wxString& valueCaption, const wxString& detailCaption);

    // Keeps the value (hex) and what goes with it, and shows them.
    void ShowKey(const wxString& valueHex, const wxString& detailText);
    // The value in lines of whole bytes as wide as its field; again when the field's width changes.
    void ShowValueInLines();

    wxTextCtrl* valueField = nullptr;
    wxTextCtrl* detailField = nullptr;
    wxButton* copyButton = nullptr;
    wxButton* saveButton = nullptr;
    wxButton* okButton = nullptr;
    // The modulus or the point, in hex.
    wxString value;
    // The exponent in hex, or the curve's text.
    wxString detail;
    // The key on a curve the dialog shows; none for an RSA key.
    std::optional<CurvePublicKey> curveKey;
    // The digits of each line of the value as shown; 0 before it is.
    size_t digitsPerLine = 0;
    wxString fileLabel;
};

// Shows the public key dialog for these numbers and waits until it is closed; nothing at all when
// there is no modulus. `label`: the label of the key's pair, empty for none.
void ShowPublicKeyDialog(const wxString& modulusHex, const wxString& exponentHex, const wxString& label = wxString());

// The same for a key on a curve; nothing at all when it has no point or its CKA_EC_PARAMS name no
// curve.
void ShowPublicKeyDialog(const CurvePublicKey& key, const wxString& label = wxString());
