#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace brisquelpro
{
// The editor's button pictures, vector drawings made from SVG text compiled into the program.
enum class EditorPicture
{
    settingsNormal,   // gear, 200 x 200 view box
    settingsOver,
    settingsDown,
    bypassOff,        // power symbol, 192 x 192 view box, light grey rgb(232,232,232)
    bypassOn,
    differenceOff,    // two overlapping circles, 200 x 200 view box
    differenceOn,
    spectralFocusOff, // three spectral bands, 192 x 192 view box, grey rgb(170,170,170)
    spectralFocusOn   // the same shape in cyan rgb(0,255,255)
};

const char* getEditorPictureSvg (EditorPicture);
std::unique_ptr<juce::Drawable> createEditorPicture (EditorPicture);
} // namespace brisquelpro
