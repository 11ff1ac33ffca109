#include "ui/ViewPubKeyInfoDlg.h"

#include "platform/AccessibleNames.h"
#include "platform/ReplaceFile.h"
#include "platform/ToolkitButtons.h"
#include "token/HexString.h"
#include "token/PemText.h"
#include "ui/FileChooser.h"
#include "ui/Mnemonics.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

// These ids are made once at program start and shared by every dialog; the button ids tie the
// controls to the Bind calls and the Escape key.
const wxWindowID ViewPubKeyInfoDlg::ID_STATICTEXT1 = wxNewId();
const wxWindowID ViewPubKeyInfoDlg::ID_TEXTCTRL1 = wxNewId();
const wxWindowID ViewPubKeyInfoDlg::ID_STATICTEXT2 = wxNewId();
const wxWindowID ViewPubKeyInfoDlg::ID_TEXTCTRL2 = wxNewId();
const wxWindowID ViewPubKeyInfoDlg::ID_BUTTON1 = wxNewId();
const wxWindowID ViewPubKeyInfoDlg::ID_BUTTON2 = wxNewId();
const wxWindowID ViewPubKeyInfoDlg::ID_BUTTON3 = wxNewId();

namespace {

constexpr int kBorder = 5;
// What the dialog's Ok ends its modal loop with.
constexpr int kClosed = 4;

std::string Ascii(const wxString& text)
{
    // The length comes from the converted buffer, so the bytes are copied without looking for a
    // terminator.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// Digits of a line of the modulus or point, for `fitting` digits of room: whole bytes, in groups of four
// where there is room for more than one group.
size_t DigitsPerLine(int fitting)
{
    constexpr int kGroup = 8;
    if (fitting >= 2 * kGroup)
        return size_t(fitting / kGroup * kGroup);
    return size_t(std::max(2, fitting / 2 * 2));
}

// The file types of a saved key: the ".pub" text first, then PEM.
constexpr int kPemFileType = 1;

wxString KeyFileTypes(bool onCurve)
{
    return wxString::Format("%s (*.pub)|*.pub|%s (*.pem)|*.pem",
                            onCurve ? _("Curve and point") : _("Modulus and exponent"), _("PEM public key"));
}

// A key whose modulus or exponent could not be read is never written: that is a write failure, and
// a file already there stays as it is.
WriteResult WriteKeyFile(const wxString& path, int fileType, const wxString& modulusHex, const wxString& exponentHex)
{
    if (modulusHex.empty() || exponentHex.empty())
        return WriteResult::WriteFailed;
    const std::string text = fileType == kPemFileType ? RsaPublicKeyPem(Ascii(modulusHex), Ascii(exponentHex))
                                                      : PublicKeyFileText(modulusHex, exponentHex);
    // An empty result is refused before the path is touched, so an existing file is not replaced
    // by an empty one.
    if (text.empty())
        return WriteResult::WriteFailed;
    return WriteFileReplacing(path, text.data(), text.size());
}

// The same for a key on a curve: a curve OpenSSL does not know, or a point not on it, has no PEM
// form, and the save fails as a write does.
WriteResult WriteKeyFile(const wxString& path, int fileType, const CurvePublicKey& key)
{
    const std::optional<EcCurve> curve = CurveOfParams(key.ecParams);
    if (!curve || key.point.empty())
        return WriteResult::WriteFailed;
    const std::string text =
        fileType == kPemFileType ? CurvePublicKeyPem(key.ecParams, key.point)
                                 : CurvePublicKeyFileText(*curve, HexString(key.point.data(), key.point.size()));
    if (text.empty())
        return WriteResult::WriteFailed;
    return WriteFileReplacing(path, text.data(), text.size());
}

} // namespace

std::string PublicKeyFileText(const wxString& modulusHex, const wxString& exponentHex)
{
    // Inner lines end in \n and only the last in \r\n; changing either changes the bytes of every
    // saved .pub file.
    return "PUBLIC KEY MODULUS\n\n" + Ascii(modulusHex) + "\n\nPUBLIC KEY EXPONENT\n\n" + Ascii(exponentHex) +
           "\r\n";
}

wxString CurveText(const EcCurve& curve)
{
    const wxString oid = OidOfCurve(curve);
    if (oid.empty() || oid == curve.name)
        return curve.name;
    if (curve.bits == 0)
        return wxString::Format("%s (%s)", curve.name, oid);
    return wxString::Format(wxPLURAL("%s (%s), %u bit", "%s (%s), %u bits", curve.bits), curve.name, oid, curve.bits);
}

std::string CurvePublicKeyFileText(const EcCurve& curve, const wxString& pointHex)
{
    const wxString oid = OidOfCurve(curve);
    const wxString named = oid.empty() || oid == curve.name ? curve.name : curve.name + " " + oid;
    return "PUBLIC KEY CURVE\n\n" + Ascii(named) + "\n\nPUBLIC KEY POINT\n\n" + Ascii(pointHex) + "\r\n";
}

ViewPubKeyInfoDlg::ViewPubKeyInfoDlg()
    : ViewPubKeyInfoDlg(_("RSA Public Key information"), _("Modulus:"), _("Exponent:"))
{
}

ViewPubKeyInfoDlg::ViewPubKeyInfoDlg(const CurvePublicKey& key)
    : ViewPubKeyInfoDlg(wxString::Format(_("%s Public Key information"), key.typeName), _("Point:"), _("Curve:"))
{
    curveKey = key;
    const std::optional<EcCurve> curve = CurveOfParams(key.ecParams);
    ShowKey(HexString(key.point.data(), key.point.size()), curve ? CurveText(*curve) : wxString());
}

ViewPubKeyInfoDlg::ViewPubKeyInfoDlg(const wxString& boxCaption, const wxString& valueCaption,
                                     const wxString& detailCaption)
    : wxDialog(nullptr, wxID_ANY, "Public Key", wxDefaultPosition, wxSize(516, 449), wxDEFAULT_DIALOG_STYLE)
{
    auto* box = new wxStaticBox(this, wxID_ANY, boxCaption, wxDefaultPosition, wxDefaultSize, 0, "ID_STATICBOX1");
    auto* content = new wxStaticBoxSizer(box, wxVERTICAL);

    // Both fields in the theme's own text colour: read-only, yet they take the focus, scroll and
    // can be selected. The value (modulus or point) shows whole, in lines of whole bytes as wide as
    // its field (the toolkit's own wrapping would put a hyphen where it breaks the number); the
    // exponent or the curve wraps.
    const long readOnlyNumber = wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxBORDER_NONE | wxVSCROLL;
    auto* valueCaptionText = new wxStaticText(box, ID_STATICTEXT1, valueCaption, wxDefaultPosition, wxDefaultSize, 0,
                                              "ID_STATICTEXT1");
    content->Add(valueCaptionText, 0, wxALL, kBorder);
    valueField = new wxTextCtrl(box, ID_TEXTCTRL1, wxEmptyString, wxDefaultPosition, wxSize(-1, 200),
                                readOnlyNumber | wxHSCROLL | wxTE_DONTWRAP, wxDefaultValidator, "ID_TEXTCTRL1");
    valueField->SetFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE));
    valueField->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        ShowValueInLines();
    });
    SetLabelFor(*valueCaptionText, *valueField);
    content->Add(valueField, 0, wxALL | wxEXPAND, kBorder);

    auto* detailCaptionText = new wxStaticText(box, ID_STATICTEXT2, detailCaption, wxDefaultPosition, wxDefaultSize,
                                               0, "ID_STATICTEXT2");
    content->Add(detailCaptionText, 0, wxALL, kBorder);
    detailField = new wxTextCtrl(box, ID_TEXTCTRL2, wxEmptyString, wxDefaultPosition, wxSize(-1, 100),
                                 readOnlyNumber, wxDefaultValidator, "ID_TEXTCTRL2");
    SetLabelFor(*detailCaptionText, *detailField);
    content->Add(detailField, 0, wxALL | wxEXPAND, kBorder);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    copyButton = new wxButton(box, ID_BUTTON1, _("Copy"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "ID_BUTTON1");
    saveButton = new wxButton(box, ID_BUTTON2, _("Save"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "ID_BUTTON2");
    okButton = new wxButton(box, ID_BUTTON3, ToolkitButtonLabel(wxID_OK), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, "ID_BUTTON3");
    okButton->SetDefault();
    okButton->SetFocus();
    SetEscapeId(ID_BUTTON3);
    AssignMnemonics(*this);
    for (wxButton* button : {copyButton, saveButton, okButton})
        buttons->Add(button, 0, wxALL, kBorder);
    content->Add(buttons, 0, wxALL | wxALIGN_RIGHT, kBorder);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(content, 1, wxALL | wxEXPAND, kBorder);
    SetSizer(top);
    // The first size where everything fits; larger where the buttons or a translation need more.
    SetMinClientSize(top->GetMinSize());
    Layout();
    Centre(wxBOTH);

    Bind(wxEVT_BUTTON, &ViewPubKeyInfoDlg::OnCopy, this, ID_BUTTON1);
    Bind(wxEVT_BUTTON, &ViewPubKeyInfoDlg::OnSave, this, ID_BUTTON2);
    Bind(wxEVT_BUTTON, &ViewPubKeyInfoDlg::OnOk, this, ID_BUTTON3);
}

void ViewPubKeyInfoDlg::SetKey(const wxString& modulusHex, const wxString& exponentHex)
{
    ShowKey(modulusHex, exponentHex);
}

void ViewPubKeyInfoDlg::SetFileLabel(const wxString& label)
{
    fileLabel = label;
}

void ViewPubKeyInfoDlg::ShowKey(const wxString& valueHex, const wxString& detailText)
{
    value = valueHex;
    detail = detailText;
    digitsPerLine = 0;
    ShowValueInLines();
    detailField->ChangeValue(detail);
}

void ViewPubKeyInfoDlg::ShowValueInLines()
{
    // Room for the digits beside the vertical scroll bar and the text's margins.
    const int digitWidth = std::max(1, valueField->GetTextExtent("0").GetWidth());
    const int room = valueField->GetClientSize().GetWidth() - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) -
                     2 * digitWidth;
    const size_t perLine = DigitsPerLine(room / digitWidth);
    if (perLine == digitsPerLine)
        return;
    digitsPerLine = perLine;
    wxString lines;
    for (size_t start = 0; start < value.length(); start += perLine)
        lines << (start ? "\n" : "") << value.Mid(start, perLine);
    valueField->ChangeValue(lines);
}

