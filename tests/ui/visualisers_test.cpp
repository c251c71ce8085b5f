// Colour maps, spectrogram, level history and waveform, signal view and slide container.
#include "KitPresets.h"
#include "UiTestSupport.h"

#include <qv_ui/SettingsFile.h>
#include <qv_ui/SignalViewComponent.h>
#include <qv_ui/SlideComponentWrapper.h>

#include <cmath>

using namespace quenvald::ui;
using namespace uitest;

// Channel values are compared exactly, with no tolerance, so a literal here must be the same float
// as the one in the table. For the two 256-entry maps the sampled rows are the first, the quarter
// points and the last, which would expose a shifted, reversed or swapped table.
TEST (ColourMaps, TableSizesAndTellingRows)
{
    ColourMaps maps;
    EXPECT_EQ (maps.inferno.size, 256);
    EXPECT_EQ (maps.magma.size, 256);
    EXPECT_EQ (maps.jet.size, 9);
    EXPECT_EQ (maps.ramp.size, 3);

    // Holds a pointer into maps, so maps has to stay alive as long as the rows are used.
    struct Row { const ColourTable* table; int index; float r, g, b; };
    const Row rows[] = {
        { &maps.inferno, 0, 0.001462f, 0.000466f, 0.013866f }, { &maps.inferno, 64, 0.341500f, 0.062325f, 0.429425f },
        { &maps.inferno, 128, 0.735683f, 0.215906f, 0.330245f }, { &maps.inferno, 192, 0.978422f, 0.557937f, 0.034931f },
        { &maps.inferno, 255, 0.988362f, 0.998364f, 0.644924f }, { &maps.magma, 0, 0.001462f, 0.000466f, 0.013866f },
        { &maps.magma, 64, 0.316654f, 0.071690f, 0.485380f },   { &maps.magma, 128, 0.716387f, 0.214982f, 0.475290f },
        { &maps.magma, 192, 0.986700f, 0.535582f, 0.382210f },  { &maps.magma, 255, 0.987053f, 0.991438f, 0.749504f },
        { &maps.jet, 0, 0.0f, 0.0f, 0.5f },                     { &maps.jet, 8, 0.5f, 0.0f, 0.0f },
        { &maps.ramp, 1, 0.0f, 0.5f, 0.7f },                    { &maps.ramp, 2, 0.0f, 1.0f, 1.0f },
    };
    for (auto& r : rows)
    {
        const auto& e = r.table->entries[(size_t) r.index];
        EXPECT_EQ (e.r, r.r) << r.index;
        EXPECT_EQ (e.g, r.g) << r.index;
        EXPECT_EQ (e.b, r.b) << r.index;
    }
}

//==============================================================================
namespace
{
// Fills every bin with exp (logMagnitude), so the natural log of any bin gives the argument back.
// Because the bins are equal, the resulting colour does not depend on which bin a row reads, which
// keeps the colour tests apart from the row mapping test.
void pushConstantFrame (SpectralFrameRing& ring, float logMagnitude)
{
    std::vector<float> frame ((size_t) ring.getNumBins(), std::exp (logMagnitude));
    ring.pushFrame (frame.data());
}
} // namespace

// Rows count from the top and bins fall as rows rise, so low bins sit at the bottom. The scale is
// not linear: going from row 1 to row 2 skips 50 bins (636 to 586), while rows 254 and 255 are one
// bin apart. Row 0 is left out because the column test expects it to stay black.
TEST (Spectrogram, RowToBinMapping)
{
    SpectralFrameRing ring (150, 1025);
    LiveSpectrogramComponent view;
    view.setFrameSource (&ring);
    const std::pair<int, int> rows[] = { { 1, 636 }, { 2, 586 }, { 8, 466 }, { 16, 394 }, { 32, 312 }, { 64, 220 },
                                         { 128, 117 }, { 192, 50 }, { 224, 23 }, { 254, 1 }, { 255, 0 } };
    for (auto [row, bin] : rows)
        EXPECT_EQ (view.getBinForRow (row), bin) << row;
}

