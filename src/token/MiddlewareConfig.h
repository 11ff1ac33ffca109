// The middleware's own settings file (prefs/TavroMiddlewareConf.xml): what the program takes from it.
#pragma once

#include <wx/string.h>

class wxInputStream;

struct MiddlewareSettings {
    bool logActive = false;
    wxString logPath;
    wxString debugLevel;
    bool checkCertValidity = false;
    wxString validityDelay;
};

// The settings of an XML document whose root is "Manager", found under the root's first child; the
// defaults for what the document does not give, and for a document that is not such a file.
MiddlewareSettings ParseMiddlewareConfig(wxInputStream& stream);
