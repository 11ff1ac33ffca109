// The middleware's own settings file, read once when the token object is made; the program never
// writes it.
#include "token/MiddlewareConfig.h"

#include "token/KeyrionManagerMain.h"

#include <wx/filefn.h>
#include <wx/wfstream.h>
#include <wx/xml/xml.h>

namespace {

const char* const kConfigPath = "./prefs/TavroMiddlewareConf.xml";

// Only the exact text "1" switches a setting on; a missing attribute switches it off.
bool Activated(const wxXmlNode& element)
{
    return element.GetAttribute("Activate", wxEmptyString) == "1";
}

// Copies the attribute when the element has it; the value stays as it was otherwise.
void CopyAttribute(const wxXmlNode& element, const char* name, wxString& value)
{
    wxString found;
    if (element.GetAttribute(name, &found))
        value = found;
}

} // namespace

MiddlewareSettings ParseMiddlewareConfig(wxInputStream& stream)
{
    MiddlewareSettings settings;
    wxXmlDocument document;
    if (!document.Load(stream, "UTF-8"))
        return settings;
    const wxXmlNode* root = document.GetRoot();
    if (!root || root->GetName() != "Manager" || !root->GetChildren())
        return settings;
    // The settings stand one level below the root, under its first child whatever its name.
    for (const wxXmlNode* element = root->GetChildren()->GetChildren(); element; element = element->GetNext()) {
        if (element->GetType() != wxXML_ELEMENT_NODE)
            continue;
        if (element->GetName() == "Log") {
            settings.logActive = Activated(*element);
            CopyAttribute(*element, "Path", settings.logPath);
            CopyAttribute(*element, "DebugLevel", settings.debugLevel);
        } else if (element->GetName() == "CheckCertValidity") {
            settings.checkCertValidity = Activated(*element);
            CopyAttribute(*element, "ValidityDelay", settings.validityDelay);
        }
    }
    return settings;
}

void KeyrionManagerMain::ReadMiddlewareConfig()
{
    if (!wxFileExists(kConfigPath))
        return;
    wxFileInputStream file(kConfigPath);
    if (!file.IsOk())
        return;
    const MiddlewareSettings settings = ParseMiddlewareConfig(file);
    logActive = settings.logActive;
    logPath = settings.logPath;
    debugLevel = settings.debugLevel;
    checkCertValidity = settings.checkCertValidity;
    validityDelay = settings.validityDelay;
}
