// Saving a certificate of the card, or a certificate request for one of its keys, to a file of the
// user's choice.
#pragma once

#include "platform/ReplaceFile.h"

#include <cstddef>
#include <string>

// The file types a certificate is saved as, for a file dialog: DER ".cer" first, then PEM ".pem"
// and PEM ".crt".
wxString CertificateFileTypes();

// Writes the certificate to `path` in the encoding of `fileType` (an index of
// CertificateFileTypes()), replacing any file there. A certificate whose value could not be read
// (no bytes) is never written: that is a write failure, and a file already there stays as it is.
WriteResult WriteCertificateFile(const wxString& path, int fileType, const unsigned char* der, size_t length);

// Asks where to save, suggesting the certificate's `label` as the name, and writes the certificate
// there; says where it went, or what failed.
void SaveCertificateToFile(const unsigned char* der, size_t length, const wxString& label);

// The file types a certificate request is saved as: ".csr" first, then ".pem" (PEM both).
wxString CertificateRequestFileTypes();

// Asks where to save the PEM request, suggesting `name` (the subject's common name) as the file's,
// and writes it there; says where it went, or what failed.
void SaveCertificateRequestToFile(const std::string& pem, const wxString& name);
