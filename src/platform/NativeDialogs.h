// Boxes the toolkit shows through the desktop's own dialog (its message boxes on GTK): they run a
// loop of their own, outside the toolkit's modal loop, so ending them takes the native call.
#pragma once

// Answers the native dialog `widget` (the toolkit window's handle) as if the user had closed it
// with the window manager; false when `widget` is not such a dialog.
bool DismissNativeDialog(void* widget);
