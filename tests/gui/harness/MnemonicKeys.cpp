/*
 * Presses a caption's mnemonic through the X server and reads back, from GTK and ATK themselves,
 * where the focus went and which windows the accessibility relations name. Key strokes leave on a
 * separate X connection and reach the toolkit as real input, so their effect shows only once the
 * event loop has been pumped. GTK widgets are matched to wx windows by walking the wx children and
 * comparing handles, and results are given as window names. The closing check joins these parts
 * for a list of captions, beginning each time from the same control.
 */
#include "MnemonicKeys.h"

#include "Pump.h"

#include "platform/ToolkitFunction.h"
#include "ui/Mnemonics.h"

#include <gtest/gtest.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>
#include <utility>

namespace {

// X's test extension and the toolkit's own functions, from the libraries the toolkit has loaded.
using FakeKeyEvent = int (*)(Display*, unsigned int, int, unsigned long);
using UnicodeToKeyval = unsigned (*)(unsigned);
using GetAccessible = void* (*)(void*);
using GetWidget = void* (*)(void*);
using RefRelationSet = void* (*)(void*);
using RelationByType = void* (*)(void*, int);
using RelationTarget = void* (*)(void*);
using Unref = void (*)(void*);
using GetType = unsigned long (*)();
using IsA = int (*)(void*, unsigned long);
using GetChild = void* (*)(void*);
using IsAncestor = int (*)(void*, void*);
using WindowFocus = void* (*)(void*);
using GetDefault = void* (*)();
using KeymapFor = void* (*)(void*);
using EntriesFor = int (*)(void*, unsigned, void**, int*);
using Free = void (*)(void*);

// AtkRelationType.
constexpr int kLabelFor = 3;
constexpr int kLabelledBy = 4;

// GLib's GPtrArray as it lies in memory.
struct PointerArray {
    void** pdata;
    unsigned len;
};

Display* KeyboardDisplay()
{
    static const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    return display.get();
}

// A key of the display's layout that carries no symbol: the letters it lacks go there.
KeyCode SpareKey(Display* display)
{
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perKey = 0;
    KeySym* map = XGetKeyboardMapping(display, KeyCode(first), last - first + 1, &perKey);
    KeyCode spare = 0;
    // Runs down from the highest key code and stops at the first empty key; 0 is left when there
    // is none.
    for (int code = last; code >= first && !spare; --code) {
        bool empty = true;
        // The map holds perKey symbols for each key in turn: with first 8 and perKey 7, key 10 has
        // entries 14 to 20. A symbol in one of them rules the key out.
        for (int i = 0; i < perKey; ++i)
            empty = empty && map[(code - first) * perKey + i] == NoSymbol;
        if (empty)
            spare = KeyCode(code);
    }
    XFree(map);
    return spare;
}

// The toolkit's keyboard layout has a key for `keyval`.
bool ToolkitKnowsKey(unsigned keyval)
{
    static const auto defaultDisplay = ToolkitFunction<GetDefault>("gdk_display_get_default");
    static const auto keymapOf = ToolkitFunction<KeymapFor>("gdk_keymap_get_for_display");
    static const auto entries = ToolkitFunction<EntriesFor>("gdk_keymap_get_entries_for_keyval");
    static const auto release = ToolkitFunction<Free>("g_free");
    void* keys = nullptr;
    int count = 0;
    const bool known = entries(keymapOf(defaultDisplay()), keyval, &keys, &count) && count > 0;
    release(keys);
    return known;
}

// The key that types `keysym`, given to the spare key when the layout has none.
KeyCode KeyFor(Display* display, KeySym keysym)
{
    if (const KeyCode code = XKeysymToKeycode(display, keysym))
        return code;
    // Searched for once only: after the first letter is put on it the key is no longer empty, and
    // a new search would pass over it. Later letters missing from the layout replace the earlier
    // one on the same key.
    static const KeyCode spare = SpareKey(display);
    if (!spare)
        return 0;
    // One key with two symbols, plain and shifted, so the letter comes out the same in either
    // state.
    KeySym symbols[] = {keysym, keysym};
    XChangeKeyboardMapping(display, spare, 2, symbols, 1);
    XSync(display, False);
    // The toolkit learns of the new layout from the server.
    PumpUntil([&] { return ToolkitKnowsKey(unsigned(keysym)); });
    return spare;
}

// The toolkit's widget that takes `control`'s focus (inside the scrolled window of those that scroll).
void* FocusWidgetOf(const wxWindow& control)
{
    static const auto scrolledType = ToolkitFunction<GetType>("gtk_scrolled_window_get_type");
    static const auto isA = ToolkitFunction<IsA>("g_type_check_instance_is_a");
    static const auto child = ToolkitFunction<GetChild>("gtk_bin_get_child");
    void* widget = control.GetHandle();
    if (widget && isA(widget, scrolledType()))
        if (void* inner = child(widget))
            return inner;
    return widget;
}

// The deepest window below `parent` whose widget is `widget` or holds it.
const wxWindow* InnermostHolding(const wxWindow& parent, void* widget)
{
    static const auto isAncestor = ToolkitFunction<IsAncestor>("gtk_widget_is_ancestor");
    for (const wxWindow* child : parent.GetChildren()) {
        void* own = child->GetHandle();
        // The focused widget can lie inside the control's own, such as the button within a choice.
        // GTK takes the descendant first and the supposed ancestor second.
        if (own && (own == widget || isAncestor(widget, own))) {
            const wxWindow* inner = InnermostHolding(*child, widget);
            return inner ? inner : child;
        }
    }
    return nullptr;
}

void CollectNamesOf(wxWindow& parent, void* widget, std::vector<std::string>& names)
{
    for (wxWindow* child : parent.GetChildren()) {
        // A relation may point at the control's outer widget or at the inner one that takes the
        // focus; either counts as the control.
        if (child->GetHandle() == widget || FocusWidgetOf(*child) == widget)
            names.push_back(child->GetName().utf8_string());
        CollectNamesOf(*child, widget, names);
    }
}

std::vector<std::string> RelationTargets(const wxWindow& control, wxWindow& top, int type)
{
    static const auto accessible = ToolkitFunction<GetAccessible>("gtk_widget_get_accessible");
    static const auto widgetOf = ToolkitFunction<GetWidget>("gtk_accessible_get_widget");
    static const auto relationSet = ToolkitFunction<RefRelationSet>("atk_object_ref_relation_set");
    static const auto byType = ToolkitFunction<RelationByType>("atk_relation_set_get_relation_by_type");
    static const auto targets = ToolkitFunction<RelationTarget>("atk_relation_get_target");
    static const auto unref = ToolkitFunction<Unref>("g_object_unref");
    std::vector<std::string> names;
    // The set comes with a reference of its own, given back by the unref below; the relation and
    // its target array belong to the set and are read before that.
    void* set = relationSet(accessible(FocusWidgetOf(control)));
    if (!set)
        return names;
    if (void* relation = byType(set, type)) {
        const auto* array = static_cast<const PointerArray*>(targets(relation));
        for (unsigned i = 0; array && i < array->len; ++i)
            CollectNamesOf(top, widgetOf(array->pdata[i]), names);
    }
    unref(set);
    return names;
}

} // namespace

