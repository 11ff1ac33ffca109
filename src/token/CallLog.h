// A diagnostic log of the token module's calls, for the middleware's support: each call's entry
// point, result (code and name) and duration, and on request the attribute types and lengths of
// its templates. Never a value: no PIN, password, label or key material reaches the file.
#pragma once

#include <p11-kit/pkcs11.h>
#include <wx/string.h>

struct StandardEntryPoints;
class KeyrionManagerMain;

// The name of a PKCS#11 result code ("CKR_PIN_INCORRECT"), "unknown" for others.
const char* ResultName(CK_RV rv);

// Starts logging the calls of `manager`'s module into `path` (appended to; a new file gets mode
// 0600): every entry point of its binding is replaced by one that logs and calls the module's
// own. `withAttributes`: the templates' attribute types and lengths too. False, and nothing
// changed, when the file cannot be opened for writing.
bool StartModuleCallLog(KeyrionManagerMain& manager, const wxString& path, bool withAttributes);

// Closes the log's file; entries still in front of the module's go on calling it without logging.
void StopModuleCallLog();
