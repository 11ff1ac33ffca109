#include "token/SecureBytes.h"

#include <openssl/crypto.h>

// The wipe below writes into the conversion buffer, which is a fresh copy only when wxString keeps
// wide characters.
#if wxUSE_UNICODE_UTF8
#error "SecureBytes expects wxString to store wide characters"
#endif

SecureBytes::SecureBytes(const wxString& text)
{
    wxScopedCharBuffer utf8 = text.utf8_str();
    bytes.assign(utf8.data(), utf8.data() + utf8.length());
    // The conversion buffer is a second copy of the secret.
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
