// Text colours that stay readable on whatever background the desktop theme gives a control.
#pragma once

#include <wx/colour.h>

// The contrast a text colour needs against its background (WCAG's level for normal text).
inline constexpr double kReadableContrast = 4.5;

// WCAG relative luminance, 0 for black to 1 for white.
double RelativeLuminance(const wxColour& colour);
// WCAG contrast ratio, 1 to 21, the same whichever comes first.
double ContrastRatio(const wxColour& first, const wxColour& second);

// `wanted` where it reaches the readable contrast on `background`; otherwise the same hue mixed
// toward white (dark background) or black (light background) just far enough to reach it.
wxColour ReadableOn(const wxColour& wanted, const wxColour& background);
