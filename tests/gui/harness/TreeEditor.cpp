/*
 * Reaches the tree's inline text field through GTK functions looked up by name at run time. Each
 * operation finds the open field afresh from the tree view's focus child, so no pointer is kept
 * between calls.
 */
#include "TreeEditor.h"

#include <wx/dataview.h>

#include <dlfcn.h>

namespace {

using GetChild = void* (*)(void*);
using GetType = unsigned long (*)();
using IsA = int (*)(void*, unsigned long);
using GetText = const char* (*)(void*);
using SetText = void (*)(void*, const char*);
using Notify = void (*)(void*);
using SetProperties = void (*)(void*, const char*, ...);

// Searches the libraries already loaded into the process, so the signature given must match the C
// function exactly; nothing checks it.
template <typename Function>
Function Find(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

// The text field open over a row of the tree, null when there is none.
void* OpenEntry(wxDataViewCtrl& tree)
{
    static const auto focusChild = Find<GetChild>("gtk_container_get_focus_child");
    static const auto entryType = Find<GetType>("gtk_entry_get_type");
    static const auto isA = Find<IsA>("g_type_check_instance_is_a");
    void* view = tree.GtkGetTreeView();
    void* child = view ? focusChild(view) : nullptr;
    // The focus child can be some other widget, so only a GTK entry counts as an open editor.
    return child && isA(child, entryType()) ? child : nullptr;
}

} // namespace

TreeEditorState TreeEditor(wxDataViewCtrl& tree)
{
    static const auto getText = Find<GetText>("gtk_entry_get_text");
    void* entry = OpenEntry(tree);
    if (!entry)
        return {};
    return {true, wxString::FromUTF8(getText(entry))};
}

bool TypeIntoTreeEditor(wxDataViewCtrl& tree, const wxString& text)
{
    static const auto setText = Find<SetText>("gtk_entry_set_text");
    void* entry = OpenEntry(tree);
    // The temporary UTF-8 buffer lives until the call ends, and GTK copies the text.
    if (entry)
        setText(entry, text.utf8_str());
    return entry != nullptr;
}

void EndTreeEditing(wxDataViewCtrl& tree, bool cancel)
{
    static const auto setProperties = Find<SetProperties>("g_object_set");
    static const auto editingDone = Find<Notify>("gtk_cell_editable_editing_done");
    static const auto removeWidget = Find<Notify>("gtk_cell_editable_remove_widget");
    void* entry = OpenEntry(tree);
    if (!entry)
        return;
    // Set before editing is reported done, because the handlers of that signal read it to decide
    // whether to keep the text. The closing null ends the property list.
    setProperties(entry, "editing-canceled", cancel ? 1 : 0, nullptr);
    editingDone(entry);
    // Reporting the end doesn't itself take the field off the row; this second signal asks for
    // that.
    removeWidget(entry);
}
