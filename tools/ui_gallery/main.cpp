// Renders each component of the user-interface kit into <outdir>/<Component>.png.
#include <qv_ui/AboutWindow.h>
#include <qv_ui/ColourMaps.h>
#include <qv_ui/GainVisualizerComponent.h>
#include <qv_ui/LevelMeterComponent.h>
#include <qv_ui/LiveSpectrogramComponent.h>
#include <qv_ui/LiveWaveformComponent.h>
#include <qv_ui/PermanentTooltipWindow.h>
#include <qv_ui/QuenvaldKnob.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/Resources.h>
#include <qv_ui/SettingsWindow.h>
#include <qv_ui/SignalViewComponent.h>
#include <qv_ui/SlideComponentWrapper.h>
#include <qv_ui/testing/DemoProcessor.h>
#include <qv_ui/testing/HeadlessDisplay.h>

#include <cmath>
#include <iostream>

using namespace quenvald::ui;

namespace
{
// Set once in main before the first save; save resolves its file names against it.
juce::File outDir;
// Counts the pictures that could not be written. save goes on after a failure, and main turns a
// count above zero into exit status 1.
int failures = 0;

// The default scale doubles the pixels, so a 320 x 130 panel becomes a 640 x 260 picture. Only the
// component's own bounds are drawn, so a child can be saved apart from its panel.
void save (juce::Component& c, const juce::String& name, float scale = 2.0f)
{
    auto image = c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    auto file = outDir.getChildFile (name + ".png");
    // The stream would otherwise append to a picture left by an earlier run.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        ++failures;
        return;
    }
    std::cout << file.getFullPathName() << " (" << image.getWidth() << "x" << image.getHeight() << ")\n";
}

/** A black panel that lays its children out in a row with captions. */
class Panel : public juce::Component
{
public:
    // JUCE paints a parent before its children, so a child that overlaps a caption covers it.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff0f0f0f));
        g.setColour (juce::Colours::grey);
        g.setFont (11.0f);
        for (auto& c : captions)
            g.drawText (c.text, c.area, juce::Justification::centredTop, true);
    }

    // The panel only refers to the component and does not own it. The blocks in main declare their
    // widgets after the panel, so these are destroyed first and detach themselves from it.
    void add (juce::Component& c, juce::Rectangle<int> bounds, const juce::String& caption = {})
    {
        addAndMakeVisible (c);
        c.setBounds (bounds);
        // The caption is a 14 pixel strip 2 pixels below the component, 20 pixels wider on either
        // side. Bounds of { 10, 10, 60, 60 } give a strip at x = -10, y = 72, 100 wide.
        if (caption.isNotEmpty())
            captions.push_back ({ caption, bounds.withY (bounds.getBottom() + 2).withHeight (14).expanded (20, 0) });
    }

private:
    struct Caption
    {
        juce::String text;
        juce::Rectangle<int> area;
    };
    std::vector<Caption> captions;
};

// Synthetic speech-like level: bursts with a slow envelope.
float demoSample (int n, bool processed)
{
    const auto t = (double) n / 48000.0;
    // The product of the sines is negative part of the time; clamping it to zero makes the pauses
    // and keeps pow with a fractional exponent from returning NaN.
    const auto env = std::pow (std::max (0.0, std::sin (t * 2.1) * std::sin (t * 5.3)), 1.5);
    // Only the quiet 90 Hz layer is scaled, from an amplitude of 0.05 to 0.0125, so input and
    // output differ mainly in the pauses between bursts.
    const auto tail = processed ? 0.25 : 1.0;
    const auto s = std::sin (t * 2 * juce::MathConstants<double>::pi * 180.0) * env
                   + tail * 0.05 * std::sin (t * 2 * juce::MathConstants<double>::pi * 90.0) * std::abs (std::sin (t * 0.7));
    // The sum in s stays within 1.05, so the result stays within 0.63.
    return (float) (0.6 * s);
}

/** The texts the gallery's windows show: those of the reverb remover's extended edition, so
    the pictures show the kit as a product configures it. */
