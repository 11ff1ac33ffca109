#include "ScreenColours.h"

#include "Pump.h"

#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <map>
#include <memory>

namespace {

// The window's top-level window painted now and drawn on the display.
void PaintNow(wxWindow* window)
{
    wxWindow* top = wxGetTopLevelParent(window);
    top->Raise();
    top->Refresh();
    top->Update();
    PumpFor(std::chrono::milliseconds(300));
}

} // namespace

// The display's own pixels, read from the X server: the toolkit's screen device context goes on
// giving what the screen showed at its first reading.
wxImage ImageShown(wxWindow* window, const wxRect& area)
{
    PaintNow(window);
    const double scale = window->GetDPIScaleFactor();
    const wxPoint origin = window->ClientToScreen(area.GetTopLeft()) * scale;
    const wxSize size = area.GetSize() * scale;
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display)
        return wxImage();
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    const std::unique_ptr<XImage, decltype(destroy)> pixels(
        XGetImage(display.get(), DefaultRootWindow(display.get()), origin.x, origin.y, unsigned(size.x),
                  unsigned(size.y), AllPlanes, ZPixmap),
        destroy);
    if (!pixels)
        return wxImage();
    wxImage image(size);
    for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x) {
            // A 24-bit TrueColor display: red, green and blue in the pixel's three low bytes.
            const unsigned long rgb = XGetPixel(pixels.get(), x, y);
            image.SetRGB(x, y, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        }
    return image;
}

wxColour DominantColour(const wxImage& image)
{
    std::map<unsigned long, int> counts;
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x)
            ++counts[(unsigned long)image.GetRed(x, y) << 16 | image.GetGreen(x, y) << 8 | image.GetBlue(x, y)];
    }
    auto most = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it->second > most->second)
            most = it;
    }
    const unsigned long rgb = most->first;
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

wxColour DominantColourShown(wxWindow* window, const wxRect& area)
{
    return DominantColour(ImageShown(window, area));
}
