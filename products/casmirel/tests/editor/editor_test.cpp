// Casmirel's editor under Xvfb: layout, stored size, brush and undo, snapshot, About window,
// OpenGL and software rendering.
#include "casmirel_test_support.h"
#include "editor_fixture.h"

#include <qv_ui/SettingsFile.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

using namespace casmirel;
using Editor = TamskVstAudioProcessorEditor;

using casmirel::test::mouseAt;
using casmirel::test::setPlain;

namespace
{
// Adds nothing to the shared fixture. It gives these tests their own suite name, and TEST_F needs
// a class of that name; each test gets a fresh processor and an empty private HOME.
class CasmirelEditorTest : public casmirel::test::EditorFixture
{
};
} // namespace

TEST_F (CasmirelEditorTest, LayoutAtTheReferenceSizeAndAtBothLimits)
{
    // HOME is new, so no stored size is found and the editor opens at the reference size. The two
    // asserts stop the test early because the table below holds only at 860 x 405.
    auto editor = std::make_unique<Editor> (*processor);
    ASSERT_EQ (editor->getWidth(), 860);
    ASSERT_EQ (editor->getHeight(), 405);

    struct Row { const char* what; juce::Component* c; juce::Rectangle<int> at; };
    // Bounds are relative to each control's own parent and are checked whether the control is
    // visible or not. The five top buttons tile without gaps: 447 + 86 = 533, then 619, 705, 791,
    // and the last ends at 791 + 65 = 856. The static controls (476 to 703) cover the same strip
    // as the eye, Snapshot and Spectral Focus buttons, so the two sets cannot be shown together.
    const Row reference[] = {
        { "title", &editor->title, { 56, 32, 240, 30 } },
        { "Bypass", &editor->bypassButton, { 791, 17, 65, 43 } },
        { "Difference", &editor->differenceButton, { 705, 17, 86, 43 } },
        { "Spectral Focus", &editor->spectralFocusButton, { 619, 17, 86, 43 } },
        { "Snapshot", &editor->snapshotButton, { 533, 17, 86, 43 } },
        { "eye", &editor->eyeButton, { 447, 17, 86, 43 } },
        { "static controls", &editor->staticControls, { 476, 17, 227, 43 } },
        { "curve pager", &editor->curvePager, { 4, 65, 787, 336 } },
        { "control panel", &editor->controlPanel, { 30, 237, 735, 150 } },
        { "learn panel", &editor->learnPanel, { 272, 290, 250, 85 } },
        { "make-up", &editor->makeUp, { 795, 65, 61, 280 } },
        { "mode switch", &editor->modeSwitch, { 800, 350, 55, 50 } },
    };
    for (const auto& r : reference)
        EXPECT_EQ (r.c->getBounds(), r.at) << r.what;

    // The host can resize only within 560 x 300 ... 1100 x 650.
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 560);
    EXPECT_EQ (constrainer->getMinimumHeight(), 300);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1100);
    EXPECT_EQ (constrainer->getMaximumHeight(), 650);

    // setSize lays the children out before it returns, so the bounds can be read at once. The
    // buttons do not scale by plain proportion: 65 * 560 / 860 would give 42, while the layout
    // gives Bypass 50.
    editor->setSize (560, 300);
    EXPECT_EQ (editor->bypassButton.getBounds(), juce::Rectangle<int> (506, 13, 50, 33));
    EXPECT_EQ (editor->curvePager.getBounds(), juce::Rectangle<int> (2, 50, 496, 248));
    editor->setSize (1100, 650);
    EXPECT_EQ (editor->bypassButton.getBounds(), juce::Rectangle<int> (1015, 20, 80, 54));
    EXPECT_EQ (editor->curvePager.getBounds(), juce::Rectangle<int> (5, 80, 990, 565));

    // Host parameter lookup by control.
    juce::Component c;
    // The lookup goes by component ID alone: this bare component has no parent and no attachment
    // to a parameter. An ID that is not resolved gives -1, which is JUCE's value for "no
    // parameter".
    c.setComponentID ("sensitivity_mid");
    EXPECT_EQ (editor->getControlParameterIndex (c), processor->params.mid.sensitivity.getParameterIndex());
    c.setComponentID ("max_reduction");
    EXPECT_EQ (editor->getControlParameterIndex (c), -1);
}

