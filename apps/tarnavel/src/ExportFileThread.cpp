/*
 * Renders a whole file through the speech chain into a temporary WAV and puts it in place of the
 * destination once it is complete. The renderer prepares its engines, then repeats one cycle per
 * block: ask whether to go on, read, process, drop the latency, write. The thread class runs that
 * render in the background, turns its progress callback into the window's progress and cancel
 * check, and keeps the outcome until the message thread hands it on. A renderer's engines point at
 * its own settings, which is why both live in the same object.
 */
#include "ExportFileThread.h"

#include <algorithm>
#include <cmath>

namespace tarnavel::standalone
{
namespace
{
    ExportOutcome failed (const juce::String& why)
    {
        ExportOutcome o;
        o.status = ExportOutcome::Status::failed;
        o.message = why;
        return o;
    }
} // namespace

int wavBitsFor (int bits) noexcept
{
    return (bits == 8 || bits == 16 || bits == 24 || bits == 32) ? bits : 24;
}

//==============================================================================================
ExportRenderer::ExportRenderer (const ExportSettings& s)
    : settings (s.chain), linked (s.linkChannels), startGains (s.startGainsDb)
{
    settings.bypassOn = false;

    // The engines hold a pointer to this object's copy of the settings, so the renderer must not
    // be moved or copied while they are in use.
    for (auto* engine : { &masterEngine, &leftEngine, &rightEngine })
    {
        engine->settings = &settings;
        engine->denoiseModel.install (s.denoiseNetwork);
        engine->eqModel.install (s.eqNetwork);
    }
}

ExportOutcome ExportRenderer::render (juce::AudioFormatReader& reader, const juce::File& destination, int bits,
                                      const juce::StringPairArray& metadata,
                                      const std::function<bool (double)>& progress, std::atomic<float>* autoGain)
{
    const auto total = reader.lengthInSamples;
    const int numChannels = (int) reader.numChannels;
    const double rate = reader.sampleRate;

    // Checked before the temporary file is made, and it also keeps the division by total in the
    // progress call away from zero.
    if (total <= 0)
        return failed ("The file holds no audio.");

    // Written as a negated comparison so that a NaN rate is refused too.
    if (numChannels < 1 || numChannels > 2 || ! (rate > 0.0))
        return failed ("Only mono and stereo files can be exported.");

    const bool stereo = numChannels == 2;

    // The engines run at the file's own rate, from silence, exactly as a plug-in would in a
    // session at that rate.
    for (auto* engine : { &rightEngine, &leftEngine, &masterEngine })
        engine->prepare (rate, blockSize);

    router.prepare (rate);

    // A start gain that is NaN or infinite is replaced by 0 dB, so it cannot enter the gain of the
    // export.
    auto startGain = [this] (float reached) { return std::isfinite (reached) ? reached : 0.0f; };
    masterEngine.autoGainDb.store (settings.autoLevelOn ? startGain (startGains.master) : settings.loudnessGainDb);
    leftEngine.autoGainDb.store (settings.autoLevelOn ? startGain (startGains.left) : settings.loudnessGainDb);
    rightEngine.autoGainDb.store (settings.autoLevelOn ? startGain (startGains.right) : settings.loudnessGainDb);

    // Asked for after prepare. The master engine's figure is used for the separate left and right
    // engines as well.
    const int latency = masterEngine.getLatency();

    // Declared before the stream and the writer, so it is destroyed after them: on an early return
    // the file is closed by the time it is deleted.
    juce::TemporaryFile temp (destination);
    auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), 16384);

    if (! stream->openedOk())
        return failed ("Cannot write into \"" + destination.getParentDirectory().getFullPathName() + "\": "
                       + stream->getStatus().getErrorMessage());

    juce::WavAudioFormat wav;
    // The rate is rounded because a WAV header stores it as a whole number. The unrounded rate is
    // what the engines were prepared with.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), (double) juce::roundToInt (rate), (unsigned int) numChannels,
                             wavBitsFor (bits), metadata, 0));

    if (writer == nullptr)
        return failed ("The WAV writer does not accept this file's format ("
                       + juce::String (rate) + " Hz, " + juce::String (bits) + " bits).");

    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> work (numChannels, blockSize);
    juce::int64 readPos = 0, produced = 0;
    int discard = latency;

    // The loop counts frames written, not frames read. With 10000 frames and a latency of 3000,
    // the input ends in the fifth block, and two more blocks of silence push out the rest.
    while (produced < total)
    {
        if (progress && ! progress ((double) produced / (double) total))
        {
            ExportOutcome o;
            o.status = ExportOutcome::Status::cancelled;
            return o; // the temporary file goes with `temp`
        }

        // The read below may fill only part of the block or be skipped altogether; what it leaves
        // must be silence, not the output of the previous block.
        work.clear();

        if (readPos < total)
        {
            const int n = (int) std::min<juce::int64> (blockSize, total - readPos);

            if (! reader.read (&work, 0, n, readPos, true, numChannels > 1))
                return failed ("Reading the source file failed.");

            readPos += n;
        }

        // Fixed gain while auto level is off; the automatic gain of the last channel's engine
        // is reported while it is on.
        if (settings.autoLevelOn)
        {
            // Loaded before the block is processed, so the value is what the preceding block left,
            // or the start gain on the first one.
            if (autoGain != nullptr)
                autoGain->store ((stereo ? rightEngine : masterEngine).autoGainDb.load());
        }
        else
        {
            for (auto* engine : { &masterEngine, &rightEngine, &leftEngine })
                engine->autoGainDb.store (settings.loudnessGainDb);
        }

        router.process (masterEngine, leftEngine, rightEngine, work.getWritePointer (0),
                        stereo ? work.getWritePointer (1) : nullptr, blockSize, stereo, linked);

        // With a latency of 3000, the first block skips all 2048 samples and takes none. The
        // second skips 952 and takes 1096, and later ones skip nothing. The limit total - produced
        // cuts the last block.
        const int skip = std::min (discard, blockSize);
        discard -= skip;
        const int take = (int) std::min<juce::int64> (blockSize - skip, total - produced);

        if (take > 0)
        {
            if (! writer->writeFromAudioSampleBuffer (work, skip, take))
                return failed ("Writing \"" + destination.getFileName() + "\" failed (is the disk full?).");

            produced += take;
        }
    }

    // Checked before the replacement, so an error on the last write does not put an incomplete
    // file over the destination.
    if (! writer->flush())
        return failed ("Writing \"" + destination.getFileName() + "\" failed (is the disk full?).");

    // Destroying the writer closes the temporary file, which has to happen before it is moved over
    // the target.
    writer.reset();

    if (! temp.overwriteTargetFileWithTemporary())
        return failed ("Could not replace \"" + destination.getFullPathName() + "\".");

    ExportOutcome o;
    o.status = ExportOutcome::Status::written;
    o.samplesWritten = produced;
    return o;
}

