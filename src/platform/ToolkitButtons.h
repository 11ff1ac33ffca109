// Buttons as the desktop's toolkit draws them: a picture button whose frame holds its whole
// picture.
#pragma once

class wxWindow;

// The button's frame hugs its picture: the theme's padding inside the button goes (it would cut
// into a picture as large as the button), the theme's border stays. The button's best size then
// is its picture and that border.
void FitButtonToPicture(wxWindow& button);