KitConfig galleryConfig()
{
    KitConfig config;
    config.product.identifier = "Gallery";
    config.product.displayName = "Brisquel Pro";
    config.product.version = "1.0.5";
    config.product.mailSubject = "Brisquel Pro  Version:";
    config.product.algorithmCaption = "Brisquel Pro Algorithm";
    return config;
}

// The view must already have this ring as its frame source. Each frame is pushed and then drawn at
// once, so the ring need not hold a whole picture's worth of frames.
void fillSpectrogram (LiveSpectrogramComponent& view, SpectralFrameRing& ring)
{
    // pushFrame gets only a pointer, so this length has to match the frame size of 1025 given to
    // the ring.
    std::vector<float> frame (1025);
    for (int col = 0; col < LiveSpectrogramComponent::imageWidth; ++col)
    {
        const auto env = std::pow (std::max (0.0, std::sin (col * 0.09) * std::sin (col * 0.031 + 0.5)), 0.7);
        for (int k = 0; k < 1025; ++k)
        {
            // Integer division steps the harmonic spacing from 6 to 9 bins, changing every 10
            // columns. Column 25 gives 8, so bins 0, 8, 16 and so on are at full strength and the
            // others at 0.15.
            const auto f0 = 6 + (col % 40) / 10;
            const auto harmonic = (k % f0) == 0 ? 1.0 : 0.15;
            // The level falls off towards higher bins. The 0.05 keeps a faint pattern between
            // bursts and the 1e-6 keeps every bin above zero.
            frame[(size_t) k] = (float) (std::exp (-5.0 - k / 180.0) * harmonic * (0.05 + env) + 1e-6);
        }
        ring.pushFrame (frame.data());
        view.drawNextColumn();
    }
}
} // namespace

