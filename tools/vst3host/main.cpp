// qv_vst3host: load a VST3 bundle as a DAW would and inspect or drive it.
//
//   qv_vst3host <bundle.vst3> info
//   qv_vst3host <bundle.vst3> latency [--rate R] [--block B]
//   qv_vst3host <bundle.vst3> render in.wav out.wav [--block B] [--set INDEX=TEXT]... [--bypass]
//   qv_vst3host <bundle.vst3> snapshot out.png [--set INDEX=TEXT]... [--tone HZ] [--click X,Y]...
//
// Editor snapshots need a display; run under xvfb-run -a on a headless machine.

#include "AudioFiles.h"
#include "HostedPlugin.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

namespace
{

// Returning the exit code lets callers write `return usage()`. 2 marks a wrong command line, while
// the commands use 1 for a failed run, so scripts can tell the two apart.
int usage()
{
    std::cerr << "usage:\n"
                 "  qv_vst3host <bundle.vst3> info\n"
                 "  qv_vst3host <bundle.vst3> latency [--rate R] [--block B]\n"
                 "  qv_vst3host <bundle.vst3> render in.wav out.wav [--block B] [--set INDEX=TEXT]... [--bypass]\n"
                 "  qv_vst3host <bundle.vst3> snapshot out.png [--set INDEX=TEXT]... [--tone HZ] [--click X,Y]...\n";
    return 2;
}

// Looks for an exact match and takes the token after its first occurrence as it stands. With
// `--block 256` the result is "256"; when the option is absent or is the last token, `fallback` is
// returned, so `i + 1` never runs past the end.
juce::String optionValue (const juce::StringArray& args, const juce::String& name, const juce::String& fallback)
{
    const int i = args.indexOf (name);
    return (i >= 0 && i + 1 < args.size()) ? args[i + 1] : fallback;
}

// Every "--set INDEX=TEXT" of the command line, in order.
void applySettings (quenvald::host::HostedPlugin& host, const juce::StringArray& args)
{
    for (int i = 0; i < args.size(); ++i)
        if (args[i] == "--set" && i + 1 < args.size())
        {
            // Both cuts are made at the first "=", so the text may hold further ones: "3=a=b"
            // gives index 3 and text "a=b". The text goes to the plug-in's own parser, so it must
            // be written the way the plug-in displays values.
            const auto index = args[i + 1].upToFirstOccurrenceOf ("=", false, false).getIntValue();
            const auto text = args[i + 1].fromFirstOccurrenceOf ("=", false, false);
            if (! host.setParameterFromText (index, text))
                std::cerr << "no parameter " << index << "\n";
        }
}

int info (quenvald::host::HostedPlugin& host)
{
    auto& p = host.instance();
    const auto& d = host.description();
    std::cout << "name: " << d.name << "\nvendor: " << d.manufacturerName << "\nversion: " << d.version
              << "\ncategory: " << d.category << "\nid: " << d.createIdentifierString() << "\n";

    std::cout << "buses:\n";
    for (const auto& b : host.buses())
        std::cout << "  " << (b.isInput ? "in " : "out") << " " << b.index << " \"" << b.name << "\" "
                  << b.layout.getDescription() << (b.enabled ? "" : " (disabled)") << "\n";

    // All nine in/out pairs of these three sets are put to the plug-in. They are only queries; the
    // layout in use stays as it is.
    const juce::AudioChannelSet sets[] = { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(),
                                           juce::AudioChannelSet::create5point1() };
    std::cout << "layouts accepted:";
    for (const auto& in : sets)
        for (const auto& out : sets)
            if (host.supportsLayout (in, out))
                std::cout << " " << in.getSpeakerArrangementAsString() << "->" << out.getSpeakerArrangementAsString();
    std::cout << "\n";

    std::cout << "parameters (" << p.getParameters().size() << "):\n";
    for (const auto& info : host.parameters())
    {
        // The raw UTF-8 pointers, including the one into the temporary quoted name, stay valid
        // until the end of this call. Mixing printf with std::cout keeps the lines in order as
        // long as the streams stay synchronised with stdio, which is the default.
        std::printf ("  %2d id=%-11s %-24s default=%-10s range=[%s .. %s] steps=%d%s%s\n", info.index,
                     info.id.toRawUTF8(), ("\"" + info.name + "\"").toRawUTF8(), info.defaultText.toRawUTF8(),
                     info.minText.toRawUTF8(), info.maxText.toRawUTF8(), info.numSteps,
                     info.isBoolean ? " switch" : "", info.isHostBypass ? " host-bypass" : "");
    }

    // These lists come from the plug-in's VST3 interfaces, whereas the "programs" count printed
    // below comes from JUCE's hosting layer, so the two can differ. A name that could not be
    // queried is printed as "".
    const auto programs = host.programLists();
    for (const auto& list : programs.lists)
    {
        std::cout << "program list " << list.id << " \"" << list.name << "\""
                  << (list.id == programs.rootUnitListId ? " (root unit)" : "") << ":";
        for (const auto& name : list.programNames)
            std::cout << " \"" << name << "\"";
        std::cout << "\n";
    }

    std::cout << "programs: " << p.getNumPrograms() << "\ntail: " << p.getTailLengthSeconds() << " s\n"
              << "midi in/out: " << p.acceptsMidi() << "/" << p.producesMidi() << "\n"
              << "editor: " << (p.hasEditor() ? "yes" : "no") << "\n";
    return 0;
}

int latency (quenvald::host::HostedPlugin& host, const juce::StringArray& args)
{
    const double rate = optionValue (args, "--rate", "48000").getDoubleValue();
    const int block = optionValue (args, "--block", "512").getIntValue();
    // The reported latency can depend on rate and block size, so the plug-in is prepared before it
    // is asked.
    host.prepare (rate, block);
    const int reported = host.latency();
    // The search window is twice the reported latency but at least 16384 samples: a report of 100
    // searches 16384, one of 10000 searches 20000. A plug-in that reports too little, or zero, is
    // thus still measured. A delay of -1 means nothing came out within the window.
    const auto measured = host.measureImpulse (rate, block, std::max (2 * reported, 1 << 14));
    std::cout << "rate " << rate << " block " << block << ": reported " << reported << ", measured "
              << measured.delay << " (impulse peak " << measured.peak << ")"
              << (measured.delay == reported ? "" : "  MISMATCH") << "\n";
    return measured.delay == reported ? 0 : 1;
}

int render (quenvald::host::HostedPlugin& host, const juce::StringArray& args)
{
    // args[0] is the bundle and args[1] the command, so the two file names are args[2] and
    // args[3].
    if (args.size() < 4)
        return usage();

    quenvald::host::AudioFileData in;
    juce::String error;
    if (! quenvald::host::readAudioFile (juce::File::getCurrentWorkingDirectory().getChildFile (args[2]), in, &error))
    {
        std::cerr << error << "\n";
        return 1;
    }

    const auto stereo = in.audio.getNumChannels() > 1;
    const auto set = stereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    // The layout is set before prepare because setLayout releases a plug-in that is already
    // prepared. A refusal is not fatal.
    if (! host.setLayout (set, set))
        std::cerr << "the plug-in refused " << set.getDescription() << "; using its default layout\n";

    const int block = optionValue (args, "--block", "512").getIntValue();
    host.prepare (in.sampleRate, block);

    applySettings (host, args);
    // Called without `--bypass` too, which switches bypass off explicitly. Settings and bypass
    // come before the latency is read, as either may change it.
    host.setBypassed (args.contains ("--bypass"));

    // Append the latency in silence, then drop it, so out.wav lines up with in.wav.
    const int latencySamples = host.latency();
    // For 48000 input samples and a latency of 100, the plug-in gets 48100. The output is equally
    // long, so copying 48000 samples from position 100 ends exactly at its end. The clear matters
    // because a new JUCE buffer is not zeroed, and the added tail must be silent.
    juce::AudioBuffer<float> padded (in.audio.getNumChannels(), in.audio.getNumSamples() + latencySamples);
    padded.clear();
    for (int ch = 0; ch < in.audio.getNumChannels(); ++ch)
        padded.copyFrom (ch, 0, in.audio, ch, 0, in.audio.getNumSamples());

    // Only the streaming is timed, not file access or preparation.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto out = host.stream (padded, block);
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    // The channel count follows the plug-in's output, which may differ from the input file's.
    juce::AudioBuffer<float> aligned (out.getNumChannels(), in.audio.getNumSamples());
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        aligned.copyFrom (ch, 0, out, ch, latencySamples, in.audio.getNumSamples());

    if (! quenvald::host::writeWavFile (juce::File::getCurrentWorkingDirectory().getChildFile (args[3]), aligned,
                                in.sampleRate, &error))
    {
        std::cerr << error << "\n";
        return 1;
    }

    const double seconds = in.audio.getNumSamples() / in.sampleRate;
    std::cout << "rendered " << seconds << " s in " << elapsed << " s (" << (elapsed > 0 ? seconds / elapsed : 0)
              << "x real time), latency " << latencySamples << " samples removed\n";
    return 0;
}

int snapshot (quenvald::host::HostedPlugin& host, const juce::StringArray& args)
{
    if (args.size() < 3)
        return usage();
    applySettings (host, args);

    // With --tone, a sine at -6 dBFS plays through the plug-in in real time on an audio thread
    // of its own while the editor is shown, so displays that follow the signal show it.
    const double tone = optionValue (args, "--tone", "0").getDoubleValue();
    // Shared with the audio thread, which reads it once per block. It is declared outside the `if`
    // so that it outlives the thread that refers to it.
    std::atomic<bool> playing { tone > 0.0 };
    std::thread audio;
    if (tone > 0.0)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 512;
        // Preparation belongs to the message thread, so it is finished before the audio thread
        // starts and makes its first processBlock call.
        host.prepare (rate, block);
        audio = std::thread ([&host, &playing, tone] {
            // Processing is in place, so the buffer needs room for the larger of the input and
            // output channel counts.
            juce::AudioBuffer<float> buffer (std::max (2, std::max (host.numInputChannels(), host.numOutputChannels())), block);
            double phase = 0.0;
            const double step = juce::MathConstants<double>::twoPi * tone / rate;
            // `next` is a running deadline, advanced by 512 / 48000 s, about 10.67 ms, per block.
            // The sleep is cut to whole milliseconds, but since the deadline is not reset from the
            // current time, the error does not add up. A late block skips the sleep, which lets
            // the loop catch up.
            auto next = juce::Time::getMillisecondCounterHiRes();
            while (playing.load())
            {
                // The plug-in overwrote the buffer with its output, so it is filled afresh for
                // each block. `phase` carries over between blocks, which keeps the sine free of
                // jumps.
                for (int i = 0; i < block; ++i, phase += step)
                    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                        buffer.setSample (ch, i, 0.5f * (float) std::sin (phase));
                host.processBlock (buffer);
                next += 1000.0 * block / rate;
                const auto wait = next - juce::Time::getMillisecondCounterHiRes();
                if (wait > 0.0)
                    juce::Thread::sleep ((int) wait);
            }
        });
    }

