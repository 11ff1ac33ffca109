#include "platform/ToolkitButtons.h"
#include "platform/ToolkitFunction.h"

#include <wx/window.h>

namespace {

using NewProvider = void* (*)();
using LoadProvider = int (*)(void*, const char*, long, void**);
using StyleContext = void* (*)(void*);
using AddProvider = void (*)(void*, void*, unsigned);

// GTK_STYLE_PROVIDER_PRIORITY_APPLICATION: above the theme, below the user's own style sheet.
constexpr unsigned kApplicationPriority = 600;

} // namespace

void FitButtonToPicture(wxWindow& button)
{
    static const auto newProvider = ToolkitFunction<NewProvider>("gtk_css_provider_new");
    static const auto load = ToolkitFunction<LoadProvider>("gtk_css_provider_load_from_data");
    static const auto context = ToolkitFunction<StyleContext>("gtk_widget_get_style_context");
    static const auto add = ToolkitFunction<AddProvider>("gtk_style_context_add_provider");
    if (!newProvider || !load || !context || !add || !button.GetHandle())
        return;
    // One style sheet for every such button, kept for the program's life.
    static void* const noPadding = [&] {
        void* provider = newProvider();
        load(provider, "button { padding: 0; }", -1, nullptr);
        return provider;
    }();
    add(context(button.GetHandle()), noPadding, kApplicationPriority);
    button.InvalidateBestSize();
}
