// A PIN or password as the window took it from a field or a prompt: its characters are overwritten
// before the text is released, so no copy of the secret outlives its use in freed memory.
#pragma once

#include <wx/string.h>

// Overwrites every character of `text` in place with NUL (same buffer, same length).
void OverwriteText(wxString& text);

// wxString has no move constructor: moving one copies its characters and leaves the source's
// buffer as it was. Texts are therefore handed over by swapping buffers, never by moving.
class SecretText {
public:
    SecretText() = default;
    // Takes over `text`'s buffer; the caller's copy it was made from remains the caller's.
    explicit SecretText(wxString text) { this->text.swap(text); }
    ~SecretText() { OverwriteText(text); }

    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept { text.swap(other.text); }
    SecretText& operator=(SecretText&& other) noexcept
    {
        if (this != &other) {
            OverwriteText(text);
            text.clear();
            text.swap(other.text);
        }
        return *this;
    }

    const wxString& Get() const { return text; }
    bool empty() const { return text.empty(); }

private:
    wxString text;
};
