// The program's pictures, read from its picture folder.
#pragma once

#include <wx/bmpbndl.h>
#include <wx/string.h>

// The picture and, where there is one, its drawing at twice the size (name@2x.ext) for screens
// scaled by two; empty when the picture itself cannot be read. The drawing at twice the size is
// read only once a screen's scale asks for it: its size is taken from its file's header.
wxBitmapBundle LoadPictureBundle(const wxString& file);