TEST (Spectrogram, ColumnColoursFromKnownFrames)
{
    // Declared before the view, so the ring outlives the component that is handed its address.
    SpectralFrameRing ring (150, 1025);
    LiveSpectrogramComponent view;
    view.setSize (180, 256);
    view.setFrameSource (&ring);
    ColourMaps maps;

    struct Case { float logMagnitude; int entry; };
    // The expected entries fit a linear scale from -12 to -4 over the palette. -10 lies a quarter
    // of the way up and gives 64, -8 lies halfway and gives 128. Values outside the range are held
    // at the ends: -15 gives 0 and -2 gives 255.
    const Case cases[] = { { -8.0f, 128 }, { -4.0f, 255 }, { -2.0f, 255 }, { -12.0f, 0 }, { -15.0f, 0 }, { -10.0f, 64 } };
    for (auto& c : cases)
    {
        // The frame has to be in the ring before the column is drawn, as drawNextColumn takes no
        // data itself and paints the newest frame at x = 179.
        pushConstantFrame (ring, c.logMagnitude);
        view.drawNextColumn();
        const auto& img = view.getImage();
        for (int y : { 1, 100, 255 })
            EXPECT_EQ (img.getPixelAt (179, y).getARGB(), maps.magma.toColour (c.entry).getARGB()) << c.logMagnitude;
        // Row 0 is opaque black whatever the level. This differs even from palette entry 0, whose
        // blue of 0.013866 comes to about 3.5 out of 255.
        EXPECT_EQ (img.getPixelAt (179, 0).getARGB(), 0xff000000u);
    }

    // The previous column moved one pixel left; a repeated frame gives an identical column.
    view.drawNextColumn();
    // The last frame pushed was the -10 one, so both columns should show entry 64. Had the picture
    // not scrolled, column 178 would still hold the -15 case with entry 0 and the comparison would
    // fail.
    for (int y = 0; y < 256; ++y)
        EXPECT_EQ (view.getImage().getPixelAt (178, y).getARGB(), view.getImage().getPixelAt (179, y).getARGB());

    // A silent frame (all zeros) draws the palette's first entry.
    std::vector<float> silent (1025, 0.0f);
    // Zero has no finite logarithm, so this covers the case where the level must be held at the
    // bottom of the scale and not turned into a palette index as it is.
    ring.pushFrame (silent.data());
    view.drawNextColumn();
    EXPECT_EQ (view.getImage().getPixelAt (179, 50).getARGB(), maps.magma.toColour (0).getARGB());

    // The component stretches the picture: its rightmost column carries the newest frame.
    auto rendered = render (view);
    EXPECT_EQ (rendered.getPixelAt (179, 128).getARGB(), maps.magma.toColour (0).getARGB());
}

// Ticks are called by hand, and the conditions are blocked one after another: no source, then
// frozen, then inactive. Visibility is held at true throughout. The frame is pushed up front, so a
// column that stays black is down to the blocked condition and not to a lack of data.
TEST (Spectrogram, TicksNeedSourceActivityVisibilityAndNoFreeze)
{
    bool frozen = false;
    SpectralFrameRing ring (150, 1025);
    // The lambda captures frozen by reference, so the assignments further down change what the
    // view sees on its next tick.
    LiveSpectrogramComponent view ([&] { return frozen; });
    view.setSize (180, 256);
    view.setVisible (true);
    pushConstantFrame (ring, -4.0f);

    view.timerCallback(); // no source: stays black
    EXPECT_EQ (view.getImage().getPixelAt (179, 10).getARGB(), 0xff000000u);

    view.setFrameSource (&ring);
    frozen = true;
    view.timerCallback();
    EXPECT_EQ (view.getImage().getPixelAt (179, 10).getARGB(), 0xff000000u);

    frozen = false;
    view.active = false;
    view.timerCallback();
    EXPECT_EQ (view.getImage().getPixelAt (179, 10).getARGB(), 0xff000000u);

    view.active = true;
    view.timerCallback();
    // Level -4 maps to the bright last palette entry, so a drawn column cannot be mistaken for the
    // black start picture.
    EXPECT_NE (view.getImage().getPixelAt (179, 10).getARGB(), 0xff000000u);
}