TEST_F (CasmirelEditorTest, TheSizeIsStoredOnCloseAndRestoredWithinTheLimits)
{
    {
        // The inner scope matters: the size is written when the editor is destroyed, so the file
        // can be read only after the closing brace.
        auto editor = std::make_unique<Editor> (*processor);
        editor->setSize (700, 380);
    }
    // Only checks that a well-formed settings file exists; the stored values are checked through
    // the next editor.
    auto xml = juce::XmlDocument::parse (settingsFile());
    ASSERT_NE (xml, nullptr);
    auto editor = std::make_unique<Editor> (*processor);
    EXPECT_EQ (editor->getBounds().getWidth(), 700);
    EXPECT_EQ (editor->getBounds().getHeight(), 380);
    // Closing this editor stores 700 x 380 again, so it has to go before the loop writes its own
    // values to the same file.
    editor.reset();

    struct Case { int w, h, wantW, wantH; };
    // Width and height are treated separately. A value of zero or less falls back to the reference
    // size, any other is clamped: -40 x 99999 opens as 860 (fallback) x 650 (upper limit), and 300
    // x 10 as 560 x 300.
    for (const Case& c : { Case { 2000, 500, 1100, 500 }, Case { 0, 500, 860, 500 }, Case { -40, 99999, 860, 650 }, Case { 300, 10, 560, 300 } })
    {
        juce::ApplicationProperties props;
        quenvald::ui::initialiseSettingsFile (props, "Casmirel");
        props.getUserSettings()->setValue ("Width", c.w);
        props.getUserSettings()->setValue ("Height", c.h);
        // Closing saves the pending values to disk, where the editor built next reads them.
        props.closeFiles();
        // Destroyed at the end of each pass, which stores its clamped size; the next pass
        // overwrites that before it opens an editor.
        auto e = std::make_unique<Editor> (*processor);
        EXPECT_EQ (e->getWidth(), c.wantW) << c.w;
        EXPECT_EQ (e->getHeight(), c.wantH) << c.h;
    }
}

