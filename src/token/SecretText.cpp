#include "token/SecretText.h"

void OverwriteText(wxString& text)
{
    // Writing through the iterators makes the buffer this string's own first (its storage is shared
    // between copies until one of them is written to), then clears it character by character.
    for (wxString::iterator character = text.begin(); character != text.end(); ++character)
        *character = wxUniChar(0);
}
