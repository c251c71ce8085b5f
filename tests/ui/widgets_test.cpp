// Toggle look-and-feels and small widgets, checked on rendered pixels.
#include "UiTestSupport.h"

#include <qv_ui/ToggleButtons.h>

using namespace quenvald::ui;
using namespace uitest;

namespace
{
// Calls the look-and-feel directly on a cleared, transparent image, so hover and pressed are
// passed in and need no real mouse. The toggle state and the size come from the button, which must
// therefore be set up beforehand.
juce::Image drawFace (juce::LookAndFeel& lf, juce::ToggleButton& b, bool highlighted, bool down = false)
{
    juce::Image img (juce::Image::ARGB, b.getWidth(), b.getHeight(), true);
    juce::Graphics g (img);
    lf.drawToggleButton (g, b, highlighted, down);
    return img;
}

// Stops at the first match. The right and bottom edges are exclusive, and an empty area gives
// false, so an EXPECT_FALSE on an empty area would prove nothing.
bool anyPixel (const juce::Image& img, juce::Rectangle<int> area, std::function<bool (juce::Colour)> test)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (pixel (img, x, y)))
                return true;
    return false;
}
} // namespace

TEST (SwitchButton, CaptionStripAndIconColoursPerState)
{
    SwitchButtonLF lf;
    // The side is 60 - 17 = 43 and the left edge 60 / 2 - 21 + 2 = 11, where 21 is half the side,
    // truncated.
    EXPECT_EQ (lf.getIconArea (60.0f, 60.0f), juce::Rectangle<float> (11.0f, 17.0f, 43.0f, 43.0f));

    juce::ToggleButton b;
    b.setSize (60, 60);
    struct Case { bool on, hover; juce::Colour icon; };
    // Off is cyan and on is red. Hover dims the channels from 0xff to 0x80 or 0x96, a drop of at
    // least 105, so the tolerance of 40 used below still tells hover from normal.
    const Case cases[] = { { false, false, juce::Colour (0xff00ffff) }, { false, true, juce::Colour (0xff008080) },
                           { true, false, juce::Colour (0xffff0000) }, { true, true, juce::Colour (0xff960000) } };

    for (auto& c : cases)
    {
        b.setToggleState (c.on, juce::dontSendNotification);
        auto img = drawFace (lf, b, c.hover);
        // The power symbol's bar runs down the icon's middle, 2 pixels right of the button's centre.
        EXPECT_TRUE (colourNear (pixel (img, 32, 25), c.icon, 40)) << c.on << c.hover;
        // Caption in white inside the top 16 rows, nothing coloured in the gap row 16.
        EXPECT_TRUE (anyPixel (img, { 0, 0, 60, 16 }, isWhite));
        // The caption ends at row 15 and the icon starts at row 17, so anything lit here means
        // that one of them has run over its strip.
        EXPECT_FALSE (anyPixel (img, { 0, 16, 60, 1 }, [] (juce::Colour p) { return ! isBlack (p); }));
        // Left of the icon stays empty.
        EXPECT_TRUE (isBlack (pixel (img, 5, 40)));
    }
}

