#include "platform/AccessibleTabs.h"
#include "platform/ToolkitFunction.h"

#include <wx/notebook.h>

namespace {

using SetShowTabs = void (*)(void*, int);

// GTK's own switch for the tabs, found in the library the toolkit has loaded (its development
// headers are not needed for this one function).
SetShowTabs ShowTabsFunction()
{
    static const auto function = ToolkitFunction<SetShowTabs>("gtk_notebook_set_show_tabs");
    return function;
}

} // namespace

TabsHiddenWhileRemoving::TabsHiddenWhileRemoving(wxNotebook& notebook) : TabsHiddenWhileRemoving(notebook, false)
{
}

TabsHiddenWhileRemoving::TabsHiddenWhileRemoving(wxNotebook& notebook, bool forGood)
    : widget(notebook.GetHandle()), forGood(forGood)
{
    if (widget && ShowTabsFunction())
        ShowTabsFunction()(widget, 0);
}

TabsHiddenWhileRemoving::~TabsHiddenWhileRemoving()
{
    if (!forGood && widget && ShowTabsFunction())
        ShowTabsFunction()(widget, 1);
}
