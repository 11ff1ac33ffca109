/*
 * Reaches through a wxFileDialog to the GTK chooser behind it and reads or works its widgets. GTK
 * and GLib functions are looked up by name at run time and kept in function-local statics, so each
 * is looked up once. The declared function types and FilterInfo must therefore match the
 * libraries' C interface exactly, as no header lets the compiler check them. Strings and lists
 * that GTK hands over are freed here; the widgets and filters stay the chooser's.
 */
#include "FileChooserWidgets.h"

#include "platform/NativeDialogs.h"
#include "platform/ToolkitFunction.h"

#include <gtest/gtest.h>
#include <wx/filedlg.h>

#include <string>

namespace {

// GTK and GLib, found in the loaded libraries as the program finds them (no development headers).
using GType = unsigned long;
using TypeOf = GType (*)();
using IsA = int (*)(void*, GType);
using ForAll = void (*)(void*, void (*)(void*, void*), void*);
using StringOf = char* (*)(void*);
using ConstStringOf = const char* (*)(void*);
using ListOf = void* (*)(void*);
using NthOf = void* (*)(void*, unsigned);
using LengthOf = unsigned (*)(void*);
using IntOf = int (*)(void*);
using SetInt = void (*)(void*, int);
using ChildrenOf = int (*)(void*, void*);
using Free = void (*)(void*);

// GtkFileFilterInfo, and the parts of it a filter is told: the file's path and its name as shown.
struct FilterInfo {
    // GTK reads this through a pointer, so the order and types of the fields must stay those of
    // its own struct.
    int contains;
    const char* filename;
    const char* uri;
    const char* displayName;
    const char* mimeType;
};
constexpr int kFilterFileName = 1 << 0;
constexpr int kFilterDisplayName = 1 << 2;
using Filter = int (*)(void*, const FilterInfo*);

// `Function` is not checked against the library: a wrong type compiles and fails only when called.
// A name that is not found fails the test here.
template <typename Function>
Function Gtk(const char* name)
{
    const auto function = ToolkitFunction<Function>(name);
    EXPECT_NE(function, nullptr) << "the toolkit's libraries have no " << name;
    return function;
}

void CollectCombos(void* widget, void* found)
{
    static const auto isA = Gtk<IsA>("g_type_check_instance_is_a");
    static const auto comboType = Gtk<TypeOf>("gtk_combo_box_get_type");
    static const auto containerType = Gtk<TypeOf>("gtk_container_get_type");
    static const auto forAll = Gtk<ForAll>("gtk_container_forall");
    // A combo box is itself a container, so both tests are made, and its own children are searched
    // too.
    if (isA(widget, comboType()))
        static_cast<std::vector<void*>*>(found)->push_back(widget);
    // gtk_container_forall also visits internal children, which gtk_container_foreach would leave
    // out.
    if (isA(widget, containerType()))
        forAll(widget, CollectCombos, found);
}

// The chooser's list of file types: its one combo box, internal children included.
void* FileTypeList(wxFileDialog& dialog)
{
    std::vector<void*> combos;
    CollectCombos(dialog.GetHandle(), &combos);
    EXPECT_EQ(combos.size(), 1u) << "combo boxes in the file chooser";
    // With none or several, there is no telling which list is meant, so the caller gets null.
    return combos.size() == 1 ? combos.front() : nullptr;
}

// The chooser's filters, one per file type, in its order.
std::vector<void*> Filters(wxFileDialog& dialog)
{
    static const auto list = Gtk<ListOf>("gtk_file_chooser_list_filters");
    static const auto nth = Gtk<NthOf>("g_slist_nth_data");
    static const auto length = Gtk<LengthOf>("g_slist_length");
    static const auto release = Gtk<Free>("g_slist_free");
    void* filters = list(dialog.GetHandle());
    std::vector<void*> found;
    for (unsigned i = 0; i < length(filters); ++i)
        found.push_back(nth(filters, i));
    // Frees only the list cells, which belong to the caller; the filters in them remain the
    // chooser's, so the returned pointers are good only while it keeps them.
    release(filters);
    return found;
}

} // namespace

wxString ChooserFolder(wxFileDialog& dialog)
{
    static const auto folder = Gtk<StringOf>("gtk_file_chooser_get_current_folder");
    static const auto release = Gtk<Free>("g_free");
    char* text = folder(dialog.GetHandle());
    // GTK may return null when the chooser has no current folder; that becomes an empty string,
    // and g_free accepts null.
    const wxString shown = wxString::FromUTF8(text ? text : "");
    release(text);
    return shown;
}

wxString ChooserName(wxFileDialog& dialog)
{
    return wxString::FromUTF8(NativeChooserName(dialog.GetHandle()));
}

std::vector<wxString> ChooserFileTypes(wxFileDialog& dialog)
{
    static const auto name = Gtk<ConstStringOf>("gtk_file_filter_get_name");
    std::vector<wxString> names;
    // The names belong to the filters and are copied, not freed.
    for (void* filter : Filters(dialog))
        names.push_back(wxString::FromUTF8(name(filter)));
    return names;
}

bool PickFileType(wxFileDialog& dialog, int index)
{
    static const auto model = Gtk<ListOf>("gtk_combo_box_get_model");
    static const auto rows = Gtk<ChildrenOf>("gtk_tree_model_iter_n_children");
    static const auto setActive = Gtk<SetInt>("gtk_combo_box_set_active");
    static const auto active = Gtk<IntOf>("gtk_combo_box_get_active");
    void* list = FileTypeList(dialog);
    // Valid indexes run from 0 to the row count less one; the null parent makes GTK count the
    // top-level rows.
    if (!list || index < 0 || index >= rows(model(list), nullptr))
        return false;
    // Setting the active row emits the combo box's "changed" signal, through which the chooser
    // learns of the new type. Reading it back then confirms that the choice held.
    setActive(list, index);
    return active(list) == index;
}

bool FileTypeLists(wxFileDialog& dialog, int index, const wxString& fileName)
{
    static const auto filter = Gtk<Filter>("gtk_file_filter_filter");
    const std::vector<void*> filters = Filters(dialog);
    if (index < 0 || size_t(index) >= filters.size())
        return false;
    const std::string name = fileName.utf8_string();
    // The file need not exist, since the filter is given only strings: folder "/tmp" and name
    // "a.cer" make "/tmp/a.cer". `name` and `path` are named variables because `info` keeps
    // pointers into them.
    const std::string path = ChooserFolder(dialog).utf8_string() + "/" + name;
    // `contains` tells the filter which fields are filled in; the URI and MIME type are null and
    // their bits are left clear.
    const FilterInfo info{kFilterFileName | kFilterDisplayName, path.c_str(), nullptr, name.c_str(), nullptr};
    return filter(filters[size_t(index)], &info) != 0;
}
