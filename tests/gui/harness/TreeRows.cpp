/*
 * Walks the GTK model behind a data view depth first, so that each row is followed at once by its
 * own children, and turns each GTK row back into its wx item.
 */
#include "TreeRows.h"

#include "platform/ToolkitFunction.h"

namespace {

// GTK's tree model as the view holds it.
struct TreeIter {
    // GTK fills this in itself, so the fields must keep the layout of its GtkTreeIter.
    int stamp;
    void* userData;
    void* userData2;
    void* userData3;
};
using GetModel = void* (*)(void*);
using ChildCount = int (*)(void*, TreeIter*);
using NthChild = int (*)(void*, TreeIter*, TreeIter*, int);

void AddRows(void* model, TreeIter* parent, int depth, std::vector<ShownRow>& rows)
{
    static const auto count = ToolkitFunction<ChildCount>("gtk_tree_model_iter_n_children");
    static const auto nth = ToolkitFunction<NthChild>("gtk_tree_model_iter_nth_child");
    // A null parent stands for the invisible root, which gives the number of first-level rows.
    const int children = count(model, parent);
    for (int i = 0; i < children; ++i) {
        TreeIter child{};
        if (!nth(model, &child, parent, i))
            continue;
        // The toolkit's model keeps each item's identity in the row's first pointer.
        rows.push_back({wxDataViewItem(child.userData), depth});
        AddRows(model, &child, depth + 1, rows);
    }
}

} // namespace

std::vector<ShownRow> RowsShown(wxDataViewCtrl& tree)
{
    static const auto modelOf = ToolkitFunction<GetModel>("gtk_tree_view_get_model");
    std::vector<ShownRow> rows;
    if (void* view = tree.GtkGetTreeView())
        AddRows(modelOf(view), nullptr, 0, rows);
    return rows;
}