TEST (SwitchButton, PreamplifierFormHasATwelvePixelCaptionInAFifteenPixelStrip)
{
    SwitchButtonLF lf (makePreamplifierKitConfig());
    EXPECT_EQ (lf.getGeometry().captionFontHeight, 12.0f);
    // Side trunc(h - 15), at (w / 2 - trunc(side / 2) + 2, 15).
    const struct
    {
        float w, h;
        juce::Rectangle<float> icon;
    } areas[] = { { 40.0f, 60.0f, { 0.0f, 15.0f, 45.0f, 45.0f } },
                  { 40.0f, 60.5f, { 0.0f, 15.0f, 45.0f, 45.0f } },
                  { 70.0f, 35.0f, { 27.0f, 15.0f, 20.0f, 20.0f } } };
    // For 70 x 35 the side is 20 and the left edge 35 - 10 + 2 = 27. A height of 60.5 leaves 45.5,
    // which truncates to 45, so the area is the same as for 60.
    for (const auto& a : areas)
        EXPECT_EQ (lf.getIconArea (a.w, a.h), a.icon) << a.w << " x " << a.h;

    // The editor's 70 x 35 switch: white caption only above row 15, the cyan symbol only in
    // its square below.
    juce::ToggleButton b;
    b.setSize (70, 35);
    auto img = drawFace (lf, b, false);
    EXPECT_TRUE (anyPixel (img, { 0, 0, 70, 15 }, isWhite));
    EXPECT_FALSE (anyPixel (img, { 0, 0, 70, 15 }, isCyan));
    EXPECT_TRUE (anyPixel (img, { 27, 15, 20, 20 }, isCyan));
    // The icon covers columns 27 to 46, so this strip and the one from 47 to 69 make up the rest
    // of the width.
    EXPECT_FALSE (anyPixel (img, { 0, 15, 27, 20 }, [] (juce::Colour p) { return ! isBlack (p); }));
    EXPECT_FALSE (anyPixel (img, { 47, 15, 23, 20 }, [] (juce::Colour p) { return ! isBlack (p); }));
    // The caption's glyphs are at most 12 pixels tall.
    int top = 15, bottom = -1;
    // Rows are scanned downwards, so bottom ends as the last lit row. The brightness limit of 0.3
    // leaves out faint antialiased edges.
    for (int y = 0; y < 15; ++y)
        if (anyPixel (img, { 0, y, 70, 1 }, [] (juce::Colour p) { return p.getBrightness() > 0.3f; }))
        {
            top = std::min (top, y);
            bottom = y;
        }
    // With no lit row this would come to -1 - 15 + 1 = -15 and pass, so it relies on the earlier
    // check that white pixels exist in the strip.
    EXPECT_LE (bottom - top + 1, 12);
}

// Hovering swaps the sign for the hint: the band then holds cyan text and no white, while the
// plain face has a bright glyph on the left and no cyan. Alpha is read from the raw image because
// a black band and an untouched pixel differ only there.
TEST (ScaleButton, PlusMinusAndHintBand)
{
    ScaleButtonLF lf;
    juce::ToggleButton b;
    b.setSize (100, 25);

    for (bool on : { false, true })
    {
        b.setToggleState (on, juce::dontSendNotification);

        auto hint = drawFace (lf, b, true);
        // Hint band: opaque black over the top 13 rows, cyan text in it, nothing below.
        EXPECT_EQ (hint.getPixelAt (98, 1).getAlpha(), 255);
        EXPECT_EQ (hint.getPixelAt (98, 12).getARGB(), 0xff000000u);
        EXPECT_EQ (hint.getPixelAt (50, 13).getAlpha(), 0);
        EXPECT_TRUE (anyPixel (hint, { 0, 0, 100, 13 }, isCyan));
        EXPECT_FALSE (anyPixel (hint, { 0, 0, 100, 13 }, isWhite));

        auto plain = drawFace (lf, b, false);
        EXPECT_EQ (plain.getPixelAt (98, 1).getAlpha(), 0);
        EXPECT_TRUE (anyPixel (plain, { 0, 0, 30, 13 }, [] (juce::Colour p) { return p.getBrightness() > 0.5f; }));
        EXPECT_FALSE (anyPixel (plain, { 0, 0, 100, 13 }, isCyan));
    }

    // "+" has a vertical stroke, "-" has none: compare the column through the glyph centre.
    b.setToggleState (false, juce::dontSendNotification);
    auto plus = drawFace (lf, b, false);
    b.setToggleState (true, juce::dontSendNotification);
    auto minus = drawFace (lf, b, false);
    // Returns the largest number of lit pixels found in a single column of the 20 x 13 corner. A
    // vertical stroke gives a high count and a horizontal bar just its thickness, so the test need
    // not know the exact column of the glyph's centre.
    auto litRows = [] (const juce::Image& img)
    {
        int best = 0;
        for (int x = 0; x < 20; ++x)
        {
            int n = 0;
            for (int y = 0; y < 13; ++y)
                n += img.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
            best = std::max (best, n);
        }
        return best;
    };
    EXPECT_GT (litRows (plus), litRows (minus) + 3);
}

TEST (ToggleText, ColourPerStateAndDisabledOpacity)
{
    ToggleTextButton b;
    b.setText ("Waveform");
    b.setSize (80, 14);
    // Antialiased glyph edges are darker than the text colour, so the brightest pixel is the
    // closest reading of it. An image without text returns the default transparent colour and
    // fails the comparisons.
    auto brightest = [] (const juce::Image& img)
    {
        juce::Colour best;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                if (pixel (img, x, y).getPerceivedBrightness() > best.getPerceivedBrightness())
                    best = pixel (img, x, y);
        return best;
    };

    EXPECT_TRUE (colourNear (brightest (render (b)), juce::Colour (0xffb4b4b4), 6));
    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (colourNear (brightest (render (b)), juce::Colour (0xffffffff), 6));
    // The button is still switched on here, so the expected 0x80 is white at about half strength.
    // Disabled from the off state, half of 0xb4 would give about 0x5a.
    b.setEnabled (false);
    EXPECT_TRUE (colourNear (brightest (render (b)), juce::Colour (0xff808080), 6));
}

