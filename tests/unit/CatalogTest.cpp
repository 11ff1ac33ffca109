// Every catalog the build stages loads and translates the program's texts, in its own language and
// with its language's plural forms.
#include "TestPaths.h"

#include "app/Language.h"
#include "token/CertificateValidity.h"

#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/translation.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Loads the catalog from one given file, whatever language is asked for.
class FileLoader : public wxTranslationsLoader {
public:
    explicit FileLoader(const wxString& file) : file(file) {}
    // The language argument is left unnamed because the file was fixed at construction. The domain
    // is still passed on, since the catalog is later looked up by it. The caller takes ownership
    // of the catalog; a null result means the file could not be loaded.
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        return wxMsgCatalog::CreateFromFile(file, domain);
    }
    // No languages are offered for a choice; the tests name theirs with SetLanguage.
    wxArrayString GetAvailableTranslations(const wxString&) const override { return {}; }

private:
    wxString file;
};

std::filesystem::path CatalogFile(const std::string& folder)
{
    // For "pt_BR" this is locales/pt_BR/ below the stage directory, with the .mo file directly in
    // the language folder.
    return std::filesystem::path(TAVRO_STAGE_DIR) / "locales" / folder / (std::string(kCatalogName) + ".mo");
}

// The built catalog of the language folder `folder`, loaded into `translations`.
void LoadCatalog(wxTranslations& translations, const std::string& folder)
{
    const std::filesystem::path file = CatalogFile(folder);
    // Checked first so that a catalog the build did not stage is reported with its path, not just
    // as a failed load.
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    // The translations object takes ownership of the loader, so it is not deleted here. Loader and
    // language must both be set before AddCatalog, which uses them; without SetLanguage the choice
    // would depend on the locale of the machine.
    translations.SetLoader(new FileLoader(file.string()));
    translations.SetLanguage(folder);
    ASSERT_TRUE(translations.AddCatalog(kCatalogName));
}

TEST(Catalogs, EachLanguageLoadsAndTranslates)
{
    const char* folders[] = {"fr", "es", "pt_BR", "pt", "it", "ro", "pl", "ru"};
    // Each sample must differ from its English text in all eight languages, because an equal text
    // counts as untranslated. "Information" qualifies even in French, where it becomes
    // "Informations".
    const char* samples[] = {"Information", "Change Password", "Unlock Password", "Content",
                             "PIN Successfully Changed", "Certificate correctly imported", "Third-party certificates",
                             "Are you sure?", "Tavro Manager - Warning"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        // A new object for each folder keeps a text missing from one catalog from being found in
        // the one loaded before it.
        wxTranslations translations;
        LoadCatalog(translations, folder);
        for (const char* sample : samples) {
            const wxString* translated = translations.GetTranslatedString(sample);
            // Null means the catalog has no entry for the text. The check is fatal because the
            // pointer is dereferenced next, so a missing text also ends the test for the remaining
            // folders.
            ASSERT_NE(translated, nullptr) << sample;
            EXPECT_FALSE(translated->empty()) << sample;
            EXPECT_NE(*translated, sample) << "left in English";
        }
    }
}

