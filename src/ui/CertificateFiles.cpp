/*
 * Saves certificates and requests in two steps: a file dialog yields a path and a type, then
 * SaveToChosenFile runs the writer it is given and turns the result into a message.
 * WriteCertificateFile shows nothing itself, so a caller with its own file dialog and messages can
 * use it too.
 */
#include "ui/CertificateFiles.h"

#include "token/PemText.h"
#include "ui/FileChooser.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <optional>
#include <string>

namespace {

// The first file type is DER; the others are PEM.
constexpr int kDerFileType = 0;

// The file chosen (if any) written by `write`; a failed write leaves any file there as it was and
// is told, a good one tells `saved` and where the file went.
template <typename Write>
void SaveToChosenFile(const std::optional<ChosenFile>& chosen, const wxString& saved, Write write)
{
    // No file chosen means the user gave up, which needs no message.
    if (!chosen)
        return;
    switch (write(*chosen)) {
    case WriteResult::CreateFailed:
        wxMessageBox(_("Error creating file"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        break;
    case WriteResult::WriteFailed:
        wxMessageBox(_("Error writing on file"), _("Tavro Manager - Error"), wxOK | wxICON_ERROR);
        break;
    case WriteResult::Ok:
        TellSaved(saved, chosen->path);
        break;
    }
}

} // namespace

wxString CertificateFileTypes()
{
    // The order fixes the meaning of fileType: 0 is .cer, 1 is .pem and 2 is .crt. DER has to stay
    // first to match kDerFileType.
    return wxString::Format("%s (*.cer)|*.cer|%s (*.pem)|*.pem|%s (*.crt)|*.crt", _("DER certificate"),
                            _("PEM certificate"), _("PEM certificate"));
}

WriteResult WriteCertificateFile(const wxString& path, int fileType, const unsigned char* der, size_t length)
{
    if (length == 0)
        return WriteResult::WriteFailed;
    if (fileType == kDerFileType)
        return WriteFileReplacing(path, der, length);
    // The PEM text is complete before the file is touched; an empty one counts as a failure and
    // leaves the disk alone.
    const std::string pem = CertificatePem(der, length);
    if (pem.empty())
        return WriteResult::WriteFailed;
    return WriteFileReplacing(path, pem.data(), pem.size());
}

void SaveCertificateToFile(const unsigned char* der, size_t length, const wxString& label)
{
    const auto chosen =
        ChooseFileToSave(FileKind::Certificate, _("Save certificate to file"), CertificateFileTypes(), label);
    // Capturing by reference works because the writer is called before SaveToChosenFile returns.
    SaveToChosenFile(chosen, _("Certificate correctly saved"), [&](const ChosenFile& file) {
        return WriteCertificateFile(file.path, file.fileType, der, length);
    });
}

wxString CertificateRequestFileTypes()
{
    return wxString::Format("%s (*.csr)|*.csr|%s (*.pem)|*.pem", _("Certificate request"), _("Certificate request"));
}

void SaveCertificateRequestToFile(const std::string& pem, const wxString& name)
{
    const auto chosen = ChooseFileToSave(FileKind::CertificateRequest, _("Save certificate request"),
                                         CertificateRequestFileTypes(), name);
    SaveToChosenFile(chosen, _("Certificate request correctly saved"), [&](const ChosenFile& file) {
        // The chosen type is not looked at, as both endings get the same bytes.
        return WriteFileReplacing(file.path, pem.data(), pem.size());
    });
}
