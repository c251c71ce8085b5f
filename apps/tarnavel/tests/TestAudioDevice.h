#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <mutex>
#include <vector>

namespace tarnavel::standalone::test
{
// What the test devices played, shared by every device of the type: while recording, each
// callback's outputs are appended per channel.
struct AudioCapture
{
    void start();
    void stop();
    std::vector<std::vector<float>> take();
    int blockSize() const { return lastBlockSize; }

    std::mutex lock;
    bool recording = false;
    std::vector<std::vector<float>> channels;
    int lastBlockSize = 0;
};

AudioCapture& capture();

// A device type for machines without a sound card: two output devices ("Test Device A" and
// "Test Device B", two inputs of silence and two outputs each) at 44.1, 48 or 96 kHz, whose
// thread calls the callback block by block at `speed` times real time and records the output.
class TestAudioDeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Test Audio";
    static inline double speed = 4.0;

    TestAudioDeviceType();

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;
};

// Adds the test type to a device manager (with a type added, the platform's are not scanned).
void addTestDeviceType (juce::AudioDeviceManager& manager);
} // namespace tarnavel::standalone::test
