#include "ui/CertificateFiles.h"

#include "token/PemText.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <string>

namespace {

// The first file type is DER; the others are PEM.
constexpr int kDerFileType = 0;

} // namespace

wxString CertificateFileTypes()
{
    return wxString::Format("%s (*.cer)|*.cer|%s (*.pem)|*.pem|%s (*.crt)|*.crt", _("DER certificate"),
                            _("PEM certificate"), _("PEM certificate"));
}

WriteResult WriteCertificateFile(const wxString& path, int fileType, const unsigned char* der, size_t length)
{
    if (length == 0)
        return WriteResult::WriteFailed;
    if (fileType == kDerFileType)
        return WriteFileReplacing(path, der, length);
    const std::string pem = CertificatePem(der, length);
    if (pem.empty())
        return WriteResult::WriteFailed;
    return WriteFileReplacing(path, pem.data(), pem.size());
}

void SaveCertificateToFile(const unsigned char* der, size_t length)
{
    wxFileDialog chooser(nullptr, _("Save certificate to file"), wxEmptyString, wxEmptyString, CertificateFileTypes(),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK)
        return;
    switch (WriteCertificateFile(chooser.GetPath(), chooser.GetFilterIndex(), der, length)) {
    case WriteResult::CreateFailed:
        wxMessageBox(_("Error creating file"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        break;
    case WriteResult::WriteFailed:
        wxMessageBox(_("Error writing on file"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        break;
    case WriteResult::Ok:
        break;
    }
}
