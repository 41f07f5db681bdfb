#pragma once

// Lets the windows follow the screen's scale setting (most Windows laptops run at 150 % or
// 200 %): sizes, fonts and style sheet lengths are scaled by the factor exactly as the user
// set it, not rounded to a whole number, and pictures are drawn from their "@2x" variants
// where the scale calls for them. Must be called before the application object exists.
void enableHighDpiScaling();
