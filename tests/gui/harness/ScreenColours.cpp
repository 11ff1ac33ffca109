/*
 * Copies a window's area from the screen itself, not from its own drawing, and counts the copied
 * pixels to find the commonest colour.
 */
#include "ScreenColours.h"

#include "Pump.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <chrono>
#include <map>

wxImage ImageShown(wxWindow* window, const wxRect& area)
{
    wxWindow* top = wxGetTopLevelParent(window);
    top->Raise();
    top->Refresh();
    top->Update();
    // Raising and painting reach the display asynchronously; copying at once could catch the old
    // picture or a window still on top.
    PumpFor(std::chrono::milliseconds(300));

    const wxPoint origin = window->ClientToScreen(area.GetTopLeft());
    wxBitmap shot(area.GetSize());
    {
        // The inner scope ends the memory DC, which releases the bitmap before it is converted.
        wxMemoryDC memory(shot);
        wxScreenDC screen;
        memory.Blit(0, 0, area.width, area.height, &screen, origin.x, origin.y);
    }
    return shot.ConvertToImage();
}

wxColour DominantColourShown(wxWindow* window, const wxRect& area)
{
    const wxImage image = ImageShown(window, area);
    std::map<unsigned long, int> counts;
    for (int y = 0; y < image.GetHeight(); ++y) {
        // One key per colour: red 255, green 128, blue 0 gives 0xFF8000.
        for (int x = 0; x < image.GetWidth(); ++x)
            ++counts[(unsigned long)image.GetRed(x, y) << 16 | image.GetGreen(x, y) << 8 | image.GetBlue(x, y)];
    }
    auto most = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        // On a tie the lower key stays.
        if (it->second > most->second)
            most = it;
    }
    const unsigned long rgb = most->first;
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
