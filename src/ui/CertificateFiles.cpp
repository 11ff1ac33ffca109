/*
 * Asks for a path and writes a certificate or a PEM request there, replacing any file of that
 * name. The position of the chosen file type decides a certificate's encoding, so
 * CertificateFileTypes() and kDerFileType must stay in step. Both save functions pass their
 * writing step to SaveToChosenFile, which reports failures.
 */
#include "ui/CertificateFiles.h"

#include "token/PemText.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <string>

namespace {

// The first file type is DER; the others are PEM.
constexpr int kDerFileType = 0;

// A file chosen with `chooser` and written by `write`; a failed write leaves any file there as it
// was and is told.
template <typename Write>
void SaveToChosenFile(wxFileDialog& chooser, Write write)
{
    // Cancelling is no error: nothing is written and no message appears.
    if (chooser.ShowModal() != wxID_OK)
        return;
    switch (write(chooser)) {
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

} // namespace

wxString CertificateFileTypes()
{
    return wxString::Format("%s (*.cer)|*.cer|%s (*.pem)|*.pem|%s (*.crt)|*.crt", _("DER certificate"),
                            _("PEM certificate"), _("PEM certificate"));
}

WriteResult WriteCertificateFile(const wxString& path, int fileType, const unsigned char* der, size_t length)
{
    // Tested before the encoding is chosen, so neither branch can replace a file with an empty
    // one.
    if (length == 0)
        return WriteResult::WriteFailed;
    // Type 0 (.cer) writes the bytes as they are; 1 (.pem) and 2 (.crt) both go on to PEM.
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
    // Capturing by reference is enough, as the step runs before SaveToChosenFile returns and the
    // borrowed bytes need to live no longer.
    SaveToChosenFile(chooser, [&](const wxFileDialog& chosen) {
        return WriteCertificateFile(chosen.GetPath(), chosen.GetFilterIndex(), der, length);
    });
}

wxString CertificateRequestFileTypes()
{
    return wxString::Format("%s (*.csr)|*.csr|%s (*.pem)|*.pem", _("Certificate request"), _("Certificate request"));
}

void SaveCertificateRequestToFile(const std::string& pem)
{
    wxFileDialog chooser(nullptr, _("Save certificate request"), wxEmptyString, wxEmptyString,
                         CertificateRequestFileTypes(), wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition,
                         wxDefaultSize, "filedlg");
    // The file type is not asked for here, because both types hold the same PEM text and differ
    // only in extension.
    SaveToChosenFile(chooser, [&](const wxFileDialog& chosen) {
        return WriteFileReplacing(chosen.GetPath(), pem.data(), pem.size());
    });
}
