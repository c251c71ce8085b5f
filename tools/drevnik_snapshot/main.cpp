// Renders Drevnik's editor into PNG files: the broadband layout with expert mode at 1x and 2x,
// the "Spectral Focus" layout with expert mode (with the spectrogram and with the waveform), the
// broadband layout without expert mode, and the settings window over the band layout without it.
// The processor runs a few seconds of voiced bursts over hum and hiss first, so the displays have
// something to show.
//
//   qv_drevnik_snapshot [output folder]
#include "drevnik/ModelFile.h"
#include "drevnik/PluginEditor.h"
#include "drevnik/PluginProcessor.h"
#include "tools/EditorSnapshot.h"

#include <cmath>

namespace juce
{
// The framework's own message-loop step (juce_gui_basics, Linux).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Voiced bursts (a 140 Hz harmonic series, 0.6 s on, 0.4 s off) over mains hum and hiss, the
// steady noise Drevnik removes; the editor's displays are advanced at their timer rate as it goes.
void runAudio (drevnik::TamskVstAudioProcessor& processor, drevnik::TamskVstAudioProcessorEditor& editor, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    const int samplesPerTick = (int) (rate * 0.045);
    const auto total = (juce::int64) (seconds * rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1234);
    int sinceTick = 0;

    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (double) (start + i) / rate;
            const double twoPi = juce::MathConstants<double>::twoPi;
            double x = 0.02 * std::sin (twoPi * 50.0 * t) + 0.01 * std::sin (twoPi * 150.0 * t)
                       + 0.004 * (random.nextFloat() * 2.0 - 1.0);

            const double phase = std::fmod (t, 1.0);
            if (phase < 0.6)
            {
                const double envelope = std::sin (juce::MathConstants<double>::pi * phase / 0.6);
                double voice = 0.0;
                for (int h = 1; h <= 24; ++h)
                    voice += std::sin (twoPi * 140.0 * h * t + h) / (double) h;
                x += 0.12 * envelope * voice;
            }

            buffer.setSample (0, i, (float) x);
            buffer.setSample (1, i, (float) x);
        }

        processor.processBlock (buffer, midi);
        sinceTick += blockSize;

        if (sinceTick >= samplesPerTick)
        {
            sinceTick -= samplesPerTick;
            editor.signalView.spectrogram.drawNextColumn();
            editor.gainVisualizer.timerCallback();
            editor.makeUpGain.inMeter.timerCallback();
            editor.makeUpGain.outMeter.timerCallback();
        }
    }
}

void setParameter (drevnik::TamskVstAudioProcessor& processor, const char* id, float plain)
{
    auto* p = processor.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String outputFolder = argc > 1 ? juce::String (argv[1]) : juce::String ("docs/drevnik");

    return quenvald::tools::runSnapshotSession ("drevnik-snapshot", outputFolder, [&] (quenvald::tools::SnapshotWriter& writer)
    {
        drevnik::TamskVstAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 480);
        processor.prepareToPlay (48000.0, 480);
        setParameter (processor, "expert_mode", 1.0f);
        for (auto* id : { "stat_max_red", "stat_max_red_low", "stat_max_red_mid", "stat_max_red_high" })
            setParameter (processor, id, 24.0f);
        setParameter (processor, "instat_max_red", 20.0f);

        auto editor = std::make_unique<drevnik::TamskVstAudioProcessorEditor> (processor);
        editor->setVisible (true);
        editor->controls.timerCallback();

        runAudio (processor, *editor, 9.0);
        writer.save (*editor, "editor_1x.png", 1.0f);

        editor->setUiScale (2.0f);
        writer.save (*editor, "editor_2x.png", 1.0f);
        editor->setUiScale (1.0f);

        setParameter (processor, "spectral_mode", 1.0f);
        editor->controls.timerCallback();
        runAudio (processor, *editor, 3.0);
        writer.save (*editor, "editor_bands_expert_1x.png", 1.0f);

        editor->signalView.showWaveform();
        writer.save (*editor, "editor_bands_waveform_1x.png", 1.0f);

        // The broadband layout without expert mode: only the impulse knobs.
        setParameter (processor, "spectral_mode", 0.0f);
        setParameter (processor, "expert_mode", 0.0f);
        editor->controls.timerCallback();
        editor->signalView.showSpectrogram();
        runAudio (processor, *editor, 2.0);
        writer.save (*editor, "editor_broadband_1x.png", 1.0f);

        setParameter (processor, "spectral_mode", 1.0f);
        editor->controls.timerCallback();
        editor->signalView.showWaveform();
        editor->showSettingsWindow();
        writer.save (*editor, "editor_settings_1x.png", 1.0f);

        // The models window over the whole settings content, listing a model on disk (the model
        // server is asked at a local port where nothing answers).
        {
            const auto settings = drevnik::modelfiles::modelManagerSettings();
            juce::PropertiesFile::Options options;
            options.millisecondsBeforeSaving = -1;
            juce::PropertiesFile file (settings.getSettingsFileLocation(), options);
            file.setValue ("model_server", "http://127.0.0.1:9");
            file.save();
            settings.getModelsFolder().createDirectory();
            juce::MemoryBlock placeholder (64, true);
            settings.getModelsFolder().getChildFile ("Studio Voice.qvnd2").replaceWithData (placeholder.getData(), placeholder.getSize());
        }
        if (auto* s = editor->getSettingsContent())
        {
            s->modelSelector.refreshModelList();
            s->modelSelector.toggleModelsWindow();
            if (auto* w = s->modelSelector.getModelsWindow())
            {
                // The reply (a refused connection) arrives through the message loop.
                const auto until = juce::Time::getMillisecondCounter() + 5000;
                while ((w->getManager().isFetchingRemoteList() || juce::Time::getMillisecondCounter() + 4700 < until)
                       && juce::Time::getMillisecondCounter() < until)
                    if (! juce::dispatchNextMessageOnSystemQueue (true))
                        juce::Thread::sleep (5);
            }
        }
        writer.save (*editor, "editor_models_window_1x.png", 1.0f);

        editor.reset();
    });
}