TEST_F (CasmirelEditorTest, BrushStrokesEditTheCurveOnlyWhenUnlockedAndUndoRestoresIt)
{
    setPlain (processor->params.staticMode, 1.0f);
    auto editor = std::make_unique<Editor> (*processor);
    auto& display = editor->staticDisplay;
    ASSERT_TRUE (display.locked);
    const float W = (float) display.getWidth(), H = (float) display.getHeight();
    const auto flat = curve();

    // Locked: nothing changes.
    display.mouseDown (mouseAt (display, { W * 0.5f, H * 0.6f }, { W * 0.5f, H * 0.6f }));
    // The drag flag is set, so this counts as a real stroke and only the lock can keep the curve
    // unchanged.
    display.mouseDrag (mouseAt (display, { W * 0.5f, H * 0.6f }, { W * 0.5f, H * 0.6f }, true));
    EXPECT_EQ (curve(), flat);

    // Modify unlocks; a press saves the curve, a drag sets the points under the brush to the cut
    // under the mouse (mid-plot: (1 + ln 10) * yN nepers).
    editor->staticControls.modifyButton.button.setToggleState (true, juce::dontSendNotification);
    // dontSendNotification changes the toggle without calling anyone, so the click handler is
    // called by hand. The toggle must be set first, since the handler takes the new lock state
    // from it.
    editor->staticControls.onModifyClicked();
    ASSERT_FALSE (display.locked);
    // The plot runs from 20 px below the top to 10 px above the bottom, so this is its middle, yN
    // = 0.5.
    const float y = 20.0f + 0.5f * (H - 30.0f);
    display.mouseDown (mouseAt (display, { W * 0.5f, y }, { W * 0.5f, y }));
    display.mouseDrag (mouseAt (display, { W * 0.5f, y }, { W * 0.5f, y }, true));
    display.mouseUp (mouseAt (display, { W * 0.5f, y }, { W * 0.5f, y }));
    // Read back from the processor and not from the display, so this also shows that the stroke
    // reached the sound.
    const auto edited = curve();
    // Points lie on a logarithmic axis from 3 to 309. The middle of the width is therefore the
    // geometric mean, sqrt(3 * 309) = 30.4, cut down to point 30 and not 156. The cut expected
    // there is 0.5 * (1 + 2.303) = 1.65 nepers.
    const int P = (int) std::exp (std::log (3.0f) + (std::log (309.0f) - std::log (3.0f)) * 0.5f);
    EXPECT_NEAR (edited[(size_t) P], 0.5f * (1.0f + std::log (10.0f)), 0.05f);
    EXPECT_EQ (edited[300], 0.0f); // far from the brush
    // One entry for a whole press, drag and release. The earlier press on the locked display added
    // none, or the depth would be 2.
    EXPECT_EQ (display.getUndoDepth(), 1);
    EXPECT_TRUE (display.getTipText().contains ("dB\n"));

    // A stroke at the far left stays within the brush's range (no boosts).
    display.mouseDown (mouseAt (display, { 0.0f, H - 12.0f }, { 0.0f, H - 12.0f }));
    display.mouseDrag (mouseAt (display, { 0.0f, H - 12.0f }, { 0.0f, H - 12.0f }, true));
    // The first six points are where a brush centred on the left edge could run out of range. The
    // upper bound 2 * ln 10 = 4.605 nepers is a cut of 40 dB; a value below zero would be a boost.
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_GE (curve()[(size_t) k], 0.0f) << k;
        EXPECT_LE (curve()[(size_t) k], 2.0f * std::log (10.0f) + 1e-5f) << k;
    }

    // Eleven presses keep ten entries; undo walks back exactly, and no further than ten.
    std::vector<std::vector<float>> history;
    // Each pass notes the curve before its press, which is what the press itself saves. x moves
    // from 0.2 W to 0.7 W, so the strokes land on different points and the saved curves can be
    // told apart.
    for (int i = 0; i < 11; ++i)
    {
        history.push_back (curve());
        const float x = W * (0.2f + 0.05f * (float) i);
        display.mouseDown (mouseAt (display, { x, y }, { x, y }));
        display.mouseDrag (mouseAt (display, { x, y * 0.8f }, { x, y }, true));
        display.mouseUp (mouseAt (display, { x, y * 0.8f }, { x, y }));
    }
    // Two entries were already there from the strokes above, so thirteen presses have been made.
    // The oldest are dropped and the last ten stay.
    EXPECT_EQ (display.getUndoDepth(), 10);
    // The newest entry comes back first: the first undo must give history[10], the curve before
    // the last stroke, and the tenth history[1]. history[0] has no entry left, so the loop stops
    // at 1.
    for (int i = 10; i >= 1; --i)
    {
        display.onUndoClicked();
        EXPECT_EQ (curve(), history[(size_t) i]) << i;
    }
    const auto before = curve();
    display.onUndoClicked(); // empty stack: nothing
    EXPECT_EQ (curve(), before);

    // Locking empties the stack at the next tick of a visible display.
    display.mouseDown (mouseAt (display, { W * 0.5f, y }, { W * 0.5f, y }));
    // The press just above left one entry, so the stack is not empty when the display is locked.
    editor->staticControls.modifyButton.button.setToggleState (false, juce::dontSendNotification);
    editor->staticControls.onModifyClicked();
    editor->setVisible (true);
    // The tick is called directly, as this test runs no message loop. The editor is made visible
    // first because a hidden display does not do this work.
    display.timerCallback();
    EXPECT_EQ (display.getUndoDepth(), 0);
}

TEST_F (CasmirelEditorTest, ASnapshotSwitchesToStaticModeWithTheDynamicCurve)
{
    // A network with a constant output makes the cut predictable, whatever audio follows.
    ASSERT_TRUE (processor->loadDynamicNetwork (test::constantCutNetwork (1.0f)));
    test::runMono (*processor, std::vector<float> (1024 * 8, 0.1f), 512);
    auto sig = test::syntheticVoice (48000, 48000, 3);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Feeds whole blocks only, the same voice in both channels: 48000 samples give 93 blocks of
    // 512 and the last 384 samples are left out.
    for (size_t pos = 0; pos + 512 <= sig.size(); pos += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, sig.data() + pos, 512);
        processor->processBlock (buffer, midi);
    }
    processor->publishToHost();

    auto editor = std::make_unique<Editor> (*processor);
    editor->staticDisplay.mouseDown (mouseAt (editor->staticDisplay, { 1, 1 }, { 1, 1 })); // locked: no entry
    ASSERT_FALSE (processor->params.staticMode.get());

    // Read before the snapshot and with no audio processed in between, so the editor must see this
    // same curve. All 1025 values are read, although the static curve takes only the first 309.
    float published[1025];
    processor->masterEngine.publishedCurve.read (published);
    editor->takeSnapshot();

    EXPECT_TRUE (processor->params.staticMode.get());
    // The comparison is exact: the snapshot copies the values and does not smooth or convert them.
    const auto c = curve();
    for (int k = 0; k < 309; ++k)
        ASSERT_EQ (c[(size_t) k], published[k]) << k;
    // Guards against two empty curves passing the comparison above.
    EXPECT_GT (c[100], 0.5f); // the constant network's cut, 0.75 nepers
    EXPECT_FLOAT_EQ (processor->params.makeupGainStatic.get(), processor->params.makeupGain.get());
    // Neither the press on the locked display nor the snapshot itself may leave an entry to undo.
    EXPECT_EQ (editor->staticDisplay.getUndoDepth(), 0);
    // No messages have been pumped since takeSnapshot, so the page, the panels and the hint flag
    // must have followed within that call.
    EXPECT_EQ (editor->curvePager.getCurrentPage(), 1);
    EXPECT_TRUE (editor->staticControls.isVisible());
    EXPECT_FALSE (editor->controlPanel.isVisible());
    EXPECT_TRUE (editor->switchHintShown);
    // The settings are read back from disk below, so the editor is closed first and pending
    // messages are given time to run.
    editor.reset();
    quenvald::test::pump (20);

    // The hint was stored; the next editor does not show it again.
    auto xml = juce::XmlDocument::parse (settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->toString().contains ("SwitchHint"));
    // Back to dynamic mode, so the next editor opens in the state from which the hint could appear
    // again.
    setPlain (processor->params.staticMode, 0.0f);
    auto again = std::make_unique<Editor> (*processor);
    EXPECT_TRUE (again->switchHintShown);
    // Closes any alert still on the desktop, so it does not outlive this test. Counting down keeps
    // the remaining indices valid if a window leaves the list; the pump below lets the dismissal
    // finish.
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            alert->exitModalState (0);
    quenvald::test::pump (20);
}

