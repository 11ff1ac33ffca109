#include "ui/ViewPubKeyInfoDlg.h"

#include "platform/AccessibleNames.h"
#include "platform/ReplaceFile.h"
#include "token/PemText.h"
#include "ui/Mnemonics.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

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
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// Digits of a line of the modulus, for `fitting` digits of room: whole bytes, in groups of four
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

wxString KeyFileTypes()
{
    return wxString::Format("%s (*.pub)|*.pub|%s (*.pem)|*.pem", _("Modulus and exponent"), _("PEM public key"));
}

// A key whose modulus or exponent could not be read is never written: that is a write failure, and
// a file already there stays as it is.
WriteResult WriteKeyFile(const wxString& path, int fileType, const wxString& modulusHex, const wxString& exponentHex)
{
    if (modulusHex.empty() || exponentHex.empty())
        return WriteResult::WriteFailed;
    const std::string text = fileType == kPemFileType ? RsaPublicKeyPem(Ascii(modulusHex), Ascii(exponentHex))
                                                      : PublicKeyFileText(modulusHex, exponentHex);
    if (text.empty())
        return WriteResult::WriteFailed;
    return WriteFileReplacing(path, text.data(), text.size());
}

} // namespace

std::string PublicKeyFileText(const wxString& modulusHex, const wxString& exponentHex)
{
    return "PUBLIC KEY MODULUS\n\n" + Ascii(modulusHex) + "\n\nPUBLIC KEY EXPONENT\n\n" + Ascii(exponentHex) +
           "\r\n";
}

ViewPubKeyInfoDlg::ViewPubKeyInfoDlg()
    : wxDialog(nullptr, wxID_ANY, "Public Key", wxDefaultPosition, wxSize(516, 449), wxDEFAULT_DIALOG_STYLE)
{
    auto* box = new wxStaticBox(this, wxID_ANY, _("RSA Public Key information"), wxDefaultPosition, wxDefaultSize,
                                0, "ID_STATICBOX1");
    auto* content = new wxStaticBoxSizer(box, wxVERTICAL);

    // Both numbers in the theme's own text colour: read-only, yet they take the focus, scroll and
    // can be selected. The modulus shows whole, in lines of whole bytes as wide as its field (the
    // toolkit's own wrapping would put a hyphen where it breaks the number); the exponent wraps.
    const long readOnlyNumber = wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxBORDER_NONE | wxVSCROLL;
    auto* modulusCaption = new wxStaticText(box, ID_STATICTEXT1, _("Modulus:"), wxDefaultPosition, wxDefaultSize, 0,
                                            "ID_STATICTEXT1");
    content->Add(modulusCaption, 0, wxALL, kBorder);
    modulusField = new wxTextCtrl(box, ID_TEXTCTRL1, wxEmptyString, wxDefaultPosition, wxSize(-1, 200),
                                  readOnlyNumber | wxHSCROLL | wxTE_DONTWRAP, wxDefaultValidator, "ID_TEXTCTRL1");
    modulusField->SetFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE));
    modulusField->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        ShowModulusInLines();
    });
    SetLabelFor(*modulusCaption, *modulusField);
    content->Add(modulusField, 0, wxALL | wxEXPAND, kBorder);

    auto* exponentCaption = new wxStaticText(box, ID_STATICTEXT2, _("Exponent:"), wxDefaultPosition, wxDefaultSize,
                                             0, "ID_STATICTEXT2");
    content->Add(exponentCaption, 0, wxALL, kBorder);
    exponentField = new wxTextCtrl(box, ID_TEXTCTRL2, wxEmptyString, wxDefaultPosition, wxSize(-1, 100),
                                   readOnlyNumber, wxDefaultValidator, "ID_TEXTCTRL2");
    SetLabelFor(*exponentCaption, *exponentField);
    content->Add(exponentField, 0, wxALL | wxEXPAND, kBorder);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    copyButton = new wxButton(box, ID_BUTTON1, _("Copy"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "ID_BUTTON1");
    saveButton = new wxButton(box, ID_BUTTON2, _("Save"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "ID_BUTTON2");
    okButton = new wxButton(box, ID_BUTTON3, _("Ok"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                            "ID_BUTTON3");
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
    modulus = modulusHex;
    exponent = exponentHex;
    digitsPerLine = 0;
    ShowModulusInLines();
    exponentField->ChangeValue(exponent);
}

void ViewPubKeyInfoDlg::ShowModulusInLines()
{
    // Room for the digits beside the vertical scroll bar and the text's margins.
    const int digitWidth = std::max(1, modulusField->GetTextExtent("0").GetWidth());
    const int room = modulusField->GetClientSize().GetWidth() - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) -
                     2 * digitWidth;
    const size_t perLine = DigitsPerLine(room / digitWidth);
    if (perLine == digitsPerLine)
        return;
    digitsPerLine = perLine;
    wxString lines;
    for (size_t start = 0; start < modulus.length(); start += perLine)
        lines << (start ? "\n" : "") << modulus.Mid(start, perLine);
    modulusField->ChangeValue(lines);
}

void ViewPubKeyInfoDlg::OnCopy(wxCommandEvent&)
{
    // The selection shows what was copied; the clipboard gets the modulus alone, in one piece.
    modulusField->SelectAll();
    if (!wxTheClipboard->Open())
        return;
    wxTheClipboard->SetData(new wxTextDataObject(modulus));
    wxTheClipboard->Close();
}

void ViewPubKeyInfoDlg::OnSave(wxCommandEvent&)
{
    wxFileDialog chooser(nullptr, "Save public key to file", wxEmptyString, wxEmptyString, KeyFileTypes(),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK)
        return;
    switch (WriteKeyFile(chooser.GetPath(), chooser.GetFilterIndex(), modulus, exponent)) {
    case WriteResult::CreateFailed:
        wxMessageBox(_("General Error"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        return;
    case WriteResult::WriteFailed:
        wxMessageBox(_("Error writing key"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        return;
    case WriteResult::Ok:
        break;
    }
    wxMessageBox(_("Public key correctly saved"), _("Tavro Manager"), wxOK | wxICON_INFORMATION);
}

void ViewPubKeyInfoDlg::OnOk(wxCommandEvent&)
{
    EndModal(kClosed);
}

void ShowPublicKeyDialog(const wxString& modulusHex, const wxString& exponentHex)
{
    if (modulusHex.empty())
        return;
    ViewPubKeyInfoDlg dialog;
    dialog.SetKey(modulusHex, exponentHex);
    dialog.ShowModal();
}