//==============================================================================================
ExportFileThread::ExportFileThread (std::unique_ptr<juce::AudioFormatReader> r, const juce::File& dest, int bits,
                                    const juce::StringPairArray& meta, const ExportSettings& settings,
                                    std::atomic<float>* gain, std::function<void (const ExportOutcome&)> finished,
                                    juce::Component* centreAround)
    : juce::ThreadWithProgressWindow ("Write Audio File", true, true, 50000, {}, centreAround),
      reader (std::move (r)), destination (dest), bitsPerSample (bits), metadata (meta), renderer (settings),
      autoGain (gain), onFinished (std::move (finished))
{
}

ExportFileThread::~ExportFileThread()
{
    // The running thread uses this object's members, so it has to end first. It sees the request
    // at the next block, and the wait is limited to 50 seconds.
    stopThread (50000);
}

void ExportFileThread::run()
{
    setStatusMessage ("exporting...");

    if (reader == nullptr)
    {
        outcome = failed ("The source file can no longer be read.");
        return;
    }

    // The callback runs on the export thread once per block, so a press of Cancel takes effect at
    // the next block boundary.
    outcome = renderer.render (*reader, destination, bitsPerSample, metadata, [this] (double p)
    {
        if (threadShouldExit())
            return false;

        setProgress (p);
        return true;
    }, autoGain);

    if (outcome.status == ExportOutcome::Status::written)
    {
        setStatusMessage ("writing...");
        setProgress (1.0);
    }
}

void ExportFileThread::threadComplete (bool userPressedCancel)
{
    // Cancel pressed after the file was completed changes nothing, while a failure together with
    // Cancel counts as a cancel and raises no error message.
    if (userPressedCancel && outcome.status != ExportOutcome::Status::written)
        outcome.status = ExportOutcome::Status::cancelled;

    if (onFinished)
        onFinished (outcome); // may delete this thread object
}
} // namespace tarnavel::standalone
