/*
 * Paints toggle, icon and image buttons, adjusts alert windows and builds icons as vector shapes.
 * The picture buttons install their own look and feel, whose paint callback fits the picture to
 * the button and uses createDesktopScaledImage to resample it to the display's pixel density;
 * drawables are rasterised by renderDrawable first. Three other buttons follow the static mode
 * parameter and are hidden while it is on. The icons go through one helper that gives them a fixed
 * view box, so they scale alike whatever their outline.
 */
#include "casmirel/ImageButtons.h"

#include <qv_ui/ToggleButtons.h>

#include <cmath>

namespace casmirel
{
// width and height are logical units; the result has that size times the display scale, so callers
// draw it back into a width by height rectangle. An invalid image comes back invalid, and a target
// that truncates to zero pixels gives a null image.
juce::Image createDesktopScaledImage (const juce::Image& image, int width, int height)
{
    auto result = image.createCopy();
    if (! result.isValid())
        return result;

    const auto d = (float) quenvald::ui::getDesktopDisplayScale();
    const int tw = (int) ((float) width * d), th = (int) ((float) height * d);
    if (tw <= 0 || th <= 0)
        return {};

    // Halving in steps lets every source pixel contribute, where one large reduction would skip
    // some. For a 10 pixel target, 100 goes to 50, 25 and 12, and the last rescale makes it 10.
    // jmax stops a side from falling below its target while the other still shrinks.
    while (result.getWidth() > 2 * tw || result.getHeight() > 2 * th)
        result = result.rescaled (juce::jmax (tw, result.getWidth() / 2), juce::jmax (th, result.getHeight() / 2),
                                  juce::Graphics::mediumResamplingQuality);

    if (result.getWidth() != tw || result.getHeight() != th)
        result = result.rescaled (tw, th, juce::Graphics::mediumResamplingQuality);
    return result;
}

// Rasterises at the drawable's own size, one pixel per unit with fractions dropped, on a
// transparent background. Bounds under one unit give a null image.
juce::Image renderDrawable (const juce::Drawable& drawable)
{
    const auto bounds = drawable.getDrawableBounds();
    const int w = (int) bounds.getWidth(), h = (int) bounds.getHeight();
    if (w <= 0 || h <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    // The target starts at 0, 0, which moves a drawable with offset bounds into the image; its
    // size equals the bounds, so nothing is scaled.
    drawable.drawWithin (g, { 0.0f, 0.0f, bounds.getWidth(), bounds.getHeight() }, juce::RectanglePlacement::centred, 1.0f);
    return image;
}

//==============================================================================================
void QuenvaldLookandFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const float h = (float) button.getHeight();
    const float f = h * 0.9f;
    // The tick box stops growing once the font reaches 12. A button 20 high gets f = 18, t = 13.2,
    // a box at y = 3.4 and text from x = 9 + 13 = 22.
    const float t = juce::jmin (f, 12.0f) * 1.1f;
    drawTickBox (g, button, 4.0f, (h - t) * 0.5f, t, t, button.getToggleState(), button.isEnabled(), highlighted, down);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (f);
    // Must follow setColour, which would replace the faded colour with an opaque one.
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    const int left = (int) (std::max (f * 0.5f, 6.0f) + (float) juce::roundToInt (t));
    g.drawFittedText (button.getButtonText(), left, 0, std::max (0, std::max (0, button.getWidth() - left) - 2), button.getHeight(),
                      juce::Justification::centredLeft, 10);
}

// The dot sits 2 units inside the frame on each side: for w = 13.2 the frame is 11.2 wide and the
// dot 7.2. The max calls keep its size from going negative in tiny boxes.
void QuenvaldLookandFeel::drawTickBox (juce::Graphics& g, juce::Component& c, float x, float y, float w, float h, bool ticked, bool,
                                       bool, bool)
{
    g.setColour (c.findColour (juce::ToggleButton::tickDisabledColourId));
    g.drawRoundedRectangle (x, y + 1.0f, w - 2.0f, h - 2.0f, 2.0f, 1.0f);
    if (ticked)
    {
        g.setColour (juce::Colour (0xff00ffff));
        g.fillEllipse (x + 2.0f, y + 3.0f, std::max (0.0f, w - 6.0f), std::max (0.0f, h - 6.0f));
    }
}

juce::Font QuenvaldLookandFeel::getAlertWindowTitleFont()
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), 20.0f, juce::Font::bold);
}

