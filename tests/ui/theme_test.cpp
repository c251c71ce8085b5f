// Theme look-and-feel and knobs: sizes and colours as drawn.
#include "KitPresets.h"
#include "UiTestSupport.h"

#include <qv_ui/QuenvaldKnob.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/Resources.h>

#include <cmath>

using namespace quenvald::ui;
using namespace uitest;

TEST (Theme, EmbeddedTypefacesAndLicenceArePresent)
{
    // A font made from a height alone names no typeface, so this checks that the default resolves
    // to the embedded one.
    EXPECT_EQ (juce::Font (12.0f).getTypefacePtr()->getName(), "Montserrat");
    auto bold = getBoldTypeface();
    ASSERT_NE (bold, nullptr);
    EXPECT_EQ (bold->getName(), "Montserrat");
    EXPECT_EQ (bold->getStyle(), "Bold");
    EXPECT_EQ (getRegularTypeface()->getStyle(), "Regular");
    EXPECT_TRUE (getResource ("MontserratLicence_txt").toString().contains ("SIL Open Font License"));
}

TEST (Theme, ToggleSizesFollowTheProductsRule)
{
    QuenvaldLookandFeel kit, product (brisquelKit());

    struct Case { QuenvaldLookandFeel* laf; float h, font, tick; };
    // The kit's font is 0.8 of the height (30 gives 24). The product's is 0.75 of it but at most
    // 12, so 20 gives 12 and not 15. In all four rows the tick is 1.1 times the font height, with
    // that height capped at 12: 24 counts as 12 and gives 13.2, while 7.5 gives 8.25.
    const Case cases[] = { { &kit, 30.0f, 24.0f, 13.2f }, { &kit, 10.0f, 8.0f, 8.8f },
                           { &product, 20.0f, 12.0f, 13.2f }, { &product, 10.0f, 7.5f, 8.25f } };
    for (auto& c : cases)
    {
        EXPECT_NEAR (c.laf->getToggleFontHeight (c.h), c.font, 1e-4f) << c.h;
        EXPECT_NEAR (c.laf->getToggleTickSize (c.h), c.tick, 1e-4f) << c.h;
    }
}

TEST (Theme, TickedToggleDrawsCyanDotInItsTickBox)
{
    juce::ToggleButton on ("On"), off ("Off");
    on.setToggleState (true, juce::dontSendNotification);
    for (auto* b : { &on, &off })
        b->setSize (120, 30);

    // Tick box at (4, 8.4) with side 13.2: its centre is (10.6, 15).
    EXPECT_TRUE (isCyan (pixel (render (on), 10, 15)));
    // The same pixel without cyan when off shows that the dot comes from the toggle state and not
    // from the frame of the box.
    EXPECT_FALSE (isCyan (pixel (render (off), 10, 15)));
    // Column 2 lies left of the tick box, which starts at 4, so the dot must not reach it.
    EXPECT_TRUE (isBlack (pixel (render (on), 2, 15)));
}

TEST (Theme, ComboBoxLabelAndChevronSitAfterTheText)
{
    juce::ComboBox box;
    box.addItem ("hall", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    box.setSize (100, 24);
    // The combo box keeps its text label private, so the test takes it as the first child; the
    // cast gives null if that child is something else.
    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (1, 13, 88, 12));
    EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (0xff00ffff));

    // The chevron's place depends on the text, so t is worked out from the measured width and not
    // fixed. A text 17.3 pixels wide would give t = 18 + 9 = 27 and put the chevron's tip at x =
    // 32.
    const auto t = (int) std::ceil (juce::Font (10.0f).getStringWidthFloat ("hall")) + 9;
    auto img = render (box);
    // Chevron (t+1, 11) -> (t+5, 15) -> (t+9, 11): its tip is white, the space before it is not.
    EXPECT_GT (pixel (img, t + 5, 14).getBrightness(), 0.4f);
    EXPECT_LT (pixel (img, t - 2, 4).getBrightness(), 0.1f);
}