TEST_F (CasmirelEditorTest, AboutOpensFromTheLogoAndTheVeilClosesIt)
{
    auto editor = std::make_unique<Editor> (*processor);
    // Just right of the logo: x = 160 is already outside, while x = 159 in the next press is
    // inside, even as far down as y = 64.
    editor->mouseDown (mouseAt (*editor, { 160, 10 }, { 160, 10 }));
    EXPECT_EQ (editor->veil.getAboutWindow(), nullptr);
    editor->mouseDown (mouseAt (*editor, { 159, 64 }, { 159, 64 }));
    ASSERT_NE (editor->veil.getAboutWindow(), nullptr);
    // Centred in the 860 x 405 editor: (860 - 200) / 2 = 330 and (405 - 160) / 2 = 122.5, cut to
    // 122.
    EXPECT_EQ (editor->veil.getAboutWindow()->getBounds(), juce::Rectangle<int> (330, 122, 200, 160));
    EXPECT_TRUE (editor->veil.isVisible());
    // The window ends at y = 122 + 160 = 282, so this point lies below it, on the veil.
    editor->veil.mouseDown (mouseAt (editor->veil, { 500, 300 }, { 500, 300 }));
    EXPECT_EQ (editor->veil.getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->veil.isVisible());
}

TEST_F (CasmirelEditorTest, OpensAndClosesWithOpenGLAndWithSoftwareRenderingWhileAudioRuns)
{
    std::atomic<bool> stop { false };
    // Processes noise without pausing, so blocks overlap every step of opening, resizing and
    // closing. The thread uses locals and the processor by reference and must be joined before
    // they go. The loop below therefore uses EXPECT only: an ASSERT would return early, and
    // destroying a running std::thread ends the program.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random r (3);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.2f * (r.nextFloat() - 0.5f));
            processor->processBlock (buffer, midi);
        }
    });

    for (bool gl : { true, false })
    {
        // Set before the editor is built, as it decides how that editor renders.
        Editor::useOpenGL = gl;
        for (int i = 0; i < 10; ++i)
        {
            auto editor = std::make_unique<Editor> (*processor);
            // Gives the editor a native window, which an OpenGL context needs to attach to; the
            // pump after it leaves time for that.
            editor->addToDesktop (0);
            editor->setVisible (true);
            quenvald::test::pump (30);
            // Steps from 560 x 300 to 1010 x 570, all within the resize limits.
            editor->setSize (560 + 50 * i, 300 + 30 * i);
            quenvald::test::pump (20);
            // Printed and not checked, since whether a context can attach depends on the display
            // the tests run under. Without OpenGL the answer is certain and is checked.
            if (gl && i == 0)
                std::printf ("[ figure ] OpenGL context attached: %s\n", editor->isOpenGLAttached() ? "yes" : "no");
            if (! gl)
            {
                EXPECT_FALSE (editor->isOpenGLAttached());
            }
            auto image = editor->createComponentSnapshot (editor->getLocalBounds());
            EXPECT_TRUE (image.isValid());
        }
    }
    stop.store (true);
    audio.join();
}