//==============================================================================
TEST (LevelHistory, StoresPointsEverySamplesPerPointAndWraps)
{
    // The very first sample already stores a point, the initial (0, 0) pair at index 1. Later
    // points follow at every 700th sample after that, so the second is written when sample 701
    // arrives.
    LevelHistory h (700);
    h.pushSample (0.5f);
    EXPECT_EQ (h.getWritePosition(), 1);
    EXPECT_EQ (h.getPoint (1).max, 0.0f); // the initial (0, 0) pair

    for (int i = 0; i < 699; ++i)
        h.pushSample (i == 300 ? -0.25f : 0.5f);
    EXPECT_EQ (h.getWritePosition(), 1);
    // Sample 701 triggers the store but does not count towards the stored point, otherwise the
    // minimum would be 0.12. Levels are taken as absolute values and multiplied by 1.2: the peak
    // 0.5 becomes 0.6, and the lone -0.25 becomes the minimum 0.3.
    h.pushSample (0.1f);
    EXPECT_EQ (h.getWritePosition(), 2);
    EXPECT_FLOAT_EQ (h.getPoint (2).max, 0.6f);
    EXPECT_FLOAT_EQ (h.getPoint (2).min, 0.3f);

    // With one sample per point each push moves the write position, so 512 pushes go once round
    // the ring and end at 0.
    LevelHistory small (1);
    for (int i = 0; i < 511; ++i)
        small.pushSample (0.0f);
    EXPECT_EQ (small.getWritePosition(), 511);
    small.pushSample (0.0f);
    EXPECT_EQ (small.getWritePosition(), 0);
}

TEST (Waveform, TracesFromKnownSamples)
{
    LiveWaveformComponent view;
    view.setSize (512, 100);
    // Input at 0.5 everywhere, output silent for the first half of the ring, then 0.05.
    for (int n = 0; n < 512 * 700; ++n)
    {
        view.pushInputSample (0.5f);
        view.pushOutputSample (n < 256 * 700 ? 0.0f : 0.05f);
    }

    auto img = render (view);
    // Gives the pixel row of a level m in the 100-pixel view. Six units of natural log span the
    // height: m = 1 lands on row 0 and m = exp (-6), about 0.0025, on row 100. Callers pass the
    // level with the factor 1.2 already applied, so 0.5 goes in as 0.6.
    const auto topOf = [] (float m) { return 100.0f * (1.0f - (std::log (m) + 6.0f) / 6.0f); };
    const auto inputTop = topOf (0.6f);   // about 8.5
    const auto outputTop = topOf (0.06f); // about 46.9

    // Left half: only the faint input trace (white at 0x4c over black), above its level black.
    EXPECT_TRUE (colourNear (pixel (img, 100, 60), juce::Colour (0xff4c4c4c), 2));
    EXPECT_TRUE (isBlack (pixel (img, 100, (int) inputTop - 2)));
    // Right half: the cyan output trace over the input up to the output level.
    EXPECT_TRUE (colourNear (pixel (img, 400, 80), juce::Colour (0xff00ffff), 2));
    EXPECT_TRUE (colourNear (pixel (img, 400, (int) outputTop - 3), juce::Colour (0xff4c4c4c), 2));
    // A level of 0.6 stays below full scale, so rendering has no cause to lower the zoom.
    EXPECT_EQ (view.zoom, 1.0f);
}

