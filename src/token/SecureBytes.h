// UTF-8 copies of PINs and passwords, wiped when they go.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

#include <vector>

class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(const wxString& text);
    // Exactly these bytes (for fixed-width fields such as a token label).
    SecureBytes(const unsigned char* bytes, size_t length);
    ~SecureBytes();

    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;

    bool empty() const { return bytes.empty(); }
    CK_ULONG size() const { return bytes.size(); }
    // Null when empty, so that an empty PIN reaches the module as a null pointer with length 0.
    CK_UTF8CHAR_PTR data() { return bytes.empty() ? nullptr : bytes.data(); }

private:
    void Wipe();

    std::vector<unsigned char> bytes;
};