TEST_F (CasmirelEditorTest, RendersTheDocumentationPictures)
{
    // Static and dynamic mode at the smallest, the reference and a large size (the make-up column
    // scales with them); written into docs/casmirel/ when asked for. The
    // dynamic network asks for the cut that brings a boxy voice back to the clean voice's band
    // levels; the dynamic pictures show expert mode (limit lines), the larger one Spectral Focus.
    using R = juce::Rectangle<int>;
    const char* write = std::getenv ("QV_CASMIREL_DOCS");
    const auto clean = test::syntheticVoice (48000 * 4, 48000, 5);
    ASSERT_TRUE (processor->loadDynamicNetwork (test::matchingNetwork (test::meanBandFeatures (clean, 0, (int) clean.size()))));
    const auto boxy = test::coloured (test::syntheticVoice (48000 * 8, 48000, 6), 48000, 400.0, 9.0);
    std::vector<float> learned (309);
    // A bell on a logarithmic axis: the peak of 0.9 nepers is at k = 16, where (k + 1) / 17 = 1.
    // One octave up, at k = 33, ln(2)^2 / 0.3 = 1.6 leaves 0.9 * 0.2 = 0.18.
    for (int k = 0; k < 309; ++k)
        learned[(size_t) k] = 0.9f * std::exp (-std::pow (std::log ((k + 1.0f) / 17.0f), 2.0f) / 0.3f);
    processor->setStaticCurve (learned.data());
    setPlain (processor->params.expertMode, 1.0f);

    for (bool isStatic : { false, true })
        for (auto size : { juce::Point<int> (560, 300), juce::Point<int> (860, 405), juce::Point<int> (1100, 650) })
        {
            setPlain (processor->params.staticMode, isStatic ? 1.0f : 0.0f);
            // Written on every pass because all six share one processor. Only the large dynamic
            // picture turns it on.
            setPlain (processor->params.spectralMode, ! isStatic && size.x == 1100 ? 1.0f : 0.0f);
            // Brings the processor into the new mode before the editor is built on it.
            processor->applyModeNow();
            auto editor = std::make_unique<Editor> (*processor);
            editor->setSize (size.x, size.y);

            // The make-up column scales with its width: caption on top, meters and the slider of
            // the mode below it (higher up in static mode, which has no "auto" toggle).
            struct MakeUpLayout { juce::Point<int> size; R column, caption, dynamicMeter, dynamicSlider, staticMeter, staticSlider; };
            // The column is placed in its parent, the other rectangles within the column. Both
            // modes end at the same height: at 860 x 405 the slider reaches 30 + 245 = 275 in
            // dynamic mode and 15 + 260 = 275 in static mode, and the meter stops 15 px above
            // that.
            const MakeUpLayout layouts[] = {
                { { 560, 300 }, R (500, 50, 58, 193), R (0, 0, 58, 12), R (3, 29, 10, 144), R (11, 29, 36, 159), R (3, 14, 10, 159), R (11, 14, 36, 174) },
                { { 860, 405 }, R (795, 65, 61, 280), R (0, 0, 61, 13), R (3, 30, 10, 230), R (11, 30, 39, 245), R (3, 15, 10, 245), R (11, 15, 39, 260) },
                { { 1100, 650 }, R (1000, 80, 95, 487), R (1, 0, 95, 20), R (5, 38, 16, 429), R (19, 38, 57, 444), R (5, 21, 16, 446), R (19, 21, 57, 461) },
            };
            // A size without a row here is drawn but its layout is not checked, so a size added to
            // the loop above needs a row too.
            for (const auto& l : layouts)
                if (l.size == size)
                {
                    auto& m = editor->makeUp;
                    EXPECT_EQ (m.getBounds(), l.column) << size.x;
                    EXPECT_EQ (m.caption.getBounds(), l.caption) << size.x;
                    EXPECT_EQ (m.inputMeter.getBounds(), isStatic ? l.staticMeter : l.dynamicMeter) << size.x;
                    EXPECT_EQ ((isStatic ? m.staticSlider : m.dynamicSlider).getBounds(), isStatic ? l.staticSlider : l.dynamicSlider) << size.x;
                    EXPECT_EQ (m.autoButton.isVisible(), ! isStatic);
                }

            // The displays follow the audio as their timers would (every 80 ms, about 4 hops).
            size_t pos = 0;
            // The 60 ticks are the limit that counts: they use 245760 of the 384000 samples, about
            // 5 s. Each picture starts again at the beginning of the voice.
            for (int tick = 0; tick < 60 && pos + 4096 <= boxy.size(); ++tick, pos += 4096)
            {
                test::runMono (*processor, std::vector<float> (boxy.begin() + (long) pos, boxy.begin() + (long) pos + 4096), 512);
                // Both displays are ticked in both modes; no message loop runs their timers here.
                editor->dynamicDisplay.timerCallback();
                editor->staticDisplay.timerCallback();
            }
            const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
            ASSERT_TRUE (image.isValid());
            if (write != nullptr && *write != 0)
            {
                auto file = juce::File (QV_SOURCE_DIR).getChildFile ("docs/casmirel")
                                .getChildFile (juce::String (isStatic ? "static" : "dynamic") + "_" + juce::String (size.x) + "x" + juce::String (size.y) + ".png");
                file.getParentDirectory().createDirectory();
                // FileOutputStream appends to an existing file, so the old picture has to be
                // removed first.
                file.deleteFile();
                juce::FileOutputStream out (file);
                juce::PNGImageFormat().writeImageToStream (image, out);
            }
        }
}

