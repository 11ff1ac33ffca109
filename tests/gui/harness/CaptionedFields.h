// The field captions of the window's pages and of the program's dialogs, in English (the catalogs'
// keys), each with the control it names: what a caption's mnemonic and a screen reader's "labelled
// by" must lead to.
#pragma once

#include <vector>

struct CaptionedField {
    const char* caption;
    const char* field;
};

struct CaptionedScope {
    // A page by its panel's name, or a dialog by its name in EveryDialog().
    const char* scope;
    std::vector<CaptionedField> fields;
};

inline const std::vector<CaptionedScope>& CaptionedPages()
{
    static const std::vector<CaptionedScope> pages = {
        {"ID_PANEL4", {{"Choose the reader:", "ID_CHOICE1"}}},
        {"ID_PANEL2",
         {{"Current password:", "ID_TEXTCTRL1"},
          {"New password:", "ID_TEXTCTRL2"},
          {"Confirm new password:", "ID_TEXTCTRL3"}}},
        {"ID_PANEL3",
         {{"Current SO Password:", "ID_TEXTCTRL4"},
          {"New password:", "ID_TEXTCTRL5"},
          {"Confirm new password:", "ID_TEXTCTRL12"}}},
        {"ID_PANEL5", {}},
        {"ID_PANEL7",
         {{"SO Password *:", "ID_TEXTCTRL6"},
          {"Set Token Label *:", "ID_TEXTCTRL7"},
          {"Set new SO Password:", "ID_TEXTCTRL8"},
          {"Confirm new SO Password:", "ID_TEXTCTRL9"},
          {"Set new User Password:", "ID_TEXTCTRL10"},
          {"Confirm new User Password:", "ID_TEXTCTRL11"}}},
    };
    return pages;
}

inline const std::vector<CaptionedScope>& CaptionedDialogs()
{
    static const std::vector<CaptionedScope> dialogs = {
        {"certificate information", {}},
        {"certificate request",
         {{"Common name:", "ID_TEXTCTRL1"},
          {"Organisation:", "ID_TEXTCTRL2"},
          {"Organisational unit:", "ID_TEXTCTRL3"},
          {"Locality:", "ID_TEXTCTRL4"},
          {"State or province:", "ID_TEXTCTRL5"},
          {"Country:", "ID_TEXTCTRL6"},
          {"E-mail address:", "ID_TEXTCTRL7"}}},
        {"about", {}},
        {"import", {{"Select the certificate you want to import.", "ID_TEXTCTRL1"}}},
        {"key pair generation", {{"Choose the key type:", "ID_CHOICE1"}, {"Key length:", "ID_CHOICE2"}}},
        {"key pair generation, EC chosen", {{"Choose the key type:", "ID_CHOICE1"}, {"Curve:", "ID_CHOICE2"}}},
        {"public key", {{"Modulus:", "ID_TEXTCTRL1"}, {"Exponent:", "ID_TEXTCTRL2"}}},
        {"public key on a curve", {{"Point:", "ID_TEXTCTRL1"}, {"Curve:", "ID_TEXTCTRL2"}}},
    };
    return dialogs;
}
