/*
 * Builds the plugin window and keeps it in step with the processor. The visible parts sit in a
 * content component laid out at a fixed base size, while the editor applies the chosen scale and
 * stores it through a settings file. A timer follows the channel count, a status line reports
 * networks that failed to load, and mouse presses and focus changes open or close the About
 * window.
 */
#include "tarnavel/PluginEditor.h"
#include "tarnavel/Parameters.h"
#include "tarnavel/PluginProcessor.h"

#include "tarnavel_resources.h"

#include <qv_ui/SettingsFile.h>

namespace tarnavel
{
using namespace quenvald::ui;

TamskVstAudioProcessorEditor::Content::Content (TamskVstAudioProcessorEditor& owner) : editor (owner)
{
    // Presses on the ground (the logo and title area) reach the editor.
    setInterceptsMouseClicks (false, true);
}

void TamskVstAudioProcessorEditor::Content::paint (juce::Graphics& g)
{
    // A radial gradient: lightest 50 units above the centre and darkest at the distance of the top
    // left corner.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff282828), (float) baseWidth * 0.5f,
                                             (float) baseHeight * 0.5f - 50.0f, juce::Colour (0xff090909), 0.0f, 0.0f,
                                             true));
    g.fillRect (g.getClipBounds());

    if (editor.logoImage.isValid())
    {
        // Reduced once to the pixels it covers at the current scale, so it stays sharp at 2x
        // (createDesktopScaledImage adds the display's density to the editor's own scale).
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor() / getDesktopDisplayScale();
        // Rounded up so the reduced logo is not smaller than the area it covers: a scale of 1.25
        // gives 62.5, so 63 pixels.
        const auto pixels = (int) std::ceil (50.0 * scale);
        const auto logo = createDesktopScaledImage (editor.logoImage, pixels, pixels);
        g.drawImageWithin (logo, 10, 10, 50, 50, juce::RectanglePlacement::centred);
    }
}

namespace
{
// The stages whose network did not build (each error line is "<model file>: <reason>"): a
// stage without its network leaves the sound as it is; one whose new network did not build
// keeps the one it ran.
quenvald::ui::NetworkStatusLine::Status describeLoadError (const juce::String& error, bool denoiseRuns, bool eqRuns)
{
    // Trimming first keeps a trailing line break from adding an empty line, which the loop would
    // report as a failed equaliser.
    const auto lines = juce::StringArray::fromLines (error.trim());

    if (error.trim().isEmpty())
        return {};

    juce::StringArray parts;
    for (const auto& l : lines)
    {
        // A line that does not start with "denoise" is counted as the equaliser's.
        const bool denoise = l.startsWith ("denoise");
        const auto stage = denoise ? juce::String ("Noise Reduction") : juce::String ("Automatic EQ");
        const bool runs = denoise ? denoiseRuns : eqRuns;
        parts.add (stage + (runs ? " network not loaded: the previous network runs" : " network not loaded: that stage leaves the sound as it is"));
    }
    // The short messages are joined into one line, and the full error text goes along as the
    // second field.
    return { parts.joinIntoString ("; "), error.trim() };
}
} // namespace

//==============================================================================================
TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      kitConfig (makeKitConfig()),
      content (*this),
      controlComponent (p.parameters),
      networkStatus ([&p] {
          // Asking the master engine is enough, because installNetworks gives all three engines
          // the same pair. The lambda holds p by reference and reads the state afresh whenever it
          // is called.
          return describeLoadError (p.getLoadError(), p.masterEngine.denoiseModel.getNetwork() != nullptr,
                                    p.masterEngine.eqModel.getNetwork() != nullptr);
      })
{
    // The About window's focus rule recognises the product's own window by this name.
    setName (kit::identifier);
    setLookAndFeel (&editorLookAndFeel);
    editorLookAndFeel.installAsDefault();

    addAndMakeVisible (content);
    setSize (baseWidth, baseHeight);

    title.setText (kit::displayName, juce::dontSendNotification);
    title.setFont (boldFont (23.0f));
    content.addAndMakeVisible (title);
    content.addAndMakeVisible (bypassButton);
    content.addAndMakeVisible (bypassLabel);
    // Added without being made visible, unlike its siblings.
    content.addChildComponent (networkStatus);
    networkStatus.refresh();

    {
        auto off = juce::Drawable::createFromImageData (BinaryData::bypass_off_svg, (size_t) BinaryData::bypass_off_svgSize);
        auto on = juce::Drawable::createFromImageData (BinaryData::bypass_on_svg, (size_t) BinaryData::bypass_on_svgSize);
        bypassButton.setImages (off.get(), on.get());
    }

    bypassLabel.setText ("Bypass", juce::dontSendNotification);
    bypassLabel.setFont (regularFont (12.0f));
    bypassLabel.setJustificationType (juce::Justification::centred);

    // scaleButton keeps a plain pointer to scaleButtonLF, so the destructor clears it again.
    scaleButton.setLookAndFeel (&scaleButtonLF);
    scaleButton.onClick = [this] { onScaleButtonClicked(); };

    logoImage = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);

    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (p.parameters, ids::bypass,
                                                                                                 bypassButton);

    content.addAndMakeVisible (controlComponent);
    content.addAndMakeVisible (scaleButton);

    // The settings file has to be set up before the stored scale is read. A parsed value of 0
    // leaves the scale as it is.
    initialiseSettingsFile();
    if (const auto stored = parseUiScaling (loadUiScaling()); stored != 0)
        setUiScale ((float) stored);

    // Added last, so the overlay lies above the other children of content.
    content.addAndMakeVisible (overlay);
    overlay.setVisible (false);

    // Set once here so the switch starts out right; timerCallback then follows later changes.
    controlComponent.linkSwitch.setVisible (audioProcessor.channelMode.load (std::memory_order_relaxed) == 2);
    resized();
    startTimer (linkPollIntervalMs);
}

TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    // The timer stops first, so no callback runs during the teardown. The look-and-feel pointers
    // and the attachment are released while the objects they refer to still exist.
    stopTimer();
    scaleButton.setLookAndFeel (nullptr);
    bypassAttachment.reset();
    overlay.closeAboutWindow();
    editorLookAndFeel.releaseDefault();
    setLookAndFeel (nullptr);
}

//==============================================================================================
void TamskVstAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The content covers the editor; this only shows while a host resizes the window.
    g.fillAll (juce::Colour (0xff090909));
}

void TamskVstAudioProcessorEditor::resized()
{
    // All bounds are in unscaled base units inside content, so a change of scale does not alter
    // these numbers.
    content.setBounds (0, 0, baseWidth, baseHeight);

    title.setBounds (55, 37, 180, 22);
    networkStatus.setBounds (120, 1, baseWidth - 190, 12);
    bypassLabel.setBounds (baseWidth - 59, 20, 58, 14);
    bypassButton.setBounds (baseWidth - 41, 36, 24, 24);
    controlComponent.setBounds (15, 71, baseWidth - 30, baseHeight - 81);
    overlay.setBounds (0, 0, baseWidth, baseHeight);
    scaleButton.setBounds (2, 0, 100, 13);
}

// channelMode is written by processBlock, possibly on the audio thread, so the editor polls it
// instead of being called from there. Relaxed order is enough, as no other data depends on the
// value read.
void TamskVstAudioProcessorEditor::timerCallback()
{
    const bool stereo = audioProcessor.channelMode.load (std::memory_order_relaxed) == 2;
    if (controlComponent.linkSwitch.isVisible() != stereo)
        controlComponent.linkSwitch.setVisible (stereo);
}

//==============================================================================================
void TamskVstAudioProcessorEditor::setUiScale (float scale)
{
    // uiScale changes only when applyEditorScale reports success, so a refused scale leaves the
    // old value.
    if (quenvald::ui::applyEditorScale (*this, content, scaleButton, settingsFile, baseWidth, baseHeight, scale))
        uiScale = scale;
}

void TamskVstAudioProcessorEditor::onScaleButtonClicked()
{
    setUiScale (scaleButton.getToggleState() ? 2.0f : 1.0f);
}

void TamskVstAudioProcessorEditor::initialiseSettingsFile()
{
    quenvald::ui::initialiseSettingsFile (settingsFile, kit::identifier);
}

juce::String TamskVstAudioProcessorEditor::loadUiScaling()
{
    return quenvald::ui::loadUiScaling (settingsFile);
}

void TamskVstAudioProcessorEditor::saveUiScaling (const juce::String& value)
{
    quenvald::ui::saveUiScaling (settingsFile, value);
}

//==============================================================================================
void TamskVstAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // The press arrives in the editor's coordinates, but the title area is tested in those of
    // content, which can differ once a scale is applied.
    const auto pos = content.getLocalPoint (this, e.position).roundToInt();

    if (isInTitleArea (pos))
        showAboutWindow();
    else
        overlay.closeAboutWindow();
}

void TamskVstAudioProcessorEditor::showAboutWindow()
{
    // The 200 by 160 window is centred in the base size. The call toggles, so a press on the title
    // can also close the window; the link font is set only when a window is returned.
    if (auto* window = overlay.toggleAboutWindow (content, { (baseWidth - 200) / 2, (baseHeight - 160) / 2, 200, 160 },
                                                  kit::version, kitConfig))
        useEmbeddedFaceForLinks (*window);
}

// Focus reaching the editor itself has left the About window, so it closes without the check used
// for child focus changes.
void TamskVstAudioProcessorEditor::focusGained (FocusChangeType)
{
    overlay.closeAboutWindow();
}

void TamskVstAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType)
{
    // A focus change inside the About window itself (its links) keeps it open.
    overlay.closeAboutWindowUnlessFocused();
}
} // namespace tarnavel