void ViewPubKeyInfoDlg::OnCopy(wxCommandEvent&)
{
    // The selection shows what was copied; the clipboard gets the modulus or the point alone, in
    // one piece.
    valueField->SelectAll();
    if (!wxTheClipboard->Open())
        return;
    wxTheClipboard->SetData(new wxTextDataObject(value));
    wxTheClipboard->Close();
}

void ViewPubKeyInfoDlg::OnSave(wxCommandEvent&)
{
    const auto chosen =
        ChooseFileToSave(FileKind::PublicKey, "Save public key to file", KeyFileTypes(curveKey.has_value()), fileLabel);
    if (!chosen)
        return;
    const WriteResult written = curveKey ? WriteKeyFile(chosen->path, chosen->fileType, *curveKey)
                                         : WriteKeyFile(chosen->path, chosen->fileType, value, detail);
    switch (written) {
    case WriteResult::CreateFailed:
        wxMessageBox(_("General Error"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        return;
    case WriteResult::WriteFailed:
        wxMessageBox(_("Error writing key"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        return;
    case WriteResult::Ok:
        break;
    }
    TellSaved(_("Public key correctly saved"), chosen->path);
}

void ViewPubKeyInfoDlg::OnOk(wxCommandEvent&)
{
    EndModal(kClosed);
}

void ShowPublicKeyDialog(const wxString& modulusHex, const wxString& exponentHex, const wxString& label)
{
    if (modulusHex.empty())
        return;
    ViewPubKeyInfoDlg dialog;
    dialog.SetKey(modulusHex, exponentHex);
    dialog.SetFileLabel(label);
    dialog.ShowModal();
}

void ShowPublicKeyDialog(const CurvePublicKey& key, const wxString& label)
{
    if (key.point.empty() || !CurveOfParams(key.ecParams))
        return;
    ViewPubKeyInfoDlg dialog(key);
    dialog.SetFileLabel(label);
    dialog.ShowModal();
}
