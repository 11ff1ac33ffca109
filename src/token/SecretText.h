// A PIN or password as the window took it from a field or a prompt: its characters are overwritten
// before the text is released, so no copy of the secret outlives its use in freed memory.
#pragma once

#include <wx/string.h>

// Overwrites every character of `text` in place with NUL (same buffer, same length).
void OverwriteText(wxString& text);

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(wxString text) : text(std::move(text)) {}
    ~SecretText() { OverwriteText(text); }

    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept : text(std::move(other.text)) { other.text.clear(); }
    SecretText& operator=(SecretText&& other) noexcept
    {
        if (this != &other) {
            OverwriteText(text);
            text = std::move(other.text);
            other.text.clear();
        }
        return *this;
    }

    const wxString& Get() const { return text; }
    bool empty() const { return text.empty(); }

private:
    wxString text;
};
