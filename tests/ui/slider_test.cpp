// The preamplifiers' bar slider: construction, drawing of the bar and of its value box.
#include "UiTestSupport.h"

#include <qv_ui/QuenvaldSlider.h>

using namespace quenvald::ui;
using namespace uitest;

namespace
{
juce::Image drawBar (QuenvaldSliderLookAndFeel& lf, juce::Slider& s, int x, int y, int w, int h, float pos)
{
    juce::Image img (juce::Image::ARGB, s.getWidth(), s.getHeight(), true);
    juce::Graphics g (img);
    lf.drawLinearSlider (g, x, y, w, h, pos, (float) x, (float) (x + w), juce::Slider::LinearHorizontal, s);
    return img;
}

juce::Colour raw (const juce::Image& img, int x, int y) { return img.getPixelAt (x, y); }

/** A pixel of the gradient bar (0xff00d2d2 .. 0xffaaffff): opaque, green and blue high. */
bool isBar (juce::Colour c) { return c.getAlpha() == 255 && c.getGreen() >= 0xd0 && c.getBlue() >= 0xd0; }

/** Rows that hold a pixel brighter than the threshold, in a column range. */
int litRows (const juce::Image& img, int x0, int x1)
{
    int rows = 0;
    for (int y = 0; y < img.getHeight(); ++y)
    {
        bool lit = false;
        for (int x = x0; x < x1 && ! lit; ++x)
            lit = pixel (img, x, y).getBrightness() > 0.5f;
        rows += lit ? 1 : 0;
    }
    return rows;
}
} // namespace

TEST (QuenvaldSlider, ConstructionSetsStyleValueBoxColoursAndCaption)
{
    QuenvaldSlider s;
    EXPECT_FALSE (s.isVisible());
    EXPECT_EQ (s.getParentComponent(), nullptr);
    EXPECT_EQ (s.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_TRUE (s.isTextBoxEditable());
    EXPECT_EQ (s.getTextBoxWidth(), 36);
    EXPECT_EQ (s.getTextBoxHeight(), 12);
    EXPECT_EQ (s.getNumDecimalPlacesToDisplay(), 2);
    EXPECT_EQ (s.findColour (juce::Slider::backgroundColourId).getARGB(), 0xff000000u);
    EXPECT_EQ (s.findColour (juce::Slider::textBoxOutlineColourId).getARGB(), 0x000f0f0fu);
    EXPECT_EQ (s.getTextValueSuffix(), juce::String());

    auto* own = dynamic_cast<QuenvaldSliderLookAndFeel*> (&s.getLookAndFeel());
    ASSERT_NE (own, nullptr);
    EXPECT_EQ (own->findColour (juce::Slider::thumbColourId).getARGB(), 0xffff0000u);

    EXPECT_TRUE (s.captionLabel.getText().isEmpty());
    EXPECT_EQ (s.captionLabel.getFont().getHeight(), 12.0f);
    EXPECT_FALSE (s.captionLabel.getFont().isBold());
    EXPECT_EQ (s.captionLabel.getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (s.captionLabel.getAttachedComponent(), &s);
    EXPECT_TRUE (s.captionLabel.isAttachedOnLeft());

    // The value box takes the slider's transparent outline.
    s.setSize (200, 20);
    juce::Label* box = nullptr;
    for (auto* c : s.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (c); l != nullptr && l != &s.captionLabel)
            box = l;
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->findColour (juce::Label::outlineColourId).getARGB(), 0x000f0f0fu);
    EXPECT_TRUE (box->isEditableOnSingleClick() || box->isEditableOnDoubleClick());
    EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (164, 4, 36, 12));
}