TEST (Theme, PopupItemSizesAndColourSchemes)
{
    // The arguments are text, separator flag and standard height, then the two results. A standard
    // height of 0 means none is given, and the theme uses its own: 17 for an item, 10 for a
    // separator. With 30, an item takes all of it and a separator a tenth, which is 3.
    QuenvaldLookandFeel kit;
    int w = 0, h = 0;
    kit.getIdealPopupMenuItemSize ("item", false, 0, w, h);
    EXPECT_EQ (h, 17);
    kit.getIdealPopupMenuItemSize ({}, true, 0, w, h);
    EXPECT_EQ (w, 50);
    EXPECT_EQ (h, 10);
    kit.getIdealPopupMenuItemSize ("item", false, 30, w, h);
    EXPECT_EQ (h, 30);
    kit.getIdealPopupMenuItemSize ({}, true, 30, w, h);
    EXPECT_EQ (h, 3);

    // This product's configuration takes only part of the theme's colours: its progress bar
    // background stays the framework's, while the link and slider thumb colours are still the
    // theme's.
    QuenvaldLookandFeel product (brisquelKit());
    juce::LookAndFeel_V4 framework;
    EXPECT_EQ (kit.findColour (juce::ProgressBar::backgroundColourId), juce::Colour (0xff464646));
    EXPECT_EQ (kit.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xff141414));
    EXPECT_EQ (product.findColour (juce::ProgressBar::backgroundColourId), framework.findColour (juce::ProgressBar::backgroundColourId));
    EXPECT_EQ (product.findColour (juce::HyperlinkButton::textColourId), juce::Colour (0xff00c8e6));
    EXPECT_EQ (product.findColour (juce::Slider::thumbColourId), juce::Colour (0xff00ffff));
}

TEST (Theme, SetsItsEighteenColoursAndLeavesTheRestToTheFramework)
{
    // The theme's documented table, written out by value (white, black and cyan are the
    // foreground, background and accent constants).
    struct Entry { int id; juce::uint32 argb; };
    // The order of the rows matters: ids below is matched to them by index, and the last loop
    // picks the basic colours by their position.
    const Entry table[] = {
        { juce::AlertWindow::backgroundColourId, 0xff000000 },
        { juce::ProgressBar::backgroundColourId, 0xff464646 },
        { juce::ProgressBar::foregroundColourId, 0xff00ffff },
        { juce::Slider::thumbColourId, 0xff00ffff },
        { juce::TextButton::buttonColourId, 0xff000000 },
        { juce::TextEditor::backgroundColourId, 0xff000000 },
        { juce::TextEditor::outlineColourId, 0xffffffff },
        { juce::ComboBox::outlineColourId, 0xff00ffff },
        { juce::HyperlinkButton::textColourId, 0xff00c8e6 },
        { juce::ListBox::backgroundColourId, 0xff000000 },
        { juce::PopupMenu::backgroundColourId, 0xff000000 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff141414 },
        { juce::PopupMenu::textColourId, 0xffffffff },
        { juce::TableHeaderComponent::textColourId, 0xffffffff },
        { juce::TableHeaderComponent::backgroundColourId, 0xff1e1e1e },
        { juce::TableHeaderComponent::outlineColourId, 0xff000000 },
        { juce::TableHeaderComponent::highlightColourId, 0xff000000 },
        { juce::ScrollBar::thumbColourId, 0xff00ffff },
    };
    // The identifiers again as plain numbers, row for row. If the framework renumbered one, the
    // theme would still agree with itself through the named constants, and only this list would
    // show the change.
    const int ids[] = { 0x1001800, 0x1001900, 0x1001a00, 0x1001300, 0x1000100, 0x1000200, 0x1000205, 0x1000c00, 0x1001f00,
                        0x1002800, 0x1000700, 0x1000900, 0x1000600, 0x1003800, 0x1003810, 0x1003820, 0x1003830, 0x1000400 };

    QuenvaldLookandFeel theme;
    juce::LookAndFeel_V4 framework;
    for (size_t i = 0; i < std::size (table); ++i)
    {
        const auto& e = table[i];
        EXPECT_EQ (e.id, ids[i]) << i; // the framework's identifier values, as documented
        EXPECT_EQ (theme.findColour (e.id).getARGB(), e.argb) << "id 0x" << juce::String::toHexString (e.id);
    }

    // Everything else is the framework's dark scheme.
    const int untouched[] = { juce::Label::textColourId, juce::ToggleButton::tickDisabledColourId, juce::TextButton::textColourOffId,
                              juce::ComboBox::backgroundColourId, juce::PopupMenu::highlightedTextColourId, juce::Slider::trackColourId,
                              juce::ResizableWindow::backgroundColourId, juce::TooltipWindow::backgroundColourId };
    // A sample of colours outside the table, compared with a plain framework object so that no
    // values need copying here.
    for (auto id : untouched)
        EXPECT_EQ (theme.findColour (id), framework.findColour (id)) << "id 0x" << juce::String::toHexString (id);

    // A product with only the basic colours: rows 4 to 9 of the table, the framework's values
    // for the other twelve.
    QuenvaldLookandFeel basic (brisquelKit());
    for (size_t i = 0; i < std::size (table); ++i)
    {
        const auto& e = table[i];
        // Rows 4 to 9 are indexes 3 to 8, from the slider thumb to the hyperlink text. Index 1,
        // the progress bar background, falls outside and must match the framework.
        const auto expected = (i >= 3 && i <= 8) ? juce::Colour (e.argb) : framework.findColour (e.id);
        EXPECT_EQ (basic.findColour (e.id), expected) << "id 0x" << juce::String::toHexString (e.id);
    }
}