juce::AlertWindow* QuenvaldLookandFeel::createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& button1,
                                                          const juce::String& button2, const juce::String& button3,
                                                          juce::MessageBoxIconType iconType, int numButtons,
                                                          juce::Component* associatedComponent)
{
    auto* window = juce::LookAndFeel_V2::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                            associatedComponent);

    // 10 pixels up and 20 taller, the buttons 10 down: more room above and below.
    const auto b = window->getBounds();
    // The vertical centre stays put: a window at y = 100 and 150 high has its centre at 175, and
    // so has one at 90 and 170 high.
    window->setBounds (b.getX(), b.getY() - 10, b.getWidth(), b.getHeight() + 20);

    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setBounds (button->getBounds().translated (0, 10));

    return window;
}

//==============================================================================================
void ToggleTextButton::ToggleTextButtonLF::drawTickBox (juce::Graphics& g, juce::Component& c, float, float, float w, float h,
                                                        bool ticked, bool, bool highlighted, bool)
{
    g.setFont ((float) c.getHeight() * 0.9f);
    // Ticked wins over highlighted, so hovering does not change the colour of a button that is on.
    g.setColour (ticked ? juce::Colour (0xff00ffff) : highlighted ? juce::Colour (0xffffffff) : juce::Colour (0xffb4b4b4));
    g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::centred, true);
}

ToggleTextButton::ToggleTextButton()
{
    setLookAndFeel (&lookAndFeel);
}

ToggleTextButton::~ToggleTextButton()
{
    // JUCE components do not own their look and feel, so it is detached here, before the members
    // are destroyed.
    setLookAndFeel (nullptr);
}

void ToggleTextButton::setText (const juce::String& newText)
{
    // drawTickBox paints this copy; the button's own text is set as well so that both agree.
    lookAndFeel.text = newText;
    setButtonText (newText);
    repaint();
}

//==============================================================================================
void ToggleDrawableButton::ToggleDrawableButtonLF::drawTickBox (juce::Graphics& g, juce::Component&, float, float, float w, float h,
                                                                bool ticked, bool, bool highlighted, bool down)
{
    // setOpacity replaces the earlier value, so a button both highlighted and down is drawn at
    // 0.8, not 0.72.
    if (highlighted)
        g.setOpacity (0.9f);
    if (down)
        g.setOpacity (0.8f);

    // There is no fallback from one picture to the other: a state without a drawable paints
    // nothing.
    const auto* drawable = ticked ? onImage.get() : offImage.get();
    if (drawable == nullptr)
        return;

    const auto bounds = drawable->getDrawableBounds();
    const float bw = bounds.getWidth(), bh = bounds.getHeight();
    if (bw <= 0.0f || bh <= 0.0f)
        return;

    // The tighter direction decides, which keeps the proportions. With 40 by 20 left after the
    // margin, a 100 by 100 drawing gets s = min (0.2, 0.4) and becomes 20 by 20. A box smaller
    // than the margin makes s negative and ends at the size test below.
    const float s = juce::jmin ((h - margin) / bh, (w - margin) / bw);
    const int W = (int) std::round (bw * s), H = (int) std::round (bh * s);
    if (W <= 0 || H <= 0)
        return;

    const auto icon = createDesktopScaledImage (renderDrawable (*drawable), W, H);
    g.drawImage (icon, (int) ((w - (float) W) * 0.5f), (int) ((h - (float) H) * 0.5f), W, H, 0, 0, icon.getWidth(), icon.getHeight());
}

ToggleDrawableButton::ToggleDrawableButton()
{
    setLookAndFeel (&lookAndFeel);
}

ToggleDrawableButton::~ToggleDrawableButton()
{
    setLookAndFeel (nullptr);
}

// The drawables are copied, so the caller keeps its own and may delete them afterwards. Null
// clears that state's picture.
void ToggleDrawableButton::setImages (const juce::Drawable* off, const juce::Drawable* on)
{
    lookAndFeel.offImage = off != nullptr ? off->createCopy() : nullptr;
    lookAndFeel.onImage = on != nullptr ? on->createCopy() : nullptr;
    repaint();
}