int main (int argc, char** argv)
{
    // Status 2 marks a missing argument, apart from 1 for failed pictures.
    if (argc < 2)
    {
        std::cerr << "usage: qv_ui_gallery <output folder>\n";
        return 2;
    }

    // Runs before JUCE starts. The theme and the processor are created after the initialiser, so
    // they are destroyed before the GUI shuts down.
    support::prepareHeadlessDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    outDir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    outDir.createDirectory();

    QuenvaldLookandFeel theme;
    theme.installAsDefault();
    support::DemoProcessor processor;

    { // Theme: toggle buttons, combo box, text
        Panel p;
        p.setSize (320, 130);
        juce::ToggleButton t1 ("Brisquel Pro Algorithm"), t2 ("Spectral Focus Mode");
        t1.setToggleState (true, juce::dontSendNotification);
        juce::ComboBox combo;
        // Item ids count up from 1, so id 2 selects "studio".
        combo.addItemList ({ "default", "studio", "hall" }, 1);
        combo.setSelectedId (2, juce::dontSendNotification);
        juce::Label text ({}, "Montserrat, embedded");
        p.add (t1, { 10, 10, 220, 24 });
        p.add (t2, { 10, 40, 220, 20 });
        p.add (combo, { 10, 70, 100, 24 }, "ComboBox");
        p.add (text, { 130, 70, 180, 24 });
        save (p, "QuenvaldLookandFeel");
    }

    { // Knobs
        Panel p;
        p.setSize (360, 110);
        QuenvaldKnob a, b, c;
        // The range is set before the values, which then show its start, middle and end.
        for (auto* k : { &a, &b, &c })
            k->setRange (0.0, 100.0, 0.1);
        a.setValue (0.0);
        b.setValue (50.0);
        c.setValue (100.0);
        a.setLabelText ("Sensitivity");
        b.setLabelText ("Reduction");
        p.add (a, { 10, 25, 100, 65 });
        p.add (b, { 120, 25, 100, 65 });
        a.setCompact (false);
        b.setCompact (false);
        c.setCompact (true);
        p.add (c, { 240, 25, 100, 65 }, "compact");
        save (p, "QuenvaldKnob");
    }

    { // Toggles and small widgets
        Panel p;
        p.setSize (460, 120);
        juce::ToggleButton off, on;
        SwitchButtonLF switchLf;
        off.setLookAndFeel (&switchLf);
        on.setLookAndFeel (&switchLf);
        on.setToggleState (true, juce::dontSendNotification);
        p.add (off, { 10, 10, 60, 60 }, "off");
        p.add (on, { 80, 10, 60, 60 }, "on");

        ToggleTextButton waveform, spectrogram;
        waveform.setText ("Waveform");
        spectrogram.setText ("Spectrogram");
        spectrogram.setToggleState (true, juce::dontSendNotification);
        p.add (waveform, { 160, 10, 70, 14 });
        p.add (spectrogram, { 160, 30, 80, 14 });

        ToggleDrawableButton drawable;
        // The button gets raw pointers; cyan and red hold the drawables until the end of the
        // block, past the save.
        auto cyan = getResourceDrawable ("power_cyan_svg");
        auto red = getResourceDrawable ("power_red_svg");
        drawable.setImages (cyan.get(), red.get());
        p.add (drawable, { 260, 10, 40, 30 }, "ToggleDrawable");

        juce::ToggleButton scale;
        ScaleButtonLF scaleLf;
        scale.setLookAndFeel (&scaleLf);
        p.add (scale, { 330, 10, 100, 25 }, "ScaleButtonLF");

        CloseButton close ("CloseRoomWindow", ThemeColours::foreground, ThemeColours::foreground.darker (0.7f),
                           ThemeColours::foreground.darker (0.5f));
        p.add (close, { 160, 60, 12, 12 });

        RectangleComponent veil;
        // The colour is ARGB with an alpha of 0x80, so the veil is about half transparent.
        veil.colour = juce::Colour (0x800a0a0a);
        p.add (veil, { 260, 60, 80, 30 }, "RectangleComponent");
        save (p, "ToggleButtons");

        // The look-and-feel objects are declared after the buttons and so destroyed before them.
        // Clearing the pointers first keeps the buttons from referring to destroyed objects.
        off.setLookAndFeel (nullptr);
        on.setLookAndFeel (nullptr);
        scale.setLookAndFeel (nullptr);
    }

    { // Tooltip window, painted on its own
        PermanentTooltipWindow tip;
        tip.setSize (60, 20);
        tip.displayTip ({ 100, 100 }, "1.2kHz");
        save (tip, "PermanentTooltipWindow");
        tip.hideTip();
    }

    { // Title, About window and overlay
        Panel p;
        p.setSize (350, 260);
        TitleComponent title;
        title.setText ("Brisquel Pro", juce::dontSendNotification);
        p.add (title, { 10, 5, 220, 30 });

        OverlayComponent overlay;
        // Added after the title and over the whole panel, so it lies in front of it.
        p.add (overlay, p.getLocalBounds());
        overlay.toggleAboutWindow (p, { 75, 50, 200, 160 }, "1.0.5", galleryConfig());
        save (p, "AboutWindow");
        // The picture must be taken between the toggle and this call, while the window is open.
        overlay.closeAboutWindow();

        // A bare component paints no background, so this title is pictured without the panel's
        // black.
        juce::Component solo;
        solo.setSize (120, 40);
        TitleComponent t2;
        t2.setText ("Brisquel", juce::dontSendNotification);
        solo.addAndMakeVisible (t2);
        t2.setBounds (0, 0, 120, 40);
        save (solo, "TitleComponent");
    }

    { // Colour maps as strips
        struct Strips : juce::Component
        {
            ColourMaps maps;
            void paint (juce::Graphics& g) override
            {
                const ColourTable* tables[] = { &maps.inferno, &maps.magma, &maps.jet, &maps.ramp };
                const char* names[] = { "inferno", "magma", "jet", "ramp" };
                for (int t = 0; t < 4; ++t)
                {
                    const auto& table = *tables[t];
                    for (int x = 0; x < 256; ++x)
                    {
                        // Multiplying before dividing spreads a table of any size over 256 columns
                        // and keeps the index below its size: with 1024 entries, x = 255 reads
                        // entry 1020.
                        g.setColour (table.toColour (x * table.size / 256));
                        g.fillRect (60 + x, 5 + t * 22, 1, 18);
                    }
                    g.setColour (juce::Colours::white);
                    g.setFont (11.0f);
                    g.drawText (names[t], 2, 5 + t * 22, 56, 18, juce::Justification::centredLeft);
                }
            }
        } strips;
        strips.setSize (320, 95);
        save (strips, "ColourMaps");
    }

    // Declared outside the blocks because both the spectrogram and the signal view read it, and it
    // must outlive them.
    SpectralFrameRing outputHistory (150, 1025);
    { // Spectrogram
        LiveSpectrogramComponent view;
        view.setSize (456, 126);
        view.setFrameSource (&outputHistory);
        fillSpectrogram (view, outputHistory);
        save (view, "LiveSpectrogramComponent");
    }

    { // Waveform
        LiveWaveformComponent view;
        view.setSize (456, 126);
        view.latencyPoints = 9;
        // 512 * 700 is 358400 samples, about 7.5 s at 48 kHz.
        for (int n = 0; n < 512 * 700; ++n)
        {
            view.pushInputSample (demoSample (n, false));
            // The output is the same signal 6144 samples (128 ms) later. The first calls pass
            // negative n, which demoSample accepts.
            view.pushOutputSample (demoSample (n - 6144, true));
        }
        view.zoom = 1.6f;
        save (view, "LiveWaveformComponent");
    }

    { // Signal view, both states
        SignalViewComponent view;
        view.setSize (460, 130);
        view.spectrogram.setFrameSource (&outputHistory);
        // This view is new, so the frames are pushed again with one draw for each, as for the view
        // above.
        fillSpectrogram (view.spectrogram, outputHistory);
        save (view, "SignalViewComponent");
        for (int n = 0; n < 512 * 700; ++n)
        {
            view.waveform.pushInputSample (demoSample (n, false));
            view.waveform.pushOutputSample (demoSample (n - 6144, true));
        }
        view.waveform.latencyPoints = 9;
        // Switches pages only after the first save, so that picture keeps the view's initial
        // state.
        view.showWaveform();
        save (view, "SignalViewComponent_waveform");
    }

    // A ring of its own, so the gain curves never read the spectrogram's frames.
    SpectralFrameRing estimateHistory (150, 1025, -20.0f);
    auto pushEstimate = [&] (double phase)
    {
        std::vector<float> frame (1025);
        for (int k = 0; k < 1025; ++k)
        {
            // The clamp puts a floor of exp(-13) under the frame. At k = 0 and phase 0, e is 1.6
            // and the value exp(-11.4), about 1.1e-5; from k = 870 on the slope outweighs the sine
            // and only the floor remains.
            const auto e = std::max (0.0, 1.6 + 1.3 * std::sin (k * 0.035 + phase) - k / 300.0);
            frame[(size_t) k] = (float) std::exp (e - 13.0);
        }
        estimateHistory.pushFrame (frame.data());
    };

    GainVisualizerLinks gainLinks;
    gainLinks.lowMidFrequency = processor.parameters.getParameter ("low_mid_freq");
    gainLinks.midHighFrequency = processor.parameters.getParameter ("mid_high_freq");
    gainLinks.expertMode = processor.parameters.getParameter ("expert_mode");
    // The solo callbacks hold the processor by reference, which works because it is declared
    // earlier and outlives the views.
    gainLinks.getBandSolo = [&] { return processor.getBandSolo(); };
    gainLinks.setBandSolo = [&] (bool l, bool m, bool h) { processor.setBandSolo (l, m, h); };
    gainLinks.getEngineSampleRate = [] { return 48000.0f; };

    { // Gain visualiser: broadband, then expert mode with a soloed band
        GainVisualizerComponent view (gainLinks);
        view.setSize (456, 106);
        view.setFrameHistory (estimateHistory);
        view.shownBinCount = 394;
        view.inverted = true;
        // Each round pushes two frames before one update. The phases 0, 0.2, 0.4, 0.6 and so on
        // advance evenly across rounds, so the estimate moves smoothly over 24 frames.
        for (int i = 0; i < 12; ++i)
        {
            pushEstimate (i * 0.4);
            pushEstimate (i * 0.4 + 0.2);
            view.updateCurves();
        }
        save (view, "GainVisualizerComponent");

        processor.setExpertMode (true);
        processor.setBandSolo (false, true, false);
        // The mode and the solo were changed on the processor, so the view is updated once more
        // before its second picture.
        view.updateCurves();
        save (view, "GainVisualizerComponent_expert");
        // The processor is shared with the later blocks, so the solo and expert mode are put back.
        processor.setBandSolo (false, false, false);
        processor.setExpertMode (false);

        SlideComponentWrapper slide;
        slide.setSize (460, 110);
        // The wrapper gets a pointer to the existing view; being declared later, it is destroyed
        // first.
        slide.addPage (&view);
        slide.showPage (0);
        save (slide, "SlideComponentWrapper");
    }

    { // Level meter and make-up panel
        Panel p;
        p.setSize (160, 250);
        LevelMeterComponent meter;
        // A constant linear level of 1.0 is 0 dB, as the caption says.
        meter.levelProvider = [] { return 1.0f; };
        // main runs no message loop, so the timer steps are made by hand before the picture is
        // taken.
        for (int i = 0; i < 40; ++i)
            meter.timerCallback();
        p.add (meter, { 10, 20, 10, 205 }, "0 dB");

        MakeUpGainLinks links;
        links.makeUpGain = processor.parameters.getParameter ("makeup_gain");
        links.getInputLevel = [] { return 0.8f; };
        links.getOutputLevel = [] { return 0.3f; };
        MakeUpGainComponent panel (links);
        p.add (panel, { 60, 0, 65, 245 });
        for (int i = 0; i < 40; ++i)
        {
            panel.inMeter.timerCallback();
            panel.outMeter.timerCallback();
        }
        panel.makeUpSlider.setValue (3.5);
        // The meter and the make-up panel are saved alone first, then together in their parent,
        // all from the same state.
        save (meter, "LevelMeterComponent");
        save (panel, "MakeUpGainComponent");
        save (p, "LevelMeterPanel");
    }

    { // Settings window and room-size box
        Panel p;
        p.setSize (300, 200);
        // Chosen before the window is built, since its constructor receives the processor.
        processor.selectedAlgorithm = 4;
        auto* window = new SettingsWindow (processor, 2, [] (int) {}, galleryConfig());
        p.add (*window, { 0, 0, 300, 200 });
        save (p, "SettingsWindow");
        // The panel does not own the window, so it is deleted by hand; its destructor removes it
        // from the panel.
        delete window;

        processor.selectedAlgorithm = 2;
        Panel q;
        q.setSize (300, 200);
        auto* manual = new SettingsWindow (processor, 1, [] (int) {}, galleryConfig());
        q.add (*manual, { 0, 0, 300, 200 });
        save (q, "SettingsWindow_manual");
        delete manual;

        Panel r;
        r.setSize (220, 60);
        SelectorComponent selector (processor);
        selector.setManual (true);
        r.add (selector, { 5, 5, 210, 50 });
        save (r, "SelectorComponent");
        // Puts the selection back to 0 after the settings pictures.
        processor.selectedAlgorithm = 0;
    }

    { // Embedded pictures
        Panel p;
        p.setSize (420, 110);
        // Owns the image components, which the panel only refers to, and so has to live until the
        // save.
        std::vector<std::unique_ptr<juce::ImageComponent>> images;
        int x = 5;
        for (auto name : { "power_off_png", "power_off_hover_png", "power_on_png", "power_on_hover_png", "arrow_left_png",
                           "arrow_right_png", "gear_white_png", "gear_quenvald_png", "logo_png" })
        {
            auto ic = std::make_unique<juce::ImageComponent>();
            ic->setImage (getResourceImage (name));
            p.add (*ic, { x, 10, 40, 40 });
            // Nine pictures 40 wide at steps of 45 run from x = 5 to 405, inside the panel's 420.
            // A longer list needs a wider panel.
            x += 45;
            // Moving the pointer leaves the component at its address, so the panel's reference
            // stays valid.
            images.push_back (std::move (ic));
        }
        save (p, "Pictures");
    }

    // Drops the default look and feel while theme still exists, so that JUCE holds no pointer to
    // it once main's locals are destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return failures == 0 ? 0 : 1;
}