TEST (ToggleDrawable, ImageIsCentredAndScaledToFit)
{
    juce::DrawableRectangle square;
    square.setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, 192.0f, 192.0f)));
    square.setFill (juce::Colours::red);
    // Copies the shape, so the two images differ in colour alone and the colour shows which one
    // was drawn.
    juce::DrawableRectangle other (square);
    other.setFill (juce::Colours::blue);

    ToggleDrawableButton b;
    b.setSize (40, 30);
    EXPECT_EQ (render (b).getPixelAt (20, 15).getAlpha(), 0); // nothing before images are set

    // The first image is for the off state, the second for on. The 192-pixel square shrinks to the
    // button's height of 30 and is centred in the width of 40, leaving 5 pixels on each side:
    // columns 5 to 34 are red, 4 and 35 stay transparent.
    b.setImages (&square, &other);
    auto img = render (b);
    EXPECT_EQ (img.getPixelAt (4, 15).getAlpha(), 0);
    EXPECT_TRUE (isRed (pixel (img, 5, 15)));
    EXPECT_TRUE (isRed (pixel (img, 34, 29)));
    EXPECT_EQ (img.getPixelAt (35, 15).getAlpha(), 0);

    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (pixel (render (b), 20, 15).getBlue(), 255);
}

TEST (DesktopScaledImage, SmallerSourcesStayUnscaled)
{
    juce::Image small (juce::Image::ARGB, 20, 20, true);
    // The display scale depends on the machine, so the expected sizes are computed from it. The
    // cast truncates: a scale of 1.25 would give 37, not 38.
    const auto k = getDesktopDisplayScale();
    EXPECT_EQ (createDesktopScaledImage (small, 40, 40).getWidth(), 20);

    juce::Image big (juce::Image::ARGB, 192, 192, true);
    auto scaled = createDesktopScaledImage (big, 30, 30);
    EXPECT_EQ (scaled.getWidth(), (int) (30 * k));
    EXPECT_EQ (scaled.getHeight(), (int) (30 * k));
}

TEST (CloseButton, ColoursAndCrossShape)
{
    const auto white = ThemeColours::foreground;
    // darker divides each channel by 1 plus the amount and truncates. 255 / 1.5 gives 170, which
    // is 0xaa, while 255 / 1.7 falls just short of 150 in floats and ends at 149, which is 0x95.
    EXPECT_EQ (white.darker (0.7f), juce::Colour (0xff959595));
    EXPECT_EQ (white.darker (0.5f), juce::Colour (0xffaaaaaa));

    CloseButton close ("CloseRoomWindow", white, white.darker (0.7f), white.darker (0.5f));
    close.setSize (12, 12);
    auto img = render (close);
    // Both diagonals are drawn; the middle of each edge is not.
    EXPECT_GT (pixel (img, 3, 3).getBrightness(), 0.5f);
    // In a 12 x 12 image one diagonal follows x = y and the other x + y = 11, so (8, 3) tests the
    // second one.
    EXPECT_GT (pixel (img, 8, 3).getBrightness(), 0.5f);
    EXPECT_GT (pixel (img, 6, 6).getBrightness(), 0.5f);
    EXPECT_LT (pixel (img, 6, 1).getBrightness(), 0.3f);
    EXPECT_LT (pixel (img, 1, 6).getBrightness(), 0.3f);
}

TEST (RectangleComponent, FillsWithItsColour)
{
    RectangleComponent r;
    r.setSize (10, 10);
    EXPECT_EQ (render (r).getPixelAt (5, 5).getARGB(), 0xff000000u);
    // The same half-transparent colour is expected of the room-size box's veil. The alpha must
    // survive in the rendered image, as the content underneath has to show through.
    r.colour = juce::Colour (0xff0a0a0a).withAlpha ((juce::uint8) 0x80);
    EXPECT_EQ (render (r).getPixelAt (5, 5).getAlpha(), 0x80);
}
