// A certificate file as the import reads it, chosen by its content: a PKCS#12 file opened with its
// password, else a DER certificate, else the first PEM certificate.
#pragma once

#include "token/OpenSsl.h"
#include "token/UserConversation.h"

#include <wx/string.h>

#include <vector>

struct ImportFileContent {
    enum Status {
        Read,
        // Neither a PKCS#12 file nor a certificate.
        Unreadable,
        // A PKCS#12 file that does not open with the password, or whose contents do not parse.
        NotOpened,
        // A PKCS#12 file whose iteration counts go beyond the bound: refused before any key
        // derivation.
        TooCostly,
    };
    Status status = Unreadable;
    // The private key and the CA certificates come from PKCS#12 files only.
    EvpPkeyPtr key;
    X509Ptr certificate;
    CertificateStackPtr authorities;
};

// Reads a file just opened; a null file is unreadable.
ImportFileContent ReadImportFile(BIO* file, const wxString& password);

// TooCostly: a PKCS#12 file whose iteration counts go beyond the bound; the password was not tested.
enum class PasswordCheck { Opens, Refused, NotCertificateFile, TooCostly };

// Whether the password opens the MAC of a PKCS#12 file; a certificate needs none (Opens).
PasswordCheck CheckFilePassword(BIO* file, const wxString& password);
// The same for the file at `path`; a file that does not open is no certificate file.
PasswordCheck CheckFilePasswordAt(const wxString& path, const wxString& password);

// The import's own messages: a plain box captioned "Message".
Message ImportMessage(const wxString& text);
// What an import's message adds about the objects it found on the card already and left: nothing
// when there were none.
wxString SkippedObjectsNote(const std::vector<wxString>& skipped);
