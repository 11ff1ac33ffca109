// The folders searched at start-up for the files a complete installation must have.
#pragma once

#include <wx/filefn.h>
#include <wx/string.h>

#include <vector>

// The five installation subfolders under each product base, in order, then the five under the
// executable's folder and that folder itself. Every folder is normalised (environment variables
// expanded, "~" resolved) and added only once.
wxPathList BuildSearchPath(const std::vector<wxString>& productBases, const wxString& executableFolder);

// True when some folder of `searchPath`, in order, holds a regular file `name` (a folder of that
// name does not count).
bool FindRequiredFile(const wxPathList& searchPath, const wxString& name);