void PressAltWith(wxUniChar letter)
{
    static const auto fake = ToolkitFunction<FakeKeyEvent>("XTestFakeKeyEvent");
    static const auto toKeyval = ToolkitFunction<UnicodeToKeyval>("gdk_unicode_to_keyval");
    Display* display = KeyboardDisplay();
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    // The lower-case letter is used so that no Shift is needed: for a mnemonic S the key for s is
    // pressed.
    const KeyCode key = KeyFor(display, toKeyval(unsigned(wxTolower(letter))));
    if (!fake || !alt || !key)
        return;
    // Alt goes down first and comes up last, so the letter is struck while it is held, and neither
    // key stays down for the next press.
    const std::pair<KeyCode, int> strokes[] = {{alt, True}, {key, True}, {key, False}, {alt, False}};
    for (const auto& [code, down] : strokes)
        fake(display, code, down, 0);
    // Xlib buffers requests: this sends the strokes and waits until the server has handled them.
    // The toolkit still acts on them only when the caller pumps.
    XSync(display, False);
}

std::string FocusedControl(wxWindow& top)
{
    static const auto focusOf = ToolkitFunction<WindowFocus>("gtk_window_get_focus");
    void* widget = focusOf(top.GetHandle());
    const wxWindow* holder = widget ? InnermostHolding(top, widget) : nullptr;
    return holder ? holder->GetName().utf8_string() : std::string();
}