//==============================================================================
namespace
{
// Gives the index of the pixel that contains a coordinate. A plain cast rounds towards zero, so
// -0.5 would land in pixel 0 and not in -1.
int fl (float v) { return (int) std::floor (v); }

/** Angle (clockwise from straight up) of the white pointer, found by scanning a circle of
    radius rs around the centre for the brightest pixel. */
double pointerAngle (const juce::Image& img, float cx, float cy, float rs)
{
    double best = -1.0, bestAngle = 0.0;
    for (int i = 0; i < 720; ++i)
    {
        // Half-degree steps. Angle 0 points up and y grows downwards, hence sine for x and minus
        // cosine for y: a quarter turn gives (cx + rs, cy), to the right of the centre.
        const auto a = i * juce::MathConstants<double>::twoPi / 720.0;
        const auto x = fl ((float) (cx + rs * std::sin (a)));
        const auto y = fl ((float) (cy - rs * std::cos (a)));
        const auto c = pixel (img, x, y);
        // The subtracted term removes cyan from the contest. White scores 765, but cyan scores 510
        // - 2 * 255 = 0, the same as black, so the ring's colour cannot pass for the pointer.
        const auto b = (double) c.getRed() + c.getGreen() + c.getBlue() - 2.0 * std::abs ((int) c.getRed() - (int) c.getBlue());
        // The strict comparison keeps the first of several equal scores, so on a pointer several
        // steps wide the result leans to its anticlockwise edge.
        if (b > best)
        {
            best = b;
            bestAngle = a;
        }
    }
    return bestAngle;
}

double angleDistance (double a, double b)
{
    // Angles that differ by full turns count as equal, and the shorter way round is taken. This is
    // needed because pointerAngle returns 0 up to 2 pi while the expected angles go up to 2.8 pi:
    // 0.8 pi against 2.8 pi gives 0, and 0.1 against 6.2 gives about 0.18, not 6.1.
    auto d = std::fmod (std::abs (a - b), juce::MathConstants<double>::twoPi);
    return std::min (d, juce::MathConstants<double>::twoPi - d);
}
} // namespace

TEST (Knob, RingAndPointerGeometry)
{
    // The angle runs from 1.2 pi to 2.8 pi, so proportion 0.5 gives 1.2 pi + 0.8 pi = 2 pi,
    // straight up. Compact knobs are centred in the rotary area (53 / 2 = 26.5). Otherwise the
    // centre and the radius are both 2 smaller, which leaves the top of the ring at 3.5 in both
    // forms.
    struct Case { bool compact; double proportion; float radius; float cy; double angle; };
    const auto pi = juce::MathConstants<double>::pi;
    // Knob 100 x 65: rotary area 100 x 53 above the 12-pixel value box.
    const Case cases[] = { { false, 0.0, 21.0f, 24.5f, 1.2 * pi }, { false, 0.5, 21.0f, 24.5f, 2.0 * pi },
                           { false, 1.0, 21.0f, 24.5f, 2.8 * pi }, { true, 0.0, 23.0f, 26.5f, 1.2 * pi },
                           { true, 1.0, 23.0f, 26.5f, 2.8 * pi } };

    for (auto& c : cases)
    {
        QuenvaldKnob knob;
        knob.setRange (0.0, 100.0);
        knob.setValue (100.0 * c.proportion, juce::dontSendNotification);
        knob.setCompact (c.compact);
        knob.setSize (100, 65);
        auto img = render (knob);
        const auto cx = 50.0f;

        // Cyan ring at the radius on the side away from the pointer; black disc inside.
        const auto awayX = cx + c.radius * (float) std::sin (c.angle + pi);
        // Half a turn from the pointer, so that its white cannot cover the ring there. For
        // proportion 0.5 this is straight down: 24.5 + 21 = 45.5, which is pixel row 45.
        const auto awayY = c.cy - c.radius * (float) std::cos (c.angle + pi);
        EXPECT_TRUE (isCyan (pixel (img, fl (awayX), fl (awayY)))) << c.proportion;
        EXPECT_TRUE (isBlack (pixel (img, fl (cx + 0.5f * (awayX - cx)), fl (c.cy + 0.5f * (awayY - c.cy)))));
        // Nothing of the ring 3 pixels outside it.
        EXPECT_FALSE (isCyan (pixel (img, fl (cx + (c.radius + 3.0f) * (float) std::sin (c.angle + pi)),
                                     fl (c.cy - (c.radius + 3.0f) * (float) std::cos (c.angle + pi)))));

        // At 0.6 of the radius the scan runs inside the ring, 12.6 pixels from the centre when the
        // radius is 21.
        const auto found = pointerAngle (img, cx, c.cy, 0.6f * c.radius);
        // The tolerance allows for whole pixels: at 12.6 pixels from the centre, one pixel spans
        // about 1 / 12.6 = 0.08 radians.
        EXPECT_LT (angleDistance (found, c.angle), 0.09) << "compact " << c.compact << " proportion " << c.proportion;
        // The scan returns an angle even when nothing is white, so the pointer's colour is checked
        // at the expected place as well.
        EXPECT_TRUE (isWhite (pixel (img, fl (cx + 0.6f * c.radius * (float) std::sin (c.angle)),
                                     fl (c.cy - 0.6f * c.radius * (float) std::cos (c.angle)))));
    }
}

