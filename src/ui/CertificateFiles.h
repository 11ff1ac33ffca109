// Saving a certificate of the card to a file of the user's choice.
#pragma once

#include <cstddef>

// Asks where to save and writes the DER bytes there; says so only when it fails.
void SaveCertificateToFile(const unsigned char* der, size_t length);