//==============================================================================================
void RescaleImageButton::RescaleImageButtonLF::drawImageButton (juce::Graphics& g, juce::Image* image, int, int, int, int,
                                                                const juce::Colour&, float, juce::ImageButton& button)
{
    if (image == nullptr || ! image->isValid())
        return;

    const float iw = (float) image->getWidth(), ih = (float) image->getHeight();
    // Fits the image to the whole button; the position, overlay colour and opacity passed in by
    // ImageButton are ignored.
    const float s = juce::jmin (((float) button.getHeight() - margin) / ih, ((float) button.getWidth() - margin) / iw);
    const int W = (int) std::round (iw * s), H = (int) std::round (ih * s);
    if (W <= 0 || H <= 0)
        return;

    g.setOpacity (button.isEnabled() ? 1.0f : 0.5f);
    const auto icon = createDesktopScaledImage (*image, W, H);
    g.drawImage (icon, (button.getWidth() - W) / 2, (button.getHeight() - H) / 2, W, H, 0, 0, icon.getWidth(), icon.getHeight());
}

RescaleImageButton::RescaleImageButton() : juce::ImageButton (juce::String())
{
    setLookAndFeel (&lookAndFeel);
}

RescaleImageButton::~RescaleImageButton()
{
    setLookAndFeel (nullptr);
}

void RescaleImageButton::setDrawables (const juce::Drawable& normal, const juce::Drawable& over, const juce::Drawable& down)
{
    // The pictures are rasterised once here, at their natural size, and resampled on each paint.
    // The two leading false flags leave the button's size alone, and the final 0.0f makes
    // transparent parts clickable too.
    const auto transparent = juce::Colours::transparentBlack;
    setImages (false, false, true, renderDrawable (normal), 1.0f, transparent, renderDrawable (over), 1.0f, transparent,
               renderDrawable (down), 1.0f, transparent, 0.0f);
}

//==============================================================================================
namespace
{
    // The parameter arrives as a float, so 0.5 splits the two modes: 0 is dynamic, 1 is static.
    bool isDynamic (float staticModeValue) { return staticModeValue < 0.5f; }
} // namespace

SnapshotButton::SnapshotButton (TamskVstAudioProcessor& p)
    : attachment (p.params.staticMode, [this] (float v) { setVisible (isDynamic (v)); }, nullptr)
{
    // The callback handles later changes; this sets the state the button starts in.
    setVisible (! p.params.staticMode.get());
}

SnapshotButton::~SnapshotButton() = default;

SpectralFocusButton::SpectralFocusButton (TamskVstAudioProcessor& p)
    : attachment (p.params.staticMode, [this] (float v) { setVisible (isDynamic (v)); }, nullptr)
{
    setTitle ("Spectral Focus");
    setVisible (! p.params.staticMode.get());
}

SpectralFocusButton::~SpectralFocusButton() = default;

EyeButton::EyeButton (TamskVstAudioProcessor& p)
    : attachment (p.params.staticMode, [this] (float v) { onStaticModeChanged (v); }, nullptr)
{
    setTitle ("Controls");
    setVisible (! p.params.staticMode.get());
}

EyeButton::~EyeButton() = default;

void EyeButton::onStaticModeChanged (float value)
{
    setVisible (isDynamic (value));
    // Entering static mode switches the toggle on, and the synchronous notification runs its
    // listeners before this returns. Going back to dynamic mode leaves the toggle as it is.
    if (value > 0.5f)
        button.setToggleState (true, juce::sendNotificationSync);
}

//==============================================================================================
namespace icons
{
    namespace
    {
        // A drawable of the given view box holding filled (and optionally stroked) paths, each
        // filled on its own (a path with even-odd filling makes holes of nested outlines).
        std::unique_ptr<juce::Drawable> shape (std::initializer_list<juce::Path> paths, juce::Colour fill, juce::Colour stroke,
                                               float strokeWidth, float viewBox = 100.0f)
        {
            // A transparent square gives the drawable the bounds of its whole view box.
            auto composite = std::make_unique<juce::DrawableComposite>();
            // Without this square the bounds would shrink to the visible paths, and each icon
            // would be scaled by its own outline.
            auto frame = std::make_unique<juce::DrawablePath>();
            juce::Path square;
            square.addRectangle (0.0f, 0.0f, viewBox, viewBox);
            frame->setPath (square);
            frame->setFill (juce::Colours::transparentBlack);
            // The composite deletes its children, so release hands ownership over.
            composite->addAndMakeVisible (frame.release());
            for (const auto& path : paths)
            {
                auto drawn = std::make_unique<juce::DrawablePath>();
                drawn->setPath (path);
                drawn->setFill (fill);
                // With a width of 0 the stroke colour is ignored, which is why many callers just
                // pass the fill twice.
                if (strokeWidth > 0.0f)
                {
                    drawn->setStrokeFill (stroke);
                    drawn->setStrokeType (juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                }
                composite->addAndMakeVisible (drawn.release());
            }
            return composite;
        }

        // Turns a line into a closed outline, so that shape can fill it and, if asked, draw a
        // border around it.
        juce::Path strokeOutline (const juce::Path& p, float width)
        {
            juce::Path out;
            juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (out, p);
            return out;
        }
    } // namespace