TEST (Knob, CaptionAttachesAboveAndStaysWhenCompact)
{
    juce::Component parent;
    parent.setSize (200, 200);
    QuenvaldKnob knob;
    parent.addAndMakeVisible (knob);
    knob.setBounds (50, 80, 100, 65);
    knob.setLabelText ("Sensitivity");
    // Setting the text does not attach the caption in this default form; the setCompact call below
    // does.
    EXPECT_EQ (knob.getCaption().getAttachedComponent(), nullptr);

    knob.setCompact (false);
    EXPECT_EQ (knob.getCaption().getAttachedComponent(), &knob);
    // The caption's bottom edge meets the knob's top, so the parent has to leave room above the
    // knob.
    EXPECT_EQ (knob.getCaption().getBottom(), knob.getY());
    EXPECT_EQ (knob.getCaption().getWidth(), knob.getWidth());

    knob.setCompact (true);
    EXPECT_TRUE (knob.isCompact());
    EXPECT_EQ (knob.getCaption().getAttachedComponent(), &knob);
    EXPECT_EQ (knob.getTextBoxWidth(), 50);

    // The box width and caption size come from the configuration: 60 here against 50 for the
    // default knob above.
    QuenvaldKnob wide (brisquelKit());
    EXPECT_EQ (wide.getTextBoxWidth(), 60);
    EXPECT_EQ (wide.getCaption().getFont().getHeight(), 14.0f);
}

TEST (Knob, PreamplifierForm)
{
    // 60 x 12 value box with two decimals and no unit, transparent background, a 16-pixel
    // caption attached above from the start, which moves into the parent with the knob.
    QuenvaldKnob knob (makePreamplifierKitConfig());
    EXPECT_EQ (knob.getTextBoxWidth(), 60);
    EXPECT_EQ (knob.getTextBoxHeight(), 12);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (knob.isTextBoxEditable());
    EXPECT_EQ (knob.getNumDecimalPlacesToDisplay(), 2);
    EXPECT_EQ (knob.getTextValueSuffix(), "");
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    // The leading 00 is the alpha, so both colours are fully transparent whatever their grey
    // value.
    EXPECT_EQ (knob.findColour (juce::Slider::backgroundColourId).getARGB(), 0x000f0f0fu);
    EXPECT_EQ (knob.findColour (juce::Slider::textBoxOutlineColourId).getARGB(), 0x000f0f0fu);
    EXPECT_EQ (knob.getCaption().getFont().getHeight(), 16.0f);
    EXPECT_EQ (knob.getCaption().getJustificationType(), juce::Justification::centred);
    // Unlike the default knob, this form has its caption attached right after construction,
    // without a setCompact call.
    EXPECT_EQ (knob.getCaption().getAttachedComponent(), &knob);
    EXPECT_FALSE (knob.getCaption().isAttachedOnLeft());

    // Declared after the knob and so destroyed before it. A juce::Component detaches its children
    // without deleting them, so the knob outlives its parent.
    juce::Component parent;
    parent.setSize (300, 480);
    parent.addAndMakeVisible (knob);
    knob.setBounds (114, 370, 78, 75);
    EXPECT_EQ (knob.getCaption().getParentComponent(), &parent);
    // The caption takes its place from the knob's bounds: its bottom is the knob's top at 370, and
    // its left edge and width are the knob's 114 and 78.
    EXPECT_EQ (knob.getCaption().getBottom(), 370);
    EXPECT_EQ (knob.getCaption().getX(), 114);
    EXPECT_EQ (knob.getCaption().getWidth(), 78);
}