TEST_F (CasmirelEditorTest, TitleFollowsItsHeightAndHidesWhenTheNameDoesNotFit)
{
    CasmirelTitle title;
    title.setText ("Casmirel", juce::dontSendNotification);
    struct Case { int h; float font; };
    // The font is 5 px smaller than the title and at most 40: 25 gives 20, 35 gives 30, and 60
    // would give 55 but stops at 40.
    for (const Case& c : { Case { 25, 20.0f }, Case { 35, 30.0f }, Case { 60, 40.0f } })
    {
        title.setSize (300, c.h);
        EXPECT_FLOAT_EQ (title.getFont().getHeight(), c.font) << c.h;
        EXPECT_TRUE (title.isVisible());
    }
    title.setSize (40, 35);
    EXPECT_FALSE (title.isVisible());
    // Hiding is not final: the fit is tested again on each resize, also while the title is hidden.
    title.setSize (300, 35);
    EXPECT_TRUE (title.isVisible());
}

TEST_F (CasmirelEditorTest, TheHiddenModelSelectorCreatesTheModelsFolderAndOnlyLists)
{
    const auto models = home.getChildFile (".config/Quenvald/Casmirel/Models");
    // Without this, the check that the editor creates the folder would prove nothing.
    ASSERT_FALSE (models.exists());
    {
        auto editor = std::make_unique<Editor> (*processor);
        EXPECT_TRUE (models.isDirectory());
        // The list has one entry even when the folder is empty.
        EXPECT_EQ (editor->modelSelector.getEntries().size(), 1u);
        // The selector exists but was not added to any component, so it cannot be seen.
        EXPECT_EQ (editor->modelSelector.getParentComponent(), nullptr);
    }
    // One file in a subfolder and one at the top level, neither a real network. Both must be
    // listed, which shows that the search goes into subfolders and that listing does not depend on
    // the content.
    models.getChildFile ("sub").createDirectory();
    models.getChildFile ("sub/voice.qvnd").replaceWithText ("not a network");
    models.getChildFile ("x.qvnd").replaceWithText ("not a network either");
    auto editor = std::make_unique<Editor> (*processor);
    EXPECT_EQ (editor->modelSelector.getEntries().size(), 3u);
}

