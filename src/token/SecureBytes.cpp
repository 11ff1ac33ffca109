#include "token/SecureBytes.h"

#include <openssl/crypto.h>

// utf8_str() converts into a buffer the source string keeps for itself; the wipe below clears that
// second copy of the secret. It would clear the text itself where wxString stores UTF-8.
#if wxUSE_UNICODE_UTF8
#error "SecureBytes expects wxString to store wide characters"
#endif

SecureBytes::SecureBytes(const wxString& text)
{
    wxScopedCharBuffer utf8 = text.utf8_str();
    bytes.assign(utf8.data(), utf8.data() + utf8.length());
    if (utf8.length() > 0)
        OPENSSL_cleanse(const_cast<char*>(utf8.data()), utf8.length());
}

SecureBytes::SecureBytes(const unsigned char* data, size_t length) : bytes(data, data + length)
{
}

SecureBytes::~SecureBytes()
{
    Wipe();
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept : bytes(std::move(other.bytes))
{
    other.bytes.clear();
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept
{
    if (this != &other) {
        Wipe();
        bytes = std::move(other.bytes);
        other.bytes.clear();
    }
    return *this;
}

void SecureBytes::Wipe()
{
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}
