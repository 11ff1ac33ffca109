#include "platform/ToolkitButtons.h"
#include "platform/ToolkitFunction.h"

#include <wx/stockitem.h>
#include <wx/window.h>

namespace {

// GTK's GtkStockItem: the toolkit's standard buttons, their labels translated by GTK's own catalog.
struct StockItem {
    char* stockId;
    char* label;
    int modifier;
    unsigned keyval;
    char* translationDomain;
};
using StockLookup = int (*)(const char*, StockItem*);
using NewProvider = void* (*)();
using LoadProvider = int (*)(void*, const char*, long, void**);
using StyleContext = void* (*)(void*);
using AddProvider = void (*)(void*, void*, unsigned);

// GTK_STYLE_PROVIDER_PRIORITY_APPLICATION: above the theme, below the user's own style sheet.
constexpr unsigned kApplicationPriority = 600;

// GTK's mnemonic markup ("A_nnuler", "__" for an underscore) as the toolkit's label markup.
wxString MarkupFromToolkit(const wxString& gtkLabel)
{
    wxString markup;
    for (size_t i = 0; i < gtkLabel.length(); ++i) {
        const wxUniChar c = gtkLabel[i];
        if (c == '_' && i + 1 < gtkLabel.length()) {
            ++i;
            markup += gtkLabel[i] == '_' ? wxString("_") : wxString('&') + gtkLabel[i];
        } else if (c == '&') {
            markup += "&&";
        } else {
            markup += c;
        }
    }
    return markup;
}

} // namespace

wxString ToolkitButtonLabel(wxWindowID act)
{
    static const auto lookup = ToolkitFunction<StockLookup>("gtk_stock_lookup");
    StockItem item{};
    const char* stockId = wxGetStockGtkID(act);
    if (lookup && stockId && lookup(stockId, &item) && item.label)
        return MarkupFromToolkit(wxString::FromUTF8(item.label));
    return wxGetStockLabel(act);
}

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
