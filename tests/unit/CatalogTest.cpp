// Every catalog the build stages loads and translates the program's texts.
#include "TestPaths.h"

#include "app/Language.h"

#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/translation.h>

#include <filesystem>

namespace {

// Loads the catalog from one given file, whatever language is asked for.
class FileLoader : public wxTranslationsLoader {
public:
    explicit FileLoader(const wxString& file) : file(file) {}
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        return wxMsgCatalog::CreateFromFile(file, domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override { return {}; }

private:
    wxString file;
};

TEST(Catalogs, EachLanguageLoadsAndTranslates)
{
    const char* folders[] = {"fr", "es", "pt_BR", "pt", "it", "ro", "pl", "ru"};
    const char* samples[] = {"Information", "Change Password", "Unlock Password", "Content",
                             "PIN Succesfully Changed", "Certificate correctly imported", "Third-party certificates"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        const std::filesystem::path file =
            std::filesystem::path(TAVRO_STAGE_DIR) / "locales" / folder / (std::string(kCatalogName) + ".mo");
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        wxTranslations translations;
        translations.SetLoader(new FileLoader(file.string()));
        translations.SetLanguage(folder);
        ASSERT_TRUE(translations.AddCatalog(kCatalogName));
        for (const char* sample : samples) {
            const wxString* translated = translations.GetTranslatedString(sample);
            ASSERT_NE(translated, nullptr) << sample;
            EXPECT_FALSE(translated->empty()) << sample;
            EXPECT_NE(*translated, sample) << "left in English";
        }
    }
}

} // namespace