TEST (Waveform, LatencyShiftLinesTheOutputUpWithTheInput)
{
    LiveWaveformComponent view;
    // 503 is the 512 points of the ring less the 9 points of latency.
    view.setSize (503, 100);
    view.latencyPoints = 9;
    // A burst on the input, the same burst on the output 9 points later.
    for (int n = 0; n < 512 * 700; ++n)
    {
        const auto point = n / 700;
        view.pushInputSample (point >= 200 && point < 220 ? 0.5f : 0.0f);
        view.pushOutputSample (point >= 209 && point < 229 ? 0.5f : 0.0f);
    }
    auto img = render (view);
    int inputCols = 0, cyanCols = 0, both = 0;
    for (int x = 0; x < 503; ++x)
    {
        const auto c = pixel (img, x, 50);
        // A cyan column is also not black, so it counts in both totals. The difference inputCols -
        // cyanCols is therefore the number of columns where the input shows alone.
        const bool cyan = isCyan (c), in = ! isBlack (c);
        cyanCols += cyan ? 1 : 0;
        inputCols += in ? 1 : 0;
        both += cyan && in ? 1 : 0;
    }
    // Points 209 to 228 carry the output burst, 20 points at one column each. The tolerance allows
    // for the edges.
    EXPECT_NEAR (cyanCols, 20, 2);
    // The input burst lies under the output burst: no column shows the input alone
    // (nine points of misalignment would leave nine such columns).
    EXPECT_LE (inputCols - cyanCols, 2);
}

TEST (Waveform, ProductConfigurationSetsRingAndTimer)
{
    LiveWaveformComponent kit, brisquel (brisquelKit());
    EXPECT_EQ (kit.getHistory (0).getSamplesPerPoint(), 700);
    EXPECT_EQ (kit.getTimerInterval(), 45);
    EXPECT_EQ (brisquel.getHistory (1).getSamplesPerPoint(), 512);
    EXPECT_EQ (brisquel.getTimerInterval(), 50);

    // A Brisquel ring of 512 points of 512 samples fills with a tone after 262,144 samples.
    for (int n = 0; n < 512 * 512; ++n)
        brisquel.pushInputSample (0.5f);
    // Stores happen at samples 1, 513, 1025 and so on, which makes 512 stores at positions 1 to
    // 511 and then 0. Point 1 keeps the initial zero pair, since one more sample would be needed
    // to overwrite it.
    for (int i = 0; i < LevelHistory::ringSize; ++i)
        EXPECT_FLOAT_EQ (brisquel.getHistory (0).getPoint (i).max, i == 1 ? 0.0f : 0.6f) << i;
}

TEST (Waveform, FullScaleToneLowersZoomAndMouseChangesIt)
{
    LiveWaveformComponent view;
    view.setSize (200, 100);
    for (int n = 0; n < 512 * 700; ++n)
    {
        view.pushInputSample (1.0f);
        view.pushOutputSample (1.0f);
    }
    // Rendering is repeated to let the zoom settle. A full-scale tone is stored as 1.2, so it fits
    // once the zoom is at or below 1 / 1.2, about 0.833.
    for (int i = 0; i < 20; ++i)
        render (view);
    EXPECT_NEAR (view.zoom, 0.83f, 0.011f);
    EXPECT_LE (1.2f * view.zoom, 1.0f);

    view.zoom = 1.0f;
    // The first point is the current position and the second the mouse-down position, so this is a
    // drag 100 pixels upwards. It raises the zoom from 1 to 1.1, and the next drag shows the upper
    // limit of 20.
    view.mouseDrag (mouseEvent (view, { 50.0f, 0.0f }, { 50.0f, 100.0f }));
    EXPECT_NEAR (view.zoom, 1.1f, 1e-6f);
    view.zoom = 19.95f;
    view.mouseDrag (mouseEvent (view, { 50.0f, 0.0f }, { 50.0f, 100.0f }));
    EXPECT_EQ (view.zoom, 20.0f);

    juce::MouseWheelDetails wheel {};
    view.zoom = 1.0f;
    // A wheel movement this small is ignored and leaves the zoom exactly as it was.
    wheel.deltaY = 0.002f;
    view.mouseWheelMove (mouseEvent (view, {}, {}), wheel);
    EXPECT_EQ (view.zoom, 1.0f);
    wheel.deltaY = -0.5f;
    view.mouseWheelMove (mouseEvent (view, {}, {}), wheel);
    EXPECT_NEAR (view.zoom, 1.6f, 1e-6f);
    // At the limit the wheel behaves unlike the drag: the same step that took 1 to 1.6 drops the
    // zoom from 20 to 5 and does not hold it there.
    view.zoom = 20.0f;
    view.mouseWheelMove (mouseEvent (view, {}, {}), wheel);
    EXPECT_EQ (view.zoom, 5.0f);
}

