/*
 * Stands in for a sound card and keeps what is played. The device type makes devices by name; each
 * device, once opened and started, runs a thread that feeds its callback silence and appends the
 * output to one shared capture. A test starts the capture, lets a device play, then takes the
 * channels. The callback pointer and the capture have separate locks, which the thread holds one
 * after the other, not nested.
 */
#include "TestAudioDevice.h"

namespace tarnavel::standalone::test
{
AudioCapture& capture()
{
    static AudioCapture c;
    return c;
}

void AudioCapture::start()
{
    std::lock_guard<std::mutex> l (lock);
    channels.clear();
    recording = true;
}

void AudioCapture::stop()
{
    std::lock_guard<std::mutex> l (lock);
    recording = false;
}

// Recording ends under the same lock that moves the samples out, so no block can land between the
// two steps. The move leaves the stored vector empty.
std::vector<std::vector<float>> AudioCapture::take()
{
    std::lock_guard<std::mutex> l (lock);
    recording = false;
    return std::move (channels);
}

namespace
{
    class TestAudioDevice : public juce::AudioIODevice, private juce::Thread
    {
    public:
        explicit TestAudioDevice (const juce::String& deviceName)
            : juce::AudioIODevice (deviceName, TestAudioDeviceType::typeName), juce::Thread ("test audio device")
        {
        }

        // The thread has to end here: run() uses the members below, which are destroyed before the
        // juce::Thread base.
        ~TestAudioDevice() override { close(); }

        juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
        juce::StringArray getInputChannelNames() override { return { "In 1", "In 2" }; }
        juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 256, 512, 1024, 2048 }; }
        int getDefaultBufferSize() override { return 512; }

        juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate,
                           int bufferSize) override
        {
            close();
            activeInputs = inputs;
            // Keeps channels 0 and 1 only. With bit 5 the highest, 6 bits from 2 on (2 to 7) are
            // cleared; with no bit set getHighestBit() is -1 and the range is empty.
            activeInputs.setRange (2, activeInputs.getHighestBit() + 1, false);
            activeOutputs = outputs;
            activeOutputs.setRange (2, activeOutputs.getHighestBit() + 1, false);
            sampleRate = rate > 0.0 ? rate : 48000.0;
            blockSize = bufferSize > 0 ? bufferSize : 512;

            // A refused rate leaves the device closed, since close() has already run, and a
            // following start() does nothing.
            if (! getAvailableSampleRates().contains (sampleRate))
                return "unsupported sample rate";

            opened = true;
            return {};
        }

        void close() override
        {
            stop();
            opened = false;
        }

        bool isOpen() override { return opened; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (! opened || newCallback == nullptr)
                return;

            // The former callback hears that it stopped before the new one is prepared. The new
            // one is stored only after audioDeviceAboutToStart, so no block reaches it unprepared.
            stop();
            newCallback->audioDeviceAboutToStart (this);
            {
                const juce::ScopedLock sl (callbackLock);
                callback = newCallback;
            }
            startThread (juce::Thread::Priority::high);
        }

        void stop() override
        {
            // Waits up to 5 seconds for the thread. Swapping the pointer out means a second stop()
            // finds null and does not notify again; the callback is told after callbackLock is
            // released.
            stopThread (5000);
            juce::AudioIODeviceCallback* old = nullptr;
            {
                const juce::ScopedLock sl (callbackLock);
                std::swap (old, callback);
            }

            if (old != nullptr)
                old->audioDeviceStopped();
        }

        bool isPlaying() override { return callback != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return blockSize; }
        double getCurrentSampleRate() override { return sampleRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        void run() override
        {
            const int numIn = activeInputs.countNumberOfSetBits();
            const int numOut = activeOutputs.countNumberOfSetBits();
            juce::AudioBuffer<float> in (juce::jmax (1, numIn), blockSize), out (juce::jmax (1, numOut), blockSize);
            auto next = juce::Time::getMillisecondCounterHiRes();

            while (! threadShouldExit())
            {
                in.clear();
                // Cleared for each block, so a callback that writes nothing is captured as silence
                // and not as the previous block again.
                out.clear();
                {
                    const juce::ScopedLock sl (callbackLock);

                    if (callback != nullptr)
                        callback->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), numIn,
                                                                    out.getArrayOfWritePointers(), numOut, blockSize,
                                                                    {});
                }

                {
                    auto& c = capture();
                    std::lock_guard<std::mutex> l (c.lock);
                    c.lastBlockSize = blockSize;

                    if (c.recording)
                    {
                        c.channels.resize ((size_t) numOut);

                        for (int ch = 0; ch < numOut; ++ch)
                            c.channels[(size_t) ch].insert (c.channels[(size_t) ch].end(), out.getReadPointer (ch),
                                                            out.getReadPointer (ch) + blockSize);
                    }
                }

                // 512 samples at 48000 Hz last 10.67 ms, or 2.67 ms at speed 4. Adding to the
                // deadline, not to the current time, carries over the fraction that the cast to
                // int drops from the sleep.
                next += 1000.0 * blockSize / sampleRate / TestAudioDeviceType::speed;
                const auto wait = next - juce::Time::getMillisecondCounterHiRes();

                // When the thread is late the deadline restarts from now, so lost time is not made
                // up by a burst of callbacks.
                if (wait > 0)
                    juce::Thread::sleep ((int) wait);
                else
                    next = juce::Time::getMillisecondCounterHiRes();
            }
        }

        juce::CriticalSection callbackLock;
        juce::AudioIODeviceCallback* callback = nullptr;
        juce::BigInteger activeInputs, activeOutputs;
        double sampleRate = 48000.0;
        int blockSize = 512;
        bool opened = false;
    };
} // namespace

TestAudioDeviceType::TestAudioDeviceType() : juce::AudioIODeviceType (typeName) {}

juce::StringArray TestAudioDeviceType::getDeviceNames (bool) const
{
    return { "Test Device A", "Test Device B" };
}

int TestAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    return device == nullptr ? -1 : getDeviceNames (false).indexOf (device->getName());
}

juce::AudioIODevice* TestAudioDeviceType::createDevice (const juce::String& outputName, const juce::String& inputName)
{
    const auto names = getDeviceNames (false);
    // The output name decides when both are given. With both empty the first device is made; an
    // unknown name gives null. The caller owns the result.
    const auto name = outputName.isNotEmpty() ? outputName : inputName;

    if (name.isNotEmpty() && ! names.contains (name))
        return nullptr;

    return new TestAudioDevice (name.isEmpty() ? names[0] : name);
}

void addTestDeviceType (juce::AudioDeviceManager& manager)
{
    manager.addAudioDeviceType (std::make_unique<TestAudioDeviceType>());
}
} // namespace tarnavel::standalone::test
