#include "platform/NotebookTabs.h"
#include "platform/ToolkitFunction.h"

#include <wx/notebook.h>

namespace {

// GTK's own functions, found in the library the toolkit has loaded (its development headers are
// not needed for these three).
struct GtkNotebookFunctions {
    int (*getScrollable)(void*) = nullptr;
    void (*setScrollable)(void*, int) = nullptr;
    void (*preferredWidth)(void*, int*, int*) = nullptr;

    bool Found() const { return getScrollable && setScrollable && preferredWidth; }
};

const GtkNotebookFunctions& Functions()
{
    static const GtkNotebookFunctions functions = [] {
        GtkNotebookFunctions found;
        found.getScrollable = ToolkitFunction<int (*)(void*)>("gtk_notebook_get_scrollable");
        found.setScrollable = ToolkitFunction<void (*)(void*, int)>("gtk_notebook_set_scrollable");
        found.preferredWidth = ToolkitFunction<void (*)(void*, int*, int*)>("gtk_widget_get_preferred_width");
        return found;
    }();
    return functions;
}

} // namespace

int TabStripWidth(wxNotebook& notebook)
{
    void* widget = notebook.GetHandle();
    const GtkNotebookFunctions& gtk = Functions();
    if (!widget || !gtk.Found())
        return 0;
    // Without scrolling, the notebook's minimum width holds every tab.
    const int scrollable = gtk.getScrollable(widget);
    gtk.setScrollable(widget, 0);
    int minimum = 0;
    int natural = 0;
    gtk.preferredWidth(widget, &minimum, &natural);
    gtk.setScrollable(widget, scrollable);
    return minimum;
}