    // With --click, the editor stays open while the clicks (editor coordinates, through the X
    // server like a user's mouse) go in, in order; then what the screen shows is written.
    juce::Array<juce::Point<int>> clicks;
    for (int i = 0; i < args.size(); ++i)
        if (args[i] == "--click" && i + 1 < args.size())
            clicks.add ({ args[i + 1].upToFirstOccurrenceOf (",", false, false).getIntValue(),
                          args[i + 1].fromFirstOccurrenceOf (",", false, false).getIntValue() });

    juce::String error;
    const auto png = juce::File::getCurrentWorkingDirectory().getChildFile (args[2]);
    bool written = false;

    if (clicks.isEmpty())
    {
        written = host.snapshotEditor (png, 800, &error);
    }
    else if (host.openEditor (800, &error))
    {
        // Each click pumps messages for 400 ms afterwards, giving the editor time to react before
        // the next one.
        for (auto at : clicks)
            host.clickEditor (at, 400);

        // The grab must come before closeEditor, since without an open editor the image is
        // invalid.
        const auto image = host.grabEditor();
        host.closeEditor();
        // juce::FileOutputStream appends to an existing file, so an old picture has to be removed
        // first.
        png.deleteFile();
        juce::FileOutputStream out (png);
        juce::PNGImageFormat format;
        written = image.isValid() && out.openedOk() && format.writeImageToStream (image, out);
        if (! written)
            error = "could not grab the editor or write " + png.getFullPathName();
    }
    // The flag must be cleared before the join, or the loop would never end. Success and failure
    // both pass through here, because destroying a std::thread that is still joinable terminates
    // the program. Without `--tone` no thread was started and the join is skipped.
    playing = false;
    if (audio.joinable())
        audio.join();
    if (! written)
    {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "wrote " << args[2] << "\n";
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);
    if (args.size() < 2)
        return usage();

    // Declared before `host`, so it is destroyed after it: JUCE's message manager must exist while
    // the plug-in is loaded, used and torn down. It also makes this thread the message thread.
    quenvald::host::HostEnvironment environment;
    juce::String error;
    // An absolute path is taken as it is by getChildFile; a relative one is resolved against the
    // working directory. The rate and block size are only starting values, as the commands that
    // process audio call prepare with their own.
    auto host = quenvald::host::HostedPlugin::load (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]),
                                            48000.0, 512, &error);
    if (host == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }

    const auto& command = args[1];
    if (command == "info")
        return info (*host);
    if (command == "latency")
        return latency (*host, args);
    if (command == "render")
        return render (*host, args);
    if (command == "snapshot")
        return snapshot (*host, args);
    // An unknown command is noticed only after the bundle has loaded, so a load error is reported
    // first.
    return usage();
}
