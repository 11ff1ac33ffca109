#include "platform/CloseRequests.h"

#include "platform/ToolkitFunction.h"

#include <wx/toplevel.h>

namespace {

// GDK's event types start with this field; GDK_DELETE is the window manager's close request.
constexpr int kGdkDelete = 0;

using Callback = void (*)();
using Release = void (*)(void* data, void* closure);
using ConnectData = unsigned long (*)(void* instance, const char* signal, Callback handler, void* data,
                                      Release release, int flags);

// The toplevel widget's "event" signal comes before the request's own ("delete-event"), which the
// toolkit answers itself; returning false lets it go on to that.
int OnEvent(void*, const int* event, void* data)
{
    if (*event == kGdkDelete)
        (*static_cast<std::function<void()>*>(data))();
    return 0;
}

void ReleaseHeard(void* data, void*)
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void HearCloseRequests(wxTopLevelWindow& window, std::function<void()> heard)
{
    static const auto connect = ToolkitFunction<ConnectData>("g_signal_connect_data");
    if (!connect || !window.GetHandle())
        return;
    connect(window.GetHandle(), "event", reinterpret_cast<Callback>(&OnEvent),
            new std::function<void()>(std::move(heard)), &ReleaseHeard, 0);
}