TEST (QuenvaldSlider, CaptionFollowsTheSliderIntoItsParentOnTheLeft)
{
    juce::Component parent;
    parent.setSize (300, 100);
    {
        QuenvaldSlider s;
        s.captionLabel.setText ("Gain", juce::dontSendNotification);
        parent.addAndMakeVisible (s);
        s.setBounds (100, 30, 150, 20);

        EXPECT_EQ (s.captionLabel.getParentComponent(), &parent);
        EXPECT_TRUE (s.captionLabel.isVisible());
        EXPECT_EQ (s.captionLabel.getRight(), s.getX());
        EXPECT_EQ (s.captionLabel.getY(), s.getY());
        EXPECT_EQ (s.captionLabel.getHeight(), s.getHeight());

        s.setTopLeftPosition (120, 60);
        EXPECT_EQ (s.captionLabel.getRight(), 120);
        EXPECT_EQ (s.captionLabel.getY(), 60);

        s.setVisible (false);
        EXPECT_FALSE (s.captionLabel.isVisible());
    }
    // The caption goes with its slider.
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

TEST (QuenvaldSlider, ThumbRadiusIsHalfTheCrossSizeCappedAt12)
{
    QuenvaldSliderLookAndFeel lf;
    juce::Slider s;
    struct Case { juce::Slider::SliderStyle style; int w, h, radius; };
    const Case cases[] = { { juce::Slider::LinearHorizontal, 200, 13, 6 }, { juce::Slider::LinearHorizontal, 200, 40, 12 },
                           { juce::Slider::LinearBar, 200, 21, 10 },        { juce::Slider::TwoValueHorizontal, 100, 9, 4 },
                           { juce::Slider::ThreeValueHorizontal, 100, 30, 12 }, { juce::Slider::LinearVertical, 15, 200, 7 },
                           { juce::Slider::LinearVertical, 40, 200, 12 },  { juce::Slider::Rotary, 17, 100, 8 } };
    for (auto& c : cases)
    {
        s.setSliderStyle (c.style);
        s.setSize (c.w, c.h);
        EXPECT_EQ (lf.getSliderThumbRadius (s), c.radius) << c.style << " " << c.w << "x" << c.h;
    }
}

TEST (QuenvaldSlider, BarBoxAndOutline)
{
    QuenvaldSliderLookAndFeel lf;
    juce::Slider s;
    s.setSize (200, 20);
    const int x = 10, y = 0, w = 144, h = 20;

    // At the minimum no bar: the black box and its 0x66 white outline only.
    auto empty = drawBar (lf, s, x, y, w, h, (float) x);
    EXPECT_EQ (raw (empty, 5, 10).getAlpha(), 0);                     // left of the track: untouched
    EXPECT_EQ (raw (empty, 80, 10).getARGB(), 0xff000000u);           // inside: black
    EXPECT_EQ (raw (empty, 11, 10).getARGB(), 0xff000000u);
    EXPECT_TRUE (colourNear (raw (empty, x, 10), juce::Colour (0xff666666), 1));       // outline over black
    EXPECT_TRUE (colourNear (raw (empty, x + w - 1, 10), juce::Colour (0xff666666), 1));
    EXPECT_TRUE (colourNear (raw (empty, 80, 0), juce::Colour (0xff666666), 1));
    EXPECT_TRUE (colourNear (raw (empty, 80, h - 1), juce::Colour (0xff666666), 1));
    EXPECT_EQ (raw (empty, x + w, 10).getAlpha(), 0);

    // At the maximum the bar runs from x + 1 to x + width - 1.
    auto full = drawBar (lf, s, x, y, w, h, (float) (x + w));
    EXPECT_TRUE (isBar (raw (full, x + 1, 10)));
    EXPECT_TRUE (isBar (raw (full, x + w - 2, 10)));
    EXPECT_TRUE (colourNear (raw (full, x + w - 1, 10), juce::Colour (0xff666666), 1));
    EXPECT_TRUE (isBar (raw (full, 80, 1)));
    EXPECT_TRUE (isBar (raw (full, 80, h - 2)));

    // Half way: the bar ends at sliderPos - 1.
    auto half = drawBar (lf, s, x, y, w, h, 82.0f);
    EXPECT_TRUE (isBar (raw (half, 80, 10)));
    EXPECT_EQ (raw (half, 81, 10).getARGB(), 0xff000000u);

    // The gradient runs from 0xff00d2d2 at the slider's left edge to 0xffaaffff at x = width
    // (of the track), so the bar's first pixel is already past the start colour.
    const juce::ColourGradient gradient (juce::Colour (0xff00d2d2), 0.0f, 0.0f, juce::Colour (0xffaaffff), (float) w, 0.0f, false);
    for (int px : { x + 1, 60, 120, x + w - 2 })
        EXPECT_TRUE (colourNear (raw (full, px, 10), gradient.getColourAtPosition ((px + 0.5) / w), 2)) << px;
    EXPECT_GT (raw (full, x + 1, 10).getRed(), 0x00);
    EXPECT_FALSE (colourNear (raw (full, x + 1, 10), juce::Colour (0xff00d2d2), 1));
    EXPECT_LT (raw (full, x + 1, 10).getRed(), 0x10);
    EXPECT_GT (raw (full, x + w - 2, 10).getRed(), 0xa0);
}

TEST (QuenvaldSlider, RenderedSliderDrawsNoThumbAndInsetsTheTrack)
{
    QuenvaldSlider s;
    s.setRange (0.0, 1.0);
    s.setSize (200, 20);
    s.setValue (1.0, juce::dontSendNotification);
    auto img = render (s);
    // Thumb radius min(12, 10) = 10: the track is (10, 0, 144, 20) left of the 36-pixel box.
    EXPECT_EQ (raw (img, 5, 10).getAlpha(), 0);
    EXPECT_TRUE (isBar (raw (img, 11, 10)));
    EXPECT_TRUE (isBar (raw (img, 152, 10)));
    EXPECT_TRUE (colourNear (raw (img, 153, 10), juce::Colour (0xff666666), 1));
    EXPECT_EQ (raw (img, 156, 10).getAlpha(), 0);

    s.setValue (0.0, juce::dontSendNotification);
    img = render (s);
    // No thumb at the minimum: nothing red, only black and the outline.
    for (int px = 10; px < 154; ++px)
        EXPECT_FALSE (isRed (raw (img, px, 10))) << px;
    EXPECT_EQ (raw (img, 11, 10).getARGB(), 0xff000000u);
}

TEST (QuenvaldSlider, ValueBoxDrawsAtTwelvePixelsWhateverItsFont)
{
    QuenvaldSliderLookAndFeel lf;
    EXPECT_EQ (lf.getLabelFont (*std::make_unique<juce::Label>()).getHeight(), 12.0f);

    juce::Label label;
    label.setFont (juce::Font (30.0f, juce::Font::bold));
    EXPECT_EQ (lf.getLabelFont (label).getHeight(), 12.0f);
    EXPECT_FALSE (lf.getLabelFont (label).isBold());

    label.setText ("8", juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setBorderSize ({});
    label.setColour (juce::Label::backgroundColourId, juce::Colours::black);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setColour (juce::Label::outlineColourId, juce::Colours::red);
    label.setSize (60, 40);
    label.setLookAndFeel (&lf);

    auto img = render (label);
    // The digit is about 12-pixel type (8 or 9 rows lit), nowhere near 30-pixel type.
    const auto rows = litRows (img, 20, 40);
    EXPECT_GE (rows, 7);
    EXPECT_LE (rows, 11);
    // Outline in the outline colour round the whole label, background inside.
    EXPECT_TRUE (isRed (raw (img, 0, 20)));
    EXPECT_TRUE (isRed (raw (img, 59, 20)));
    EXPECT_TRUE (isRed (raw (img, 30, 0)));
    EXPECT_EQ (raw (img, 3, 3).getARGB(), 0xff000000u);

    // Disabled: the text and the outline at half alpha.
    label.setEnabled (false);
    img = render (label);
    EXPECT_TRUE (colourNear (raw (img, 0, 20), juce::Colour (0xff800000), 2));
    label.setLookAndFeel (nullptr);
}

TEST (QuenvaldSlider, LowLabelDrawsOneLine)
{
    // A text that needs two lines at 12 pixels in 60: a 30-pixel label (two lines allowed)
    // wraps it, a 10-pixel label (one line) keeps it on a single line.
    QuenvaldSliderLookAndFeel lf;
    juce::Label label;
    label.setText ("Sixty four bands", juce::dontSendNotification);
    label.setMinimumHorizontalScale (1.0f);
    label.setBorderSize ({});
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setLookAndFeel (&lf);

    auto textExtent = [&label] (int height)
    {
        label.setSize (60, height);
        auto img = render (label);
        int first = -1, last = -1;
        for (int y = 1; y < height - 1; ++y)
            for (int x = 1; x < 59; ++x)
                if (pixel (img, x, y).getBrightness() > 0.5f)
                {
                    first = first < 0 ? y : first;
                    last = y;
                }
        return first < 0 ? 0 : last - first + 1;
    };
    const auto tall = textExtent (30);
    const auto low = textExtent (10);
    label.setLookAndFeel (nullptr);
    EXPECT_GT (tall, 14);
    EXPECT_GT (low, 0);
    EXPECT_LE (low, 8);
}
