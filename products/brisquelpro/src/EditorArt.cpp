/*
 * Holds the editor's button pictures as SVG text compiled into the program and turns them into
 * JUCE drawables on request. The text lives in string constants; where the states of a button
 * differ only in colour, a macro pastes the colour into one shared outline. getEditorPictureSvg
 * maps a picture's enum value to its text, and createEditorPicture parses that text into a new
 * object for the caller. Nothing is cached and no state is shared, so the two functions can be
 * called in any order.
 */
#include "brisquelpro/EditorArt.h"

#include <cstring>

namespace brisquelpro
{
namespace
{
    // Gear: a ring with eight teeth around a hole.
#define QV_GEAR(colour)                                                                                                   \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 200\" width=\"200\" height=\"200\">"                    \
    "<g fill=\"" colour "\">"                                                                                             \
    "<rect x=\"86\" y=\"14\" width=\"28\" height=\"40\" rx=\"4\"/>"                                                    \
    "<rect x=\"86\" y=\"14\" width=\"28\" height=\"40\" rx=\"4\" transform=\"rotate(45 100 100)\"/>"                   \
    "<rect x=\"86\" y=\"14\" width=\"28\" height=\"40\" rx=\"4\" transform=\"rotate(90 100 100)\"/>"                   \
    "<rect x=\"86\" y=\"14\" width=\"28\" height=\"40\" rx=\"4\" transform=\"rotate(135 100 100)\"/>"                  \
    "<rect x=\"86\" y=\"14\" width=\"28\" height=\"40\" rx=\"4\" transform=\"rotate(180 100 100)\"/>"                  \
    "<rect x=\"86\" y=\"14\" width=\"28\" height=\"40\" rx=\"4\" transform=\"rotate(225 100 100)\"/>"                  \
    "<rect x=\"86\" y=\"14\" width=\"28\" height=\"40\" rx=\"4\" transform=\"rotate(270 100 100)\"/>"                  \
    "<rect x=\"86\" y=\"14\" width=\"28\" height=\"40\" rx=\"4\" transform=\"rotate(315 100 100)\"/>"                  \
    "<path fill-rule=\"evenodd\" d=\"M100 38a62 62 0 1 0 0.01 0z M100 72a28 28 0 1 1 -0.01 0z\"/>"                      \
    "</g></svg>"

    // The colour has to be a string literal, because the macro relies on adjacent literals being
    // joined at compile time. Each tooth spans y 14 to 54 and the ring's outer edge lies at y 38,
    // so a tooth sticks out by 24 units and overlaps the ring by 16, which leaves no seam. The
    // arcs end 0.01 away from their start because SVG draws nothing for an arc whose two ends
    // coincide.
    const char* const gearNormal = QV_GEAR ("#e8e8e8");
    const char* const gearOver = QV_GEAR ("#00ffff");
    const char* const gearDown = QV_GEAR ("#8c8c8c");
#undef QV_GEAR

    // Power symbol: an open ring with a bar through its gap.
    const char* const bypassOff =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 192 192\" width=\"192\" height=\"192\">"
        "<g fill=\"none\" stroke=\"rgb(232,232,232)\" stroke-width=\"16\" stroke-linecap=\"round\">"
        "<path d=\"M62 48A64 64 0 1 0 130 48\"/>"
        "<path d=\"M96 20L96 92\"/>"
        "</g></svg>";

    // Switched on: the symbol cut out of a light grey disc.
    const char* const bypassOn =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 192 192\" width=\"192\" height=\"192\">"
        "<circle cx=\"96\" cy=\"96\" r=\"92\" fill=\"rgb(232,232,232)\"/>"
        "<g fill=\"none\" stroke=\"rgb(10,10,10)\" stroke-width=\"14\" stroke-linecap=\"round\">"
        "<path d=\"M70 58A52 52 0 1 0 122 58\"/>"
        "<path d=\"M96 36L96 96\"/>"
        "</g></svg>";

    // Difference: two overlapping circles; when on, the part only the left one covers is filled.
    const char* const differenceOff =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 200\" width=\"200\" height=\"200\">"
        "<g fill=\"none\" stroke=\"rgb(170,170,170)\" stroke-width=\"12\">"
        "<circle cx=\"74\" cy=\"100\" r=\"58\"/>"
        "<circle cx=\"126\" cy=\"100\" r=\"58\"/>"
        "</g></svg>";

    // The crescent is one long arc round the left and one short arc back, both of radius 58. Its
    // tips at y 50.6 and 149.4 lie close to where the outlines cross, about 48.2 and 151.8. The
    // outlines are drawn after the fill and are 12 wide, so they cover its edge; drawn first, they
    // would be partly painted over.
    const char* const differenceOn =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 200\" width=\"200\" height=\"200\">"
        "<path fill=\"rgb(0,255,255)\" d=\"M100 50.6A58 58 0 1 0 100 149.4A58 58 0 0 1 100 50.6z\"/>"
        "<g fill=\"none\" stroke=\"rgb(0,255,255)\" stroke-width=\"12\">"
        "<circle cx=\"74\" cy=\"100\" r=\"58\"/>"
        "<circle cx=\"126\" cy=\"100\" r=\"58\"/>"
        "</g></svg>";

    // Spectral focus: three band bars under a bracket.
#define QV_FOCUS(colour)                                                                                                  \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 192 192\" width=\"192\" height=\"192\">"                    \
    "<g fill=\"" colour "\">"                                                                                             \
    "<rect x=\"20\" y=\"96\" width=\"40\" height=\"76\" rx=\"6\"/>"                                                     \
    "<rect x=\"76\" y=\"40\" width=\"40\" height=\"132\" rx=\"6\"/>"                                                    \
    "<rect x=\"132\" y=\"72\" width=\"40\" height=\"100\" rx=\"6\"/>"                                                   \
    "<rect x=\"8\" y=\"8\" width=\"176\" height=\"14\" rx=\"7\"/>"                                                      \
    "</g></svg>"

    // The bars differ in height but stand on one base line: 96 + 76, 40 + 132 and 72 + 100 all
    // give y 172. When a bar's height changes, its y has to change by the same amount the other
    // way.
    const char* const focusOff = QV_FOCUS ("rgb(170,170,170)");
    const char* const focusOn = QV_FOCUS ("rgb(0,255,255)");
#undef QV_FOCUS
} // namespace

// The returned text has static storage: the caller must not free it and may keep the pointer.
const char* getEditorPictureSvg (EditorPicture picture)
{
    switch (picture)
    {
        case EditorPicture::settingsNormal: return gearNormal;
        case EditorPicture::settingsOver: return gearOver;
        case EditorPicture::settingsDown: return gearDown;
        case EditorPicture::bypassOff: return bypassOff;
        case EditorPicture::bypassOn: return bypassOn;
        case EditorPicture::differenceOff: return differenceOff;
        case EditorPicture::differenceOn: return differenceOn;
        case EditorPicture::spectralFocusOff: return focusOff;
        case EditorPicture::spectralFocusOn: return focusOn;
    }

    // Reached only for a value outside the cases above. Returning a valid pointer instead of null
    // matters to createEditorPicture, which passes the result straight to strlen.
    return "";
}

// The caller owns the result, and each call parses the text again, so this belongs in set-up code
// rather than in painting.
std::unique_ptr<juce::Drawable> createEditorPicture (EditorPicture picture)
{
    const char* svg = getEditorPictureSvg (picture);
    // JUCE works out the format from the data itself, so no type is passed. It returns null for
    // data it can't read as a picture.
    return juce::Drawable::createFromImageData (svg, std::strlen (svg));
}
} // namespace brisquelpro
