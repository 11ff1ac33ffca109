#include "platform/NativeDialogs.h"
#include "platform/ToolkitFunction.h"

namespace {

// GTK's functions, found in the library the toolkit has loaded (its development headers are not
// needed for these three).
using GetType = unsigned long (*)();
using IsA = int (*)(void*, unsigned long);
using Respond = void (*)(void*, int);

// GTK_RESPONSE_DELETE_EVENT: the dialog was closed by the window manager, which the toolkit
// reports as a cancel.
constexpr int kClosedByWindowManager = -4;

} // namespace

bool DismissNativeDialog(void* widget)
{
    static const auto dialogType = ToolkitFunction<GetType>("gtk_dialog_get_type");
    static const auto isA = ToolkitFunction<IsA>("g_type_check_instance_is_a");
    static const auto respond = ToolkitFunction<Respond>("gtk_dialog_response");
    if (!widget || !dialogType || !isA || !respond || !isA(widget, dialogType()))
        return false;
    respond(widget, kClosedByWindowManager);
    return true;
}
