// Brisquel through the real bundle with the audio thread streaming stereo blocks of changing
// sizes while one thread switches "room_type" through all three rooms, another automates the
// other parameters, and the message thread recalls saved states and opens and closes the
// editor. Meant for the AddressSanitizer and ThreadSanitizer builds (a data race, or a holder
// read while it is replaced, is reported there); in every build the audio stays finite and the
// instance afterwards still passes the input delayed by its latency at Reduction 0.
//
// The rooms whose network text is committed (models/brisquel/) must then act on a reverberant
// signal, the others must leave it untouched: so with networks the test proves that the rooms
// it switched really ran them, and without any it still switches between the holders.

#include "HostConformance.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

using quenvald::host::BlockSizes;
using quenvald::host::HostEnvironment;
using quenvald::host::HostedPlugin;
using namespace quenvald::test;

namespace
{
constexpr int sensitivityIndex = 0, reductionIndex = 1, makeupIndex = 2, roomTypeIndex = 3, bypassIndex = 4;
constexpr int numRooms = 3;
const char* const roomNames[numRooms] = { "small", "medium", "large" };

float roomValue (int room) { return (float) room / (float) (numRooms - 1); }

// The rooms whose network text the bundle embeds: the texts in models/brisquel/ (the build
// embeds whatever is there, and re-configures when it changes).
std::vector<bool> roomsWithNetworks()
{
    std::vector<bool> out;
    for (const char* room : roomNames)
        out.push_back (juce::File (QV_SOURCE_DIR).getChildFile ("models/brisquel").getChildFile (juce::String (room) + ".json").existsAsFile());
    return out;
}

// Noise bursts of 60 ms that die away with a 0.6 s reverberation time, four a second: a
// signal a room network has something to remove from.
juce::AudioBuffer<float> makeReverberantBursts (int channels, int length, juce::uint32 seed)
{
    juce::AudioBuffer<float> out (channels, length);
    juce::Random random ((juce::int64) seed);
    const int period = 12000, burst = 2880;
    const float decayPerSample = std::pow (10.0f, -3.0f / (0.6f * 48000.0f));
    for (int ch = 0; ch < channels; ++ch)
    {
        float envelope = 0.0f;
        for (int i = 0; i < length; ++i)
        {
            envelope = (i % period) < burst ? 0.4f : envelope * decayPerSample;
            out.setSample (ch, i, envelope * (2.0f * random.nextFloat() - 1.0f));
        }
    }
    return out;
}
} // namespace

TEST (BrisquelConcurrency, RoomSwitchesAutomationStateRecallsAndEditorWhileAudioRuns)
{
    const BlockSizes blockSizes (std::vector<int> { 1, 64, 441, 1000, 4096, 7, 333, 2048, 129 });
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000, blockSizes.largest());

    // States to recall, one per room, each with other settings.
    std::vector<juce::MemoryBlock> states;
    for (int room = 0; room < numRooms; ++room)
    {
        plugin->setParameter (roomTypeIndex, roomValue (room));
        plugin->setParameter (sensitivityIndex, 0.2f + 0.3f * (float) room);
        plugin->setParameter (reductionIndex, 1.0f - 0.25f * (float) room);
        plugin->setParameter (makeupIndex, 0.1f * (float) room);
        states.push_back (plugin->saveState());
    }

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, nonFinite { 0 }, roomSwitches { 0 };

    std::thread audio ([&] {
        const auto input = makeReverberantBursts (2, 96000, 5);
        juce::AudioBuffer<float> block (2, blockSizes.largest());
        int offset = 0;
        for (size_t b = 0; ! stop.load(); ++b)
        {
            const int n = blockSizes.sizeOf (b);
            if (offset + n > input.getNumSamples())
                offset = 0;
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, offset, n);
            offset += n;
            plugin->processBlock (block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    // Every room in turn, quickly, and now and then a jump over one.
    std::thread rooms ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            plugin->setParameter (roomTypeIndex, roomValue (i % 7 == 6 ? (i + 2) % numRooms : i % numRooms));
            roomSwitches.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    std::thread automation ([&] {
        juce::Random random (11);
        const int indices[] = { sensitivityIndex, reductionIndex, makeupIndex, bypassIndex };
        while (! stop.load())
        {
            plugin->setParameter (indices[random.nextInt (juce::numElementsInArray (indices))], random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // The message thread: state recalls and saves, and (with a display) the editor opened,
    // painted and closed through the host now and then while the others run.
    const bool withEditor = hasDisplay();
    const auto png = juce::File::createTempFile (".png");
    for (int i = 0; i < 60; ++i)
    {
        plugin->restoreState (states[(size_t) (i % numRooms)]);
        EXPECT_GT (plugin->saveState().getSize(), 9u);

        if (withEditor && i % 12 == 5)
        {
            juce::String error;
            EXPECT_TRUE (plugin->snapshotEditor (png, 100, &error)) << error;
        }
        HostEnvironment::pumpMessages (5);
    }
    png.deleteFile();

    // Let the audio run on past the last recall.
    waitForBlocks (blocks, 300);

    stop = true;
    audio.join();
    rooms.join();
    automation.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_GT (blocks.load(), 300);
    EXPECT_GT (roomSwitches.load(), 3 * numRooms) << "the rooms were hardly switched";
    if (! withEditor)
        std::cout << "[   NOTE   ] no display: the editor was not opened (run under xvfb-run)\n";
    EXPECT_EQ (plugin->instance().getActiveEditor(), nullptr);
    const auto saved = plugin->savePluginBlob();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr) << "the state is no longer readable";
    EXPECT_TRUE (xml->hasTagName ("Brisquel"));

    // The same instance, without a new preparation (what the stress left behind is still
    // there): the engine's own switch off, no make-up, the most sensitive setting; the first
    // second of each stream lets the estimate of what came before die away.
    plugin->setParameter (bypassIndex, 0.0f);
    plugin->setParameter (makeupIndex, 0.0f);
    plugin->setParameter (sensitivityIndex, 1.0f);
    const auto input = makeReverberantBursts (2, 2 * 48000, 21);
    const int settle = 48000;
    const auto networks = roomsWithNetworks();
    int roomsWithNetwork = 0;

    for (int room = 0; room < numRooms; ++room)
    {
        SCOPED_TRACE (roomNames[room]);
        plugin->setParameter (roomTypeIndex, roomValue (room));
        const int latency = plugin->latency();

        plugin->setParameter (reductionIndex, 0.0f);
        const auto passed = plugin->stream (input, blockSizes);
        EXPECT_LT (quenvald::host::maxDelayedDifference (input, passed, latency, settle), 1.0e-5f)
            << "Reduction 0 does not give the input delayed";

        plugin->setParameter (reductionIndex, 1.0f);
        const auto reduced = plugin->stream (input, blockSizes);
        const float difference = quenvald::host::maxDelayedDifference (input, reduced, latency, settle);
        RecordProperty (std::string ("difference_at_full_reduction_") + roomNames[room], std::to_string (difference));
        if (networks[(size_t) room])
        {
            ++roomsWithNetwork;
            EXPECT_GT (difference, 1.0e-3f) << "the room's network is committed but removes nothing";
        }
        else
        {
            EXPECT_LT (difference, 1.0e-5f) << "a room without a network changed the signal";
        }
    }

    RecordProperty ("rooms_with_networks", roomsWithNetwork);
    if (roomsWithNetwork == 0)
        std::cout << "[   NOTE   ] no room network is embedded: the switches exercised the holders' selection only\n";
}
