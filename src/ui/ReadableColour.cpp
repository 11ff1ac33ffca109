/*
 * Computes how far a text colour stands out from its background and, where that is too little,
 * shifts it until it can be read. Channels become linear light, then a weighted luminance, then a
 * ratio.
 */
#include "ui/ReadableColour.h"

#include <algorithm>
#include <cmath>

namespace {

double LinearChannel(unsigned char value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

unsigned char Mix(unsigned char from, unsigned char to, double share)
{
    // Share 0 gives `from`, 1 gives `to`; from 0 to 255 at 0.5 is 127.5, rounded to 128.
    return static_cast<unsigned char>(std::lround(from + (to - from) * share));
}

} // namespace

double RelativeLuminance(const wxColour& colour)
{
    return 0.2126 * LinearChannel(colour.Red()) + 0.7152 * LinearChannel(colour.Green()) +
           0.0722 * LinearChannel(colour.Blue());
}

double ContrastRatio(const wxColour& first, const wxColour& second)
{
    const double a = RelativeLuminance(first);
    const double b = RelativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

wxColour ReadableOn(const wxColour& wanted, const wxColour& background)
{
    if (ContrastRatio(wanted, background) >= kReadableContrast)
        return wanted;
    const wxColour white(255, 255, 255);
    const wxColour black(0, 0, 0);
    // The ratios of white and black multiply to 21, so the better one is at least about 4.58 and
    // the final fallback still reaches 4.5.
    const wxColour target = ContrastRatio(white, background) >= ContrastRatio(black, background) ? white : black;
    // Steps of 1/64 keep the shade as close to the wanted one as the contrast allows.
    constexpr int kSteps = 64;
    for (int step = 1; step < kSteps; ++step) {
        const double share = double(step) / kSteps;
        const wxColour mixed(Mix(wanted.Red(), target.Red(), share), Mix(wanted.Green(), target.Green(), share),
                             Mix(wanted.Blue(), target.Blue(), share));
        if (ContrastRatio(mixed, background) >= kReadableContrast)
            return mixed;
    }
    return target;
}
