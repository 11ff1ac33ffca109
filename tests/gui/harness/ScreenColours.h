// The colours a window really shows, read back from the display: for tests that judge what the
// desktop theme makes of the program's colours.
#pragma once

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

class wxWindow;

// The colour covering most of `image`.
wxColour DominantColour(const wxImage& image);

// Paints `window` and its top-level window now and returns the colour covering most of `area`
// (window coordinates): the background its text is drawn on.
wxColour DominantColourShown(wxWindow* window, const wxRect& area);

// Paints `window` and its top-level window now and returns what the display shows of `area`
// (window coordinates), in the display's own pixels: on a screen scaled by two, twice as many each
// way as the area's size.
wxImage ImageShown(wxWindow* window, const wxRect& area);
