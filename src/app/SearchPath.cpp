/*
 * Expands base folders into an ordered list of candidate folders, then probes that list for one
 * file name per call.
 */
#include "app/SearchPath.h"

#include "platform/InstallLayout.h"

#include <wx/filename.h>

namespace {

void AddInstallSubfolders(wxPathList& searchPath, const wxString& base)
{
    for (const char* sub : kInstallSubfolders)
        searchPath.Add(base + wxFileName::GetPathSeparator() + sub);
}

} // namespace

wxPathList BuildSearchPath(const std::vector<wxString>& productBases, const wxString& executableFolder)
{
    wxPathList searchPath;
    for (const wxString& base : productBases) {
        // An empty base would leave just the separator and the subfolder, a path at the file
        // system's root.
        if (!base.empty())
            AddInstallSubfolders(searchPath, base);
    }
    AddInstallSubfolders(searchPath, executableFolder);
    searchPath.Add(executableFolder);
    return searchPath;
}

bool FindRequiredFile(const wxPathList& searchPath, const wxString& name)
{
    for (const wxString& folder : searchPath) {
        if (wxFileName(folder, name).FileExists())
            return true;
    }
    // An empty list ends here too.
    return false;
}
