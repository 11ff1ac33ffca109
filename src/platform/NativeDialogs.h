// Boxes the toolkit shows through the desktop's own dialog (its message boxes on GTK): they run a
// loop of their own, outside the toolkit's modal loop, so ending them takes the native call. And
// what the toolkit's file dialog does not tell of the desktop's file chooser behind it.
#pragma once

#include <functional>
#include <string>

// Answers the native dialog `widget` (the toolkit window's handle) as if the user had closed it
// with the window manager; false when `widget` is not such a dialog.
bool DismissNativeDialog(void* widget);

// Calls `changed` each time another file type is chosen in the desktop's file chooser `widget`
// (the toolkit's file dialog's handle), for as long as the watch lives; the toolkit itself says
// nothing of it.
class FileTypeWatch {
public:
    FileTypeWatch(void* widget, std::function<void()> changed);
    ~FileTypeWatch();
    FileTypeWatch(const FileTypeWatch&) = delete;
    FileTypeWatch& operator=(const FileTypeWatch&) = delete;

private:
    static void Notified(void* chooser, void* property, void* watch);

    void* widget;
    std::function<void()> changed;
    unsigned long handler = 0;
};

// The text of the name field of the desktop's save chooser `widget` (UTF-8) as it stands, typed or
// set; empty when there is none.
std::string NativeChooserName(void* widget);