    std::unique_ptr<juce::Drawable> power (juce::Colour stroke)
    {
        juce::Path ring;
        // Angles run clockwise from the top, so leaving out 0.22 pi on either side opens a gap of
        // about 79 degrees there. The bar stands in that gap and ends at the ring's centre, y =
        // 54.
        ring.addCentredArc (50.0f, 54.0f, 30.0f, 30.0f, 0.0f, juce::MathConstants<float>::pi * 0.22f,
                            juce::MathConstants<float>::twoPi - juce::MathConstants<float>::pi * 0.22f, true);
        juce::Path bar;
        bar.addRoundedRectangle (45.0f, 12.0f, 10.0f, 42.0f, 5.0f);
        return shape ({ strokeOutline (ring, 10.0f), bar }, juce::Colour (232, 232, 232), stroke, 3.0f);
    }

    std::unique_ptr<juce::Drawable> ear (juce::Colour colour)
    {
        juce::Path outer;
        outer.startNewSubPath (34.0f, 40.0f);
        outer.cubicTo (34.0f, 18.0f, 52.0f, 8.0f, 64.0f, 12.0f);
        outer.cubicTo (80.0f, 17.0f, 86.0f, 34.0f, 80.0f, 50.0f);
        outer.cubicTo (75.0f, 62.0f, 64.0f, 64.0f, 62.0f, 76.0f);
        outer.cubicTo (60.0f, 88.0f, 48.0f, 94.0f, 38.0f, 86.0f);
        juce::Path inner;
        inner.startNewSubPath (48.0f, 42.0f);
        inner.cubicTo (48.0f, 30.0f, 56.0f, 25.0f, 63.0f, 28.0f);
        inner.cubicTo (70.0f, 31.0f, 70.0f, 42.0f, 64.0f, 47.0f);
        inner.cubicTo (59.0f, 51.0f, 56.0f, 52.0f, 56.0f, 58.0f);
        return shape ({ strokeOutline (outer, 8.0f), strokeOutline (inner, 6.0f) }, colour, colour, 0.0f);
    }

    std::unique_ptr<juce::Drawable> eye (juce::Colour fill)
    {
        juce::Path p;
        p.startNewSubPath (6.0f, 50.0f);
        // A quadratic curve reaches only halfway to its control point: 4 puts the upper lid at y =
        // 27 and 96 the lower at 73, which leaves room for the iris from 34 to 66.
        p.quadraticTo (50.0f, 4.0f, 94.0f, 50.0f);
        p.quadraticTo (50.0f, 96.0f, 6.0f, 50.0f);
        p.closeSubPath();
        p.addEllipse (34.0f, 34.0f, 32.0f, 32.0f); // the iris is a hole
        p.addEllipse (43.0f, 43.0f, 14.0f, 14.0f); // around a filled pupil
        p.setUsingNonZeroWinding (false);
        return shape ({ p }, fill, fill, 0.0f);
    }

    std::unique_ptr<juce::Drawable> spectralFocus (juce::Colour fill)
    {
        // Three bands of different heights, as the three controls of Spectral Focus mode.
        juce::Path a, b, c;
        // The bars share the baseline y = 90 (44 + 46, 18 + 72, 56 + 34) and start 30 apart. The 4
        // wide border takes 2 from each side of the 6 unit gaps, leaving 2 clear.
        a.addRoundedRectangle (8.0f, 44.0f, 24.0f, 46.0f, 4.0f);
        b.addRoundedRectangle (38.0f, 18.0f, 24.0f, 72.0f, 4.0f);
        c.addRoundedRectangle (68.0f, 56.0f, 24.0f, 34.0f, 4.0f);
        return shape ({ a, b, c }, fill, juce::Colour (0, 174, 0), 4.0f);
    }