TEST_F (CasmirelEditorTest, ControlPanelLayoutsAndCopyToBandsOnEveryUserChangeOnly)
{
    // The panel is built on its own, without an editor, so its bounds depend only on the size set
    // here.
    ControlsWrapperComponent panel (*processor);
    panel.setSize (735, 150);
    // The panels are centred and stand on the bottom edge: (735 - 225) / 2 = 255 and 60 + 90 =
    // 150. The switch sits directly on top: 45 + 15 = 60.
    EXPECT_EQ (panel.broadbandPanel.getBounds(), juce::Rectangle<int> (255, 60, 225, 90));
    EXPECT_EQ (panel.broadbandPanel.amountKnob.getBounds(), juce::Rectangle<int> (5, 23, 102, 60));
    EXPECT_EQ (panel.broadbandPanel.limitKnob.getBounds(), juce::Rectangle<int> (117, 23, 102, 60));
    EXPECT_EQ (panel.spectralFocusPanel.getBounds(), juce::Rectangle<int> (105, 60, 525, 90));
    EXPECT_EQ (panel.normalExpertSwitch.getBounds(), juce::Rectangle<int> (324, 45, 87, 15));
    EXPECT_FALSE (panel.broadbandPanel.speedKnob.isVisible());

    // The parameter alone changes the layout, with no message pump. The broadband panel grows
    // upwards to y = 15 to make room for a second row of knobs, and the switch moves up with it.
    setPlain (processor->params.expertMode, 1.0f);
    EXPECT_EQ (panel.broadbandPanel.getBounds(), juce::Rectangle<int> (245, 15, 245, 135));
    EXPECT_EQ (panel.broadbandPanel.speedKnob.getBounds(), juce::Rectangle<int> (5, 89, 112, 42));
    EXPECT_EQ (panel.broadbandPanel.thresholdKnob.getBounds(), juce::Rectangle<int> (127, 89, 112, 42));
    EXPECT_EQ (panel.normalExpertSwitch.getBounds(), juce::Rectangle<int> (324, 0, 87, 15));
    EXPECT_TRUE (panel.broadbandPanel.speedKnob.isVisible());

    auto& params = processor->params;
    auto bandsAt = [&] (float v)
    {
        for (auto* b : { &params.low, &params.mid, &params.high })
            setPlain (b->sensitivity, v);
    };
    auto expectBands = [&] (float v, const char* what)
    {
        for (auto* b : { &params.low, &params.mid, &params.high })
            EXPECT_FLOAT_EQ (b->sensitivity.get(), v) << what;
    };
    auto& knob = panel.broadbandPanel.amountKnob;
    // Taken after the change to expert mode, because the knob may have another size in each
    // layout.
    const auto centre = knob.getLocalBounds().getCentre().toFloat();

    // Every change the user makes on the broadband Amount knob reaches the three bands.
    struct UserChange { const char* what; std::function<void()> make; };
    // These act on the knob as the user would and do not set the parameter, since the copy must
    // depend on who makes the change.
    const UserChange changes[] = {
        { "drag", [&] {
             knob.mouseDown (mouseAt (knob, centre, centre));
             knob.mouseDrag (mouseAt (knob, centre.translated (0, -30), centre, true));
             knob.mouseUp (mouseAt (knob, centre.translated (0, -30), centre, true));
         } },
        { "mouse wheel", [&] {
             juce::MouseWheelDetails wheel { 0.0f, 0.5f, false, false, false };
             knob.mouseWheelMove (mouseAt (knob, centre, centre), wheel);
         } },
        { "double-click reset", [&] { knob.mouseDoubleClick (mouseAt (knob, centre, centre)); } },
        { "typed value", [&] {
             // The slider's value box is a Label child, and so is the caption, which is skipped.
             // The synchronous notification commits the text at once.
             for (auto* child : knob.getChildren())
                 if (auto* box = dynamic_cast<juce::Label*> (child); box != nullptr && box != &knob.getCaption())
                     box->setText ("150", juce::sendNotificationSync);
         } },
    };
    for (const auto& c : changes)
    {
        // The start values differ, so a failure can be read from the result: 60 means the knob did
        // not move, 40 in a band means the copy did not happen. Setting them here goes through the
        // host path and copies nothing.
        setPlain (params.sensitivity, 60.0f);
        bandsAt (40.0f);
        c.make();
        EXPECT_NE (params.sensitivity.get(), 60.0f) << c.what << ": the knob did not move";
        expectBands (params.sensitivity.get(), c.what);
    }

    // A band knob changes its own band only.
    bandsAt (40.0f);
    auto& lowKnob = panel.spectralFocusPanel.low.amountKnob;
    // A double click returns the knob to its default, 100; the mid band must keep its 40.
    lowKnob.mouseDoubleClick (mouseAt (lowKnob, centre, centre));
    EXPECT_FLOAT_EQ (params.low.sensitivity.get(), 100.0f);
    EXPECT_FLOAT_EQ (params.mid.sensitivity.get(), 40.0f);

    // Host automation and a restored state move the broadband knobs but copy nothing.
    bandsAt (40.0f);
    setPlain (params.sensitivity, 150.0f);
    EXPECT_EQ (knob.getValue(), 150.0);
    expectBands (40.0f, "automation");
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    // Moves the knob away from the saved 150, so the restore has a visible effect. If restoring
    // counted as a user change, the bands would read 150 and not 40.
    setPlain (params.sensitivity, 20.0f);
    processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (knob.getValue(), 150.0);
    expectBands (40.0f, "restore");

    // Spectral Focus shows the three band sets instead.
    setPlain (params.spectralMode, 1.0f);
    EXPECT_FALSE (panel.broadbandPanel.isVisible());
    EXPECT_TRUE (panel.spectralFocusPanel.isVisible());
    // The component ID is the parameter's ID, which is what the host lookup by control relies on.
    EXPECT_EQ (panel.spectralFocusPanel.mid.amountKnob.getComponentID(), "sensitivity_mid");
}

