#include "ui/Mnemonics.h"

#include "platform/AccessibleNames.h"

#include <wx/anybutton.h>
#include <wx/stattext.h>

#include <algorithm>
#include <set>

namespace {

bool CarriesMnemonic(wxControl& control)
{
    if (auto* caption = dynamic_cast<wxStaticText*>(&control))
        return LabelsAControl(*caption);
    // Picture buttons have no text to take one from.
    return dynamic_cast<wxAnyButton*>(&control) && !control.GetLabelText().empty();
}

void Collect(wxWindow& parent, std::vector<wxControl*>& controls)
{
    for (wxWindow* child : parent.GetChildren()) {
        if (child->IsTopLevel())
            continue;
        if (auto* control = dynamic_cast<wxControl*>(child); control && CarriesMnemonic(*control))
            controls.push_back(control);
        Collect(*child, controls);
    }
}

// Where in `text` the mnemonic goes: the first free letter starting a word, else the first free
// letter or digit; npos when every one is taken.
size_t FreePosition(const wxString& text, const std::set<wxString>& taken)
{
    auto isFree = [&](size_t i) { return wxIsalnum(text[i]) && !taken.count(wxString(text[i]).Lower()); };
    for (size_t i = 0; i < text.length(); ++i)
        if ((i == 0 || !wxIsalnum(text[i - 1])) && isFree(i))
            return i;
    for (size_t i = 0; i < text.length(); ++i)
        if (isFree(i))
            return i;
    return wxString::npos;
}

// `text` as label markup (a literal "&" doubled) with the mnemonic before position `at`.
wxString MarkupWithMnemonic(const wxString& text, size_t at)
{
    wxString markup;
    for (size_t i = 0; i < text.length(); ++i) {
        if (i == at)
            markup += '&';
        markup += text[i];
        if (text[i] == '&')
            markup += '&';
    }
    return markup;
}

} // namespace

wxString MnemonicOf(const wxString& markup)
{
    for (size_t i = 0; i + 1 < markup.length(); ++i) {
        if (markup[i] != '&')
            continue;
        if (markup[i + 1] != '&')
            return wxString(markup[i + 1]).Lower();
        ++i;
    }
    return wxString();
}

std::vector<wxControl*> MnemonicControls(wxWindow& scope)
{
    std::vector<wxControl*> controls;
    Collect(scope, controls);
    return controls;
}

void AssignMnemonics(wxWindow& scope)
{
    const std::vector<wxControl*> controls = MnemonicControls(scope);
    std::set<wxString> taken;
    for (wxControl* control : controls)
        if (const wxString mnemonic = MnemonicOf(control->GetLabel()); !mnemonic.empty())
            taken.insert(mnemonic);
    // Short texts choose first: they have the fewest letters to choose from.
    std::vector<wxControl*> byLength = controls;
    std::stable_sort(byLength.begin(), byLength.end(), [](wxControl* a, wxControl* b) {
        return a->GetLabelText().length() < b->GetLabelText().length();
    });
    for (wxControl* control : byLength) {
        if (!MnemonicOf(control->GetLabel()).empty())
            continue;
        const wxString text = control->GetLabelText();
        const size_t at = FreePosition(text, taken);
        if (at == wxString::npos)
            continue;
        taken.insert(wxString(text[at]).Lower());
        control->SetLabel(MarkupWithMnemonic(text, at));
    }
}
