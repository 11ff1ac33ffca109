#include "app/Language.h"

#include "ui/MainFrame.h"

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/wfstream.h>

#include <cstdlib>

namespace {

struct CodeLanguage {
    const char* code;
    wxLanguage language;
    const char* extraFolder;  // besides the general prefix; nullptr for none
};

// Tested in this order.
const CodeLanguage kLanguages[] = {
    {"POL", wxLANGUAGE_POLISH, nullptr},
    {"PTB", wxLANGUAGE_PORTUGUESE_BRAZILIAN, "./locales/pt_br"},
    {"RUM", wxLANGUAGE_ROMANIAN, "./locales/ro"},
    {"FRA", wxLANGUAGE_FRENCH, "./locales/fr"},
    {"ITA", wxLANGUAGE_ITALIAN, "./locales/it"},
    {"ESP", wxLANGUAGE_SPANISH, "./locales/es"},
    {"RUS", wxLANGUAGE_RUSSIAN, nullptr},
    {"PTG", wxLANGUAGE_PORTUGUESE, "./locales/pt"},
};

wxString ConfigurationPath()
{
    const char* chosen = std::getenv(kMiddlewareConfigVariable);
    return chosen && *chosen ? wxString::FromUTF8(chosen) : wxString(kMiddlewareConfigPath);
}

bool IsEnglish(int language)
{
    return language == wxLANGUAGE_ENGLISH || language == wxLANGUAGE_ENGLISH_UK || language == wxLANGUAGE_ENGLISH_US;
}

} // namespace

wxLanguage LanguageFromCode(const wxString& code)
{
    for (const CodeLanguage& entry : kLanguages) {
        if (code == entry.code)
            return entry.language;
    }
    return wxLANGUAGE_ENGLISH;
}

int ConfiguredLanguage()
{
    const wxString path = ConfigurationPath();
    // No configuration at all: the system's language.
    if (!wxFileExists(path))
        return wxLANGUAGE_DEFAULT;
    wxFileInputStream file(path);
    if (!file.IsOk())
        return wxLANGUAGE_ENGLISH;
    wxFileConfig configuration(file);
    wxString code;
    if (!configuration.Read("/Configuration/Language", &code))
        return wxLANGUAGE_ENGLISH;
    return LanguageFromCode(code);
}

wxString ExtraCatalogFolder(int language)
{
    for (const CodeLanguage& entry : kLanguages) {
        if (entry.language == language && entry.extraFolder)
            return entry.extraFolder;
    }
    return {};
}

void MainFrame::SelectLanguage()
{
    const int language = ConfiguredLanguage();
    // English first: asking the toolkit whether a language is available builds its whole language
    // table, which English (the texts as written) never needs.
    if (IsEnglish(language) || !wxLocale::IsAvailable(language))
        return;
    locale = std::make_unique<wxLocale>(language, wxLOCALE_LOAD_DEFAULT);
    wxLocale::AddCatalogLookupPathPrefix(kCatalogFolder);
    const wxString extra = ExtraCatalogFolder(language);
    if (!extra.empty())
        wxLocale::AddCatalogLookupPathPrefix(extra);
    // A missing catalog leaves the texts in English; the locale itself stays in force.
    locale->AddCatalog(kCatalogName);
    if (!locale->IsOk()) {
        locale.reset();
        locale = std::make_unique<wxLocale>(wxLANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT);
    }
}