    std::unique_ptr<juce::Drawable> camera (juce::Colour fill)
    {
        juce::Path body, top, glass;
        body.addRoundedRectangle (6.0f, 28.0f, 88.0f, 58.0f, 10.0f);
        body.addEllipse (30.0f, 37.0f, 40.0f, 40.0f); // lens ring (a hole)
        body.addEllipse (76.0f, 34.0f, 10.0f, 8.0f);  // flash window (a hole)
        body.setUsingNonZeroWinding (false);
        top.addRoundedRectangle (34.0f, 16.0f, 32.0f, 16.0f, 5.0f);
        // Squares off the lower corners where the hump meets the body. This path keeps the default
        // non-zero winding, since even-odd filling would cut a hole where the two rectangles
        // overlap.
        top.addRectangle (34.0f, 26.0f, 32.0f, 6.0f);
        // Shares the centre 50, 57 with the hole of radius 20, so a see-through ring 9 wide
        // remains around it.
        glass.addEllipse (39.0f, 46.0f, 22.0f, 22.0f);
        return shape ({ body, top, glass }, fill, fill, 0.0f);
    }

    std::unique_ptr<juce::Drawable> analyze (juce::Colour fill)
    {
        juce::Path bars;
        bars.addRectangle (10.0f, 58.0f, 12.0f, 32.0f);
        bars.addRectangle (28.0f, 40.0f, 12.0f, 50.0f);
        bars.addRectangle (46.0f, 64.0f, 12.0f, 26.0f);
        juce::Path lens;
        lens.addEllipse (44.0f, 12.0f, 36.0f, 36.0f);
        juce::Path handle;
        // Starts about 18 units from the lens centre at 62, 30, which is on its rim, so the two
        // strokes join.
        handle.startNewSubPath (74.0f, 44.0f);
        handle.lineTo (92.0f, 64.0f);
        return shape ({ bars, strokeOutline (lens, 7.0f), strokeOutline (handle, 10.0f) }, fill, fill, 0.0f);
    }

    std::unique_ptr<juce::Drawable> padlock (bool open, juce::Colour fill)
    {
        juce::Path body;
        body.addRoundedRectangle (20.0f, 46.0f, 60.0f, 46.0f, 8.0f);
        body.addEllipse (44.0f, 60.0f, 12.0f, 12.0f); // keyhole
        body.setUsingNonZeroWinding (false);

        juce::Path shackle;
        // Opening moves the shackle 24 to the right and lifts its ends. Closed, both legs end at y
        // = 42 and their round caps, 4 in radius, just touch the body at 46. Open, the caps reach
        // 38 and 42, clear of the body, and the right leg at 92 stays inside the view box.
        const float leftX = open ? 56.0f : 32.0f, rightX = open ? 92.0f : 68.0f;
        shackle.startNewSubPath (leftX, open ? 34.0f : 42.0f);
        shackle.lineTo (leftX, 30.0f);
        shackle.quadraticTo (leftX, 8.0f, (leftX + rightX) * 0.5f, 8.0f);
        shackle.quadraticTo (rightX, 8.0f, rightX, 30.0f);
        shackle.lineTo (rightX, open ? 38.0f : 42.0f);
        return shape ({ body, strokeOutline (shackle, 8.0f) }, fill, fill, 0.0f);
    }

    std::unique_ptr<juce::Drawable> undo (juce::Colour fill)
    {
        juce::Path arc;
        // Begins 2 units inside the arrow head, whose base is at x = 10, so no gap shows between
        // them. The coordinates are for the 28 unit view box passed below, not the default 100.
        arc.startNewSubPath (8.0f, 11.0f);
        arc.lineTo (16.0f, 11.0f);
        arc.cubicTo (22.0f, 11.0f, 25.0f, 14.0f, 25.0f, 18.0f);
        arc.cubicTo (25.0f, 22.0f, 22.0f, 25.0f, 16.0f, 25.0f);
        arc.lineTo (11.0f, 25.0f);
        juce::Path head;
        head.addTriangle (2.0f, 11.0f, 10.0f, 4.0f, 10.0f, 18.0f);
        return shape ({ strokeOutline (arc, 3.0f), head }, fill, fill, 0.0f, 28.0f);
    }
} // namespace icons
} // namespace casmirel
