#include "platform/UniformRows.h"
#include "platform/ToolkitFunction.h"

#include <wx/dataview.h>

namespace {

// GTK's functions, found in the libraries the toolkit has loaded.
using SetNumber = void (*)(void*, int);

// GtkTreeViewColumnSizing's fixed width: the column is as wide as it is told, not as its rows.
constexpr int kFixedSizing = 2;
// The column's least width; as the tree's last column it takes all the width the tree has.
constexpr int kLeastWidth = 1;

} // namespace

void KeepRowsUniform(wxDataViewCtrl& tree)
{
    static const auto setSizing = ToolkitFunction<SetNumber>("gtk_tree_view_column_set_sizing");
    static const auto setFixedWidth = ToolkitFunction<SetNumber>("gtk_tree_view_column_set_fixed_width");
    static const auto setFixedHeight = ToolkitFunction<SetNumber>("gtk_tree_view_set_fixed_height_mode");
    void* view = tree.GtkGetTreeView();
    if (!view || tree.GetColumnCount() != 1 || !setSizing || !setFixedWidth || !setFixedHeight)
        return;
    wxDataViewColumn* column = tree.GetColumn(0);
    // The view takes uniform rows only when every column has a fixed width.
    setSizing(column->GetGtkHandle(), kFixedSizing);
    setFixedWidth(column->GetGtkHandle(), kLeastWidth);
    setFixedHeight(view, 1);
}