//==============================================================================
TEST (SignalView, StartsOnSpectrogramAndSwitches)
{
    // The hidden view has its timer stopped, so it does no work. The button of the view on show is
    // switched on and disabled, which keeps a click from switching it off and leaving no view
    // selected.
    SignalViewComponent view;
    view.setSize (460, 130);
    EXPECT_TRUE (view.spectrogram.isVisible());
    EXPECT_TRUE (view.spectrogram.isTimerRunning());
    EXPECT_FALSE (view.waveform.isVisible());
    EXPECT_FALSE (view.waveform.isTimerRunning());
    EXPECT_TRUE (view.spectrogramButton.getToggleState());
    EXPECT_FALSE (view.spectrogramButton.isEnabled());
    EXPECT_TRUE (view.waveformButton.isEnabled());
    EXPECT_EQ (view.waveformButton.getBounds(), juce::Rectangle<int> (4, 2, 60, 12));
    EXPECT_EQ (view.spectrogramButton.getBounds(), juce::Rectangle<int> (55, 2, 60, 12));
    EXPECT_EQ (view.waveform.getBounds(), juce::Rectangle<int> (2, 2, 456, 126));

    // The frame: white at 0x66 over black.
    EXPECT_EQ (render (view).getPixelAt (0, 0).getARGB(), 0xff666666u);

    // Follows the order of a real click, toggle state first and callback second, without needing
    // the message loop.
    view.waveformButton.setToggleState (true, juce::dontSendNotification);
    view.waveformButton.onClick();
    EXPECT_TRUE (view.waveform.isVisible());
    EXPECT_TRUE (view.waveform.active);
    EXPECT_FALSE (view.spectrogram.isTimerRunning());
    EXPECT_FALSE (view.spectrogram.active);
    EXPECT_FALSE (view.waveformButton.isEnabled());
}

TEST (SlideContainer, DragTurnsPagesAndWraps)
{
    SlideComponentWrapper slide;
    slide.setSize (300, 100);
    // The pages live on the stack, so the container must not delete them.
    juce::Component pages[3];
    for (auto& p : pages)
        slide.addPage (&p);
    slide.showPage (0);
    EXPECT_EQ (pages[0].getBounds(), juce::Rectangle<int> (2, 2, 296, 96));

    // dx is the whole distance from the mouse-down point, not a step since the last call. In this
    // 300-pixel container pages turn past 100 and past 200. The second limit also counts from
    // mouse-down: 201 turns the page though it is just 100 beyond the turn at 101.
    auto drag = [&] (float dx) { slide.mouseDrag (mouseEvent (slide, { 150.0f + dx, 50.0f }, { 150.0f, 50.0f })); };
    drag (100.0f);
    EXPECT_EQ (slide.getCurrentPage(), 0);
    drag (101.0f);
    EXPECT_EQ (slide.getCurrentPage(), 1);
    drag (200.0f);
    EXPECT_EQ (slide.getCurrentPage(), 1);
    drag (201.0f);
    EXPECT_EQ (slide.getCurrentPage(), 2);
    drag (250.0f);
    EXPECT_EQ (slide.getCurrentPage(), 2);
    EXPECT_TRUE (pages[2].isVisible());
    EXPECT_FALSE (pages[0].isVisible());

    // Releasing the mouse ends the gesture, so the next drag is measured afresh. From page 0, -101
    // then wraps back to page 2, and after another release +101 wraps forward to page 0.
    slide.mouseUp (mouseEvent (slide, {}, {}));
    slide.showPage (0);
    drag (-101.0f);
    EXPECT_EQ (slide.getCurrentPage(), 2);
    slide.mouseUp (mouseEvent (slide, {}, {}));
    drag (101.0f);
    EXPECT_EQ (slide.getCurrentPage(), 0);
}
