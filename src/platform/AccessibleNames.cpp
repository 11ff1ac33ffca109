#include "platform/AccessibleNames.h"
#include "platform/ToolkitFunction.h"

#include <wx/stattext.h>
#include <wx/window.h>

namespace {

// GTK's and ATK's functions, found in the libraries the toolkit has loaded (their development
// headers are not needed for these few).
using GetAccessible = void* (*)(void*);
using SetName = void (*)(void*, const char*);
using GetName = const char* (*)(void*);
using SetRole = void (*)(void*, int);
using GetRole = int (*)(void*);
using SetMnemonicWidget = void (*)(void*, void*);
using GetMnemonicWidget = void* (*)(void*);
using GetType = unsigned long (*)();
using IsA = int (*)(void*, unsigned long);
using GetChild = void* (*)(void*);

// ATK_ROLE_DIALOG of AtkRole.
constexpr int kDialogRole = 16;

// The GTK widget that takes the control's focus: controls that scroll (multi-line texts, the
// tree) are a scrolled window around it.
void* FocusWidgetOf(const wxWindow& control)
{
    static const auto scrolledType = ToolkitFunction<GetType>("gtk_scrolled_window_get_type");
    static const auto isA = ToolkitFunction<IsA>("g_type_check_instance_is_a");
    static const auto child = ToolkitFunction<GetChild>("gtk_bin_get_child");
    void* widget = control.GetHandle();
    if (widget && scrolledType && isA && child && isA(widget, scrolledType()))
        if (void* inner = child(widget))
            return inner;
    return widget;
}

// The accessible object of the control's focus widget, null without one.
void* AccessibleOf(const wxWindow& control)
{
    static const auto accessible = ToolkitFunction<GetAccessible>("gtk_widget_get_accessible");
    void* widget = FocusWidgetOf(control);
    return widget && accessible ? accessible(widget) : nullptr;
}

} // namespace

void SetAccessibleName(wxWindow& control, const wxString& name)
{
    static const auto setName = ToolkitFunction<SetName>("atk_object_set_name");
    if (void* object = AccessibleOf(control); object && setName)
        setName(object, name.utf8_str());
}

wxString AccessibleName(const wxWindow& control)
{
    static const auto getName = ToolkitFunction<GetName>("atk_object_get_name");
    void* object = AccessibleOf(control);
    const char* name = object && getName ? getName(object) : nullptr;
    return name ? wxString::FromUTF8(name) : wxString();
}

void SetLabelFor(wxStaticText& caption, wxWindow& control)
{
    static const auto setMnemonicWidget = ToolkitFunction<SetMnemonicWidget>("gtk_label_set_mnemonic_widget");
    // Whenever the toolkit lays out a window's tab order it ties each text to the next control that
    // takes the focus: right before its own control, the caption keeps it, whichever was made first.
    caption.MoveBeforeInTabOrder(&control);
    if (void* target = FocusWidgetOf(control); setMnemonicWidget && caption.GetHandle() && target)
        setMnemonicWidget(caption.GetHandle(), target);
    SetAccessibleName(control, caption.GetLabelText());
}

bool LabelsAControl(const wxStaticText& caption)
{
    // The toolkit itself ties every text to the control that follows it: a caption is the one that
    // also names its control.
    static const auto getMnemonicWidget = ToolkitFunction<GetMnemonicWidget>("gtk_label_get_mnemonic_widget");
    static const auto accessible = ToolkitFunction<GetAccessible>("gtk_widget_get_accessible");
    static const auto getName = ToolkitFunction<GetName>("atk_object_get_name");
    void* target = getMnemonicWidget && caption.GetHandle() ? getMnemonicWidget(caption.GetHandle()) : nullptr;
    const char* name = target && accessible && getName ? getName(accessible(target)) : nullptr;
    return name && !caption.GetLabelText().empty() && wxString::FromUTF8(name) == caption.GetLabelText();
}

void ShowAsDialog(wxWindow& window)
{
    static const auto setRole = ToolkitFunction<SetRole>("atk_object_set_role");
    if (void* object = AccessibleOf(window); object && setRole)
        setRole(object, kDialogRole);
}

bool ShownAsDialog(const wxWindow& window)
{
    static const auto getRole = ToolkitFunction<GetRole>("atk_object_get_role");
    void* object = AccessibleOf(window);
    return object && getRole && getRole(object) == kDialogRole;
}
