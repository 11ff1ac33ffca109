#include "platform/NativeDialogs.h"
#include "platform/ToolkitFunction.h"

#include <utility>

namespace {

// GTK's functions, found in the library the toolkit has loaded (its development headers are not
// needed for these three).
using GetType = unsigned long (*)();
using IsA = int (*)(void*, unsigned long);
using Respond = void (*)(void*, int);
using Connect = unsigned long (*)(void*, const char*, void (*)(void*, void*, void*), void*, void*, int);
using Disconnect = void (*)(void*, unsigned long);
using CurrentName = char* (*)(void*);
using Free = void (*)(void*);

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

FileTypeWatch::FileTypeWatch(void* widget, std::function<void()> changed) : widget(widget), changed(std::move(changed))
{
    // GtkFileChooser's "filter" property changes with the file type chosen in its list.
    static const auto connect = ToolkitFunction<Connect>("g_signal_connect_data");
    if (widget && connect)
        handler = connect(widget, "notify::filter", &FileTypeWatch::Notified, this, nullptr, 0);
}

FileTypeWatch::~FileTypeWatch()
{
    static const auto disconnect = ToolkitFunction<Disconnect>("g_signal_handler_disconnect");
    if (handler && disconnect)
        disconnect(widget, handler);
}

void FileTypeWatch::Notified(void*, void*, void* watch)
{
    static_cast<FileTypeWatch*>(watch)->changed();
}

std::string NativeChooserName(void* widget)
{
    static const auto currentName = ToolkitFunction<CurrentName>("gtk_file_chooser_get_current_name");
    static const auto release = ToolkitFunction<Free>("g_free");
    if (!widget || !currentName || !release)
        return {};
    char* name = currentName(widget);
    const std::string text = name ? name : "";
    release(name);
    return text;
}
