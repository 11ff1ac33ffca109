// Saving a certificate of the card to a file of the user's choice.
#pragma once

#include "platform/ReplaceFile.h"

#include <cstddef>

// Writes the DER bytes to `path`, replacing any file there. A certificate whose value could not be
// read (no bytes) is never written: that is a write failure, and a file already there stays as it is.
WriteResult WriteCertificateFile(const wxString& path, const unsigned char* der, size_t length);

// Asks where to save and writes the DER bytes there; says so only when it fails.
void SaveCertificateToFile(const unsigned char* der, size_t length);