// Each catalog is the one of its language: its header says so, and a few words are that
// language's (Portuguese and Brazilian Portuguese differ in the words for password, "About" and "Save").
TEST(Catalogs, EachCatalogIsInItsLanguage)
{
    // The folder selects the file, language is the value expected in its header, and words pairs
    // each English text with its translation.
    struct Case {
        const char* folder;
        const char* language;
        std::vector<std::pair<const char*, const char*>> words;
    };
    const Case cases[] = {
        {"fr", "fr", {{"Information", "Informations"}, {"Change Password", "Modifier le mot de passe"},
                      {"About", "À propos"}, {"Save", "Enregistrer"}}},
        {"es", "es", {{"Information", "Información"}, {"Change Password", "Cambiar contraseña"},
                      {"About", "Acerca de"}, {"Save", "Guardar"}}},
        {"pt_BR", "pt_BR", {{"Information", "Informações"}, {"Change Password", "Alterar senha"},
                            {"About", "Sobre"}, {"Save", "Salvar"}}},
        {"pt", "pt", {{"Information", "Informações"}, {"Change Password", "Alterar palavra-passe"},
                      {"About", "Acerca de"}, {"Save", "Guardar"}}},
        {"it", "it", {{"Information", "Informazioni"}, {"Change Password", "Modifica password"},
                      {"About", "Informazioni sul programma"}, {"Save", "Salva"}}},
        {"ro", "ro", {{"Information", "Informații"}, {"Change Password", "Schimbare parolă"},
                      {"About", "Despre"}, {"Save", "Salvează"}}},
        {"pl", "pl", {{"Information", "Informacje"}, {"Change Password", "Zmiana hasła"},
                      {"About", "O programie"}, {"Save", "Zapisz"}}},
        {"ru", "ru", {{"Information", "Информация"}, {"Change Password", "Смена пароля"},
                      {"About", "О программе"}, {"Save", "Сохранить"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        wxTranslations translations;
        LoadCatalog(translations, c.folder);
        // FileLoader loads the given file whatever the language, so a catalog staged in the wrong
        // folder would load without complaint; the header reveals it.
        EXPECT_EQ(translations.GetHeaderValue("Language", kCatalogName).utf8_string(), c.language);
        for (const auto& [english, translated] : c.words) {
            const wxString* found = translations.GetTranslatedString(english);
            ASSERT_NE(found, nullptr) << english;
            // Both sides are compared as UTF-8 bytes, so accented and Cyrillic letters do not
            // depend on the locale the test runs in.
            EXPECT_EQ(found->utf8_string(), translated) << english;
        }
    }
}

// While it lives, the program's texts are translated by one built catalog (none: English).
class CatalogInForce {
public:
    explicit CatalogInForce(const char* folder)
    {
        // The current translations are global to the process. Anything already set would also
        // translate the English case, which installs nothing itself.
        EXPECT_EQ(wxTranslations::Get(), nullptr) << "translations left by another test";
        if (!folder)
            return;
        auto translations = std::make_unique<wxTranslations>();
        LoadCatalog(*translations, folder);
        // Set takes ownership, hence the release. The catalog is loaded beforehand, so the
        // program's texts do not see a half-prepared object.
        wxTranslations::Set(translations.release());
    }
    // Setting null deletes the installed object and returns the program to English, also when a
    // test leaves its scope early.
    ~CatalogInForce() { wxTranslations::Set(nullptr); }
    // A copy's destructor would remove the translations while the first object still counts on
    // them.
    CatalogInForce(const CatalogInForce&) = delete;
    CatalogInForce& operator=(const CatalogInForce&) = delete;
};

// ValidityNote takes no translations object and uses the global ones, so each catalog is put in
// force for the process before the note is asked for.
TEST(Catalogs, DaysTakeTheLanguagesPluralForms)
{
    // The note for 1, 2, 5, 21 and 22 days left: the sentence, the number, then the word after it;
    // and the note for a certificate that expires today.
    static constexpr long days[] = {1, 2, 5, 21, 22};
    struct Case {
        const char* folder;  // nullptr: English, no catalog
        const char* sentence;
        // One word for each entry of days, matched by position; a new number of days needs a new
        // word in every case.
        const char* words[std::size(days)];
        const char* today;
    };
    // The day counts are chosen to separate the plural rules. In Russian 21 takes the word for 1
    // and 22 the word for 2, while 5 has a form of its own. Polish uses "dni." for 21, unlike
    // Russian, and Romanian puts "de" before the noun from 20 on, so 21 gives "de zile." where 5
    // gives "zile."
    const Case cases[] = {
        {nullptr, "This certificate expires in ", {"day.", "days.", "days.", "days.", "days."},
         "This certificate expires today."},
        {"fr", "Ce certificat expire dans ", {"jour.", "jours.", "jours.", "jours.", "jours."},
         "Ce certificat expire aujourd'hui."},
        {"es", "Este certificado caduca en ", {"día.", "días.", "días.", "días.", "días."}, "Este certificado caduca hoy."},
        {"pt_BR", "Este certificado expira em ", {"dia.", "dias.", "dias.", "dias.", "dias."},
         "Este certificado expira hoje."},
        {"pt", "Este certificado expira daqui a ", {"dia.", "dias.", "dias.", "dias.", "dias."},
         "Este certificado expira hoje."},
        {"it", "Questo certificato scade tra ", {"giorno.", "giorni.", "giorni.", "giorni.", "giorni."},
         "Questo certificato scade oggi."},
        {"ro", "Acest certificat expiră peste ", {"zi.", "zile.", "zile.", "de zile.", "de zile."},
         "Acest certificat expiră astăzi."},
        {"pl", "Ten certyfikat wygaśnie za ", {"dzień.", "dni.", "dni.", "dni.", "dni."}, "Ten certyfikat wygasa dzisiaj."},
        {"ru", "Срок действия этого сертификата истекает через ", {"день.", "дня.", "дней.", "день.", "дня."},
         "Срок действия этого сертификата истекает сегодня."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder ? c.folder : "English");
        // Lives for one pass of the loop, so its destructor has cleared the global translations
        // before the next case checks that there are none.
        const CatalogInForce catalog(c.folder);
        for (size_t i = 0; i < std::size(days); ++i) {
            // For Romanian and 21 days this gives "Acest certificat expiră peste 21 de zile.",
            // with the full stop coming from the word.
            const std::string expected = c.sentence + std::to_string(days[i]) + " " + c.words[i];
            EXPECT_EQ(ValidityNote({CertificateValidity::ExpiringSoon, days[i]}).utf8_string(), expected);
        }
        // Zero days left has a sentence of its own without a number, so it is compared whole and
        // not built from the parts.
        EXPECT_EQ(ValidityNote({CertificateValidity::ExpiringSoon, 0}).utf8_string(), c.today);
    }
}

} // namespace
