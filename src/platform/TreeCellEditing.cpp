/*
 * Starts an edit by putting GTK's cursor back on the current row with the text renderer named
 * explicitly, then looks at the focus to learn whether an editor opened.
 */
#include "platform/TreeCellEditing.h"
#include "platform/ToolkitFunction.h"

#include <wx/dataview.h>

namespace {

// GTK's functions, found in the libraries the toolkit has loaded.
using GetCursor = void (*)(void*, void**, void**);
using SetCursorOnCell = void (*)(void*, void*, void*, void*, int);
using FreePath = void (*)(void*);
using GetChild = void* (*)(void*);

} // namespace

bool EditCurrentRowText(wxDataViewCtrl& tree, wxDataViewColumn& column)
{
    static const auto getCursor = ToolkitFunction<GetCursor>("gtk_tree_view_get_cursor");
    static const auto setCursorOnCell = ToolkitFunction<SetCursorOnCell>("gtk_tree_view_set_cursor_on_cell");
    static const auto freePath = ToolkitFunction<FreePath>("gtk_tree_path_free");
    static const auto focusChild = ToolkitFunction<GetChild>("gtk_container_get_focus_child");
    void* view = tree.GtkGetTreeView();
    wxDataViewRenderer* text = column.GetRenderer();
    if (!view || !text || !getCursor || !setCursorOnCell || !freePath || !focusChild)
        return false;
    void* path = nullptr;
    // GTK hands over a path of its own making, null without a current row, which must be freed
    // here.
    getCursor(view, &path, nullptr);
    if (!path)
        return false;
    // The final 1 asks GTK to start editing, not just to move the cursor.
    setCursorOnCell(view, path, column.GetGtkHandle(), text->GetGtkHandle(), 1);
    freePath(path);
    // An open editor is the view's focused child.
    return focusChild(view) != nullptr;
}
