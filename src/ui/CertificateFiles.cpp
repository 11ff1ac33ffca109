#include "ui/CertificateFiles.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

WriteResult WriteCertificateFile(const wxString& path, const unsigned char* der, size_t length)
{
    if (length == 0)
        return WriteResult::WriteFailed;
    return WriteFileReplacing(path, der, length);
}

void SaveCertificateToFile(const unsigned char* der, size_t length)
{
    wxFileDialog chooser(nullptr, _("Save certificate to file"), wxEmptyString, wxEmptyString, "*.cer",
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    if (chooser.ShowModal() != wxID_OK)
        return;
    switch (WriteCertificateFile(chooser.GetPath(), der, length)) {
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