TEST_F (CasmirelEditorTest, AnalyzeShowsTheLearningPanelAndCancelRestoresAndHidesIt)
{
    // Without an analysis network the run would fail at once and there would be nothing to cancel.
    ASSERT_TRUE (processor->loadAnalysisNetwork (test::constantCutNetwork (1.0f)));
    setPlain (processor->params.staticMode, 1.0f);
    std::vector<float> before (309, 0.2f);
    processor->setStaticCurve (before.data());
    auto editor = std::make_unique<Editor> (*processor);
    editor->setVisible (true);
    // Unlocked first, so the check below shows that starting a run locks the display again.
    editor->staticControls.modifyButton.button.setToggleState (true, juce::dontSendNotification);
    editor->staticControls.onModifyClicked();
    ASSERT_FALSE (editor->staticDisplay.locked);

    // triggerClick only posts the click; nothing happens until messages are pumped, hence the
    // waits after it.
    editor->staticControls.analyzeButton.button.triggerClick();
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return editor->learnPanel.isVisible(); }, 2000));
    EXPECT_TRUE (editor->staticDisplay.locked);
    EXPECT_FALSE (editor->staticControls.analyzeButton.button.isEnabled());
    EXPECT_FALSE (editor->staticControls.modifyButton.button.isEnabled());
    // No audio is processed in this test, so the run has nothing to learn from and is still
    // listening when it is cancelled.
    EXPECT_TRUE (quenvald::test::pumpUntil ([&] { return editor->learnPanel.statusLabel.getText().startsWith ("Listening"); }, 2000));

    editor->learnPanel.cancelButton.triggerClick();
    EXPECT_TRUE (quenvald::test::pumpUntil ([&] { return ! editor->learnPanel.isVisible(); }, 2000));
    // The panel and the buttons are waited for separately, as they need not change in the same
    // message.
    EXPECT_TRUE (quenvald::test::pumpUntil ([&] { return editor->staticControls.analyzeButton.button.isEnabled(); }, 2000));
    EXPECT_TRUE (editor->staticControls.modifyButton.button.isEnabled());
    EXPECT_EQ (curve(), before);
    EXPECT_EQ (processor->getLearning().getPhase(), AnalyzeThread::Phase::cancelled);
}

// A run that cannot learn (no analysis network) says so on the panel and leaves it up, with
// "Close" in place of "Cancel", until the user closes it; the curve is unchanged.
TEST_F (CasmirelEditorTest, AFailedLearningRunShowsWhyUntilClosed)
{
    // Removes the network, so the run fails as soon as it starts.
    processor->analysisEstimator.install (nullptr);
    setPlain (processor->params.staticMode, 1.0f);
    std::vector<float> before (309, 0.3f);
    processor->setStaticCurve (before.data());
    auto editor = std::make_unique<Editor> (*processor);
    editor->setVisible (true);

    editor->staticControls.analyzeButton.button.triggerClick();
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return editor->learnPanel.statusLabel.getText().contains ("No analysis network"); }, 2000));
    // A panel that closed itself a moment after the failure would pass an immediate check, so 300
    // ms go by first.
    quenvald::test::pump (300);
    EXPECT_TRUE (editor->learnPanel.isVisible());
    EXPECT_TRUE (editor->learnPanel.statusLabel.isVisible());
    EXPECT_FALSE (editor->learnPanel.progressBar.isVisible());
    EXPECT_EQ (editor->learnPanel.cancelButton.getButtonText(), "Close");
    // Only a running analysis blocks the button: the user can start another run while the message
    // is still up.
    EXPECT_TRUE (editor->staticControls.analyzeButton.button.isEnabled());
    EXPECT_EQ (curve(), before);

    editor->learnPanel.cancelButton.triggerClick();
    EXPECT_TRUE (quenvald::test::pumpUntil ([&] { return ! editor->learnPanel.isVisible(); }, 2000));
    // Closing the panel only hides it; the run keeps its failed phase and does not turn into a
    // cancelled one.
    EXPECT_EQ (processor->getLearning().getPhase(), AnalyzeThread::Phase::failed);
}