std::vector<std::string> LabelledBy(const wxWindow& control, wxWindow& top)
{
    return RelationTargets(control, top, kLabelledBy);
}

std::vector<std::string> LabelFor(const wxWindow& control, wxWindow& top)
{
    return RelationTargets(control, top, kLabelFor);
}

void ExpectMnemonicsLeadToTheirFields(wxWindow& top, wxWindow& start, const std::vector<CaptionOf>& captions)
{
    // A button that a wrong key presses is noted, not acted on.
    wxString pressed;
    // The event is not skipped, and the handler bound last is asked first, so handlers bound
    // earlier on the top window do not run.
    const auto notePress = [&pressed](wxCommandEvent& event) {
        pressed = static_cast<wxWindow*>(event.GetEventObject())->GetName();
    };
    top.Bind(wxEVT_BUTTON, notePress);
    // Keys go where the pointer is (no window manager gives the focus).
    wxUIActionSimulator().MouseMove(top.GetScreenRect().GetPosition() + wxPoint(20, 20));
    EXPECT_TRUE(PumpUntil([&] {
        const wxWindow* focus = wxWindow::FindFocus();
        return focus && wxGetTopLevelParent(const_cast<wxWindow*>(focus)) == &top;
    })) << top.GetName() << " has the keyboard";
    // Names stand for the controls here, so the start control and the fields need names that
    // differ.
    const std::string started = start.GetName().utf8_string();
    for (const auto& [caption, field] : captions) {
        const wxString mnemonic = MnemonicOf(caption->GetLabel());
        SCOPED_TRACE("Alt+" + mnemonic.utf8_string() + " of " + caption->GetLabel().utf8_string());
        if (mnemonic.empty()) {
            ADD_FAILURE() << "the caption has no mnemonic";
            continue;
        }
        start.SetFocus();
        EXPECT_TRUE(PumpUntil([&] { return FocusedControl(top) == started; }));
        pressed.clear();
        PressAltWith(mnemonic[0]);
        // Ends early when the focus moves or a button is pressed. A timeout needs no check of its
        // own, since the expectation on the focus then fails.
        PumpUntil([&] { return FocusedControl(top) != started || !pressed.empty(); }, std::chrono::seconds(2));
        EXPECT_EQ(FocusedControl(top), field->GetName().utf8_string());
        EXPECT_EQ(pressed.utf8_string(), "") << "a button was pressed";
        // Whole lists are compared, so a second label or a second target fails just as a missing
        // one does.
        EXPECT_EQ(LabelledBy(*field, top), std::vector<std::string>{caption->GetName().utf8_string()});
        EXPECT_EQ(LabelFor(*caption, top), std::vector<std::string>{field->GetName().utf8_string()});
    }
    // The handler refers to the local pressed and must be gone before it is; wxWidgets finds it by
    // the functor object, so the same named lambda has to be passed.
    top.Unbind(wxEVT_BUTTON, notePress);
}
