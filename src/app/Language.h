// The interface language: chosen once per run from the middleware's configuration, with the
// program's message catalog from the installation's locales folder.
#pragma once

#include <wx/intl.h>
#include <wx/string.h>

// The middleware's machine-wide configuration file: an INI file whose group "Configuration" holds
// the key "Language" with a three-letter code. QUORVEL_MIDDLEWARE_CONF names another file.
inline constexpr const char* kMiddlewareConfigPath = "/etc/quorvel/middleware.conf";
inline constexpr const char* kMiddlewareConfigVariable = "QUORVEL_MIDDLEWARE_CONF";

// The catalog's name and where its language folders are.
inline constexpr const char* kCatalogName = "Verirodoruduz";
inline constexpr const char* kCatalogFolder = "./locales/";

// Three-letter code (exact, case-sensitive) to language; anything else is English.
wxLanguage LanguageFromCode(const wxString& code);

// The language the configuration asks for: the system's when there is no configuration file,
// English when the file has no "Language" key.
int ConfiguredLanguage();

// The language folder searched besides the general one, empty when the language has none.
wxString ExtraCatalogFolder(int language);
