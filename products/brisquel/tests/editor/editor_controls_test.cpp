// The editor's controls and the parameter tree: the knobs, the bypass switch and the room-type
// selector move their parameters and follow changes from the message thread and from a host
// thread; the host finds the parameter behind the knobs only; the editor comes and goes while
// the audio thread feeds its waveform.
#include "EditorTestSupport.h"

#include <atomic>
#include <thread>

using namespace brisqueltest;
namespace ids = brisquel::ids;

TEST_F (EditorTest, KnobsMoveTheirParametersAndFollowAutomation)
{
    auto editor = makeEditor();
    const std::vector<std::pair<quenvald::ui::QuenvaldKnob*, const char*>> knobs = {
        { &editor->sensitivityKnob, ids::sensitivity }, { &editor->reductionKnob, ids::reduction }, { &editor->makeUpKnob, ids::makeup } };

    for (const auto& [knob, id] : knobs)
    {
        auto& p = parameter (id);
        const auto range = p.getNormalisableRange();

        // The control moves the parameter ...
        const float target = range.snapToLegalValue (range.start + 0.3f * (range.end - range.start));
        knob->setValue (target, juce::sendNotificationSync);
        EXPECT_NEAR (rawValue (id), target, 1e-3) << id;

        // ... automation on the message thread moves the control ...
        const float automated = range.snapToLegalValue (range.start + 0.8f * (range.end - range.start));
        p.setValueNotifyingHost (range.convertTo0to1 (automated));
        EXPECT_NEAR (knob->getValue(), automated, 1e-3) << id;
        EXPECT_EQ (knob->getMinimum(), range.start) << id;
        EXPECT_EQ (knob->getMaximum(), range.end) << id;

        // ... and the host finds the parameter behind the knob, and behind its value box.
        EXPECT_EQ (editor->getControlParameterIndex (*knob), p.getParameterIndex()) << id;
        for (auto* child : knob->getChildren())
            EXPECT_EQ (editor->getControlParameterIndex (*child), p.getParameterIndex()) << id;
    }

    // Nothing else is a host control.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &editor->bypassSwitch, &editor->roomTypeSelector,
                                                                        &editor->roomTypeSelector.leftArrow, &editor->roomTypeSelector.rightArrow,
                                                                        &editor->waveform, &editor->signalPages, &editor->title,
                                                                        &editor->scaleButton, editor.get() })
        EXPECT_EQ (editor->getControlParameterIndex (*c), -1) << c->getName();

    // Automation from a host thread reaches the knobs through the message loop.
    std::thread host ([this]
    {
        for (auto* id : { ids::sensitivity, ids::reduction, ids::makeup })
            parameter (id).setValueNotifyingHost (0.25f);
    });
    host.join();

    EXPECT_TRUE (pumpUntil ([&] { return std::abs (editor->sensitivityKnob.getValue() - 25.0) < 0.05
                                         && std::abs (editor->reductionKnob.getValue() - 25.0) < 0.05
                                         && std::abs (editor->makeUpKnob.getValue() - 2.5) < 0.05; }, 5000));
}

TEST_F (EditorTest, BypassSwitchDrivesTheParameterAndFollowsTheHost)
{
    auto editor = makeEditor();
    auto& bypass = parameter (ids::bypass);
    EXPECT_FALSE (editor->bypassSwitch.getToggleState());

    editor->bypassSwitch.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return rawValue (ids::bypass) >= 0.5f; }, 5000));
    EXPECT_TRUE (editor->bypassSwitch.getToggleState());

    // The host switches it off on the message thread, then on again from its own thread: the
    // switch follows without any user action.
    bypass.setValueNotifyingHost (0.0f);
    EXPECT_FALSE (editor->bypassSwitch.getToggleState());
    std::thread host ([&] { bypass.setValueNotifyingHost (1.0f); });
    host.join();
    EXPECT_TRUE (pumpUntil ([&] { return editor->bypassSwitch.getToggleState(); }, 5000));

    // Off it draws the cyan symbol, on the red one.
    auto centreColour = [&]
    {
        const auto image = editor->bypassSwitch.createComponentSnapshot (editor->bypassSwitch.getLocalBounds(), true, 4.0f);
        int red = 0, cyan = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getAlpha() > 0x80 && c.getRed() > 0xc0 && c.getGreen() < 0x40)
                    ++red;
                if (c.getAlpha() > 0x80 && c.getRed() < 0x40 && c.getGreen() > 0xc0 && c.getBlue() > 0xc0)
                    ++cyan;
            }
        return std::make_pair (red, cyan);
    };
    const auto on = centreColour();
    EXPECT_GT (on.first, 20);
    EXPECT_EQ (on.second, 0);

    bypass.setValueNotifyingHost (0.0f);
    const auto off = centreColour();
    EXPECT_EQ (off.first, 0);
    EXPECT_GT (off.second, 20);
}

TEST_F (EditorTest, RoomTypeArrowsWrapAndWriteTheParameter)
{
    auto editor = makeEditor();
    auto& selector = editor->roomTypeSelector;
    auto& roomType = parameter (ids::roomType);

    // Opens on the default, "medium".
    EXPECT_EQ (selector.selectedIndex, 1);
    EXPECT_EQ (selector.roomLabel.getText(), "medium");

    struct Step
    {
        int from;
        bool right;
        int to;
        const char* text;
    };
    const Step steps[] = {
        { 0, true, 1, "medium" }, { 1, true, 2, "large" }, { 2, true, 0, "small" },
        { 0, false, 2, "large" }, { 2, false, 1, "medium" }, { 1, false, 0, "small" },
    };

    for (const auto& s : steps)
    {
        roomType.setValueNotifyingHost (roomType.convertTo0to1 ((float) s.from));
        selector.timerCallback();
        ASSERT_EQ (selector.selectedIndex, s.from);

        ChangeCounter counter (roomType);
        (s.right ? selector.rightArrow : selector.leftArrow).triggerClick();
        EXPECT_TRUE (pumpUntil ([&] { return (int) rawValue (ids::roomType) == s.to; }, 2000)) << s.from << " -> " << s.to;
        EXPECT_EQ (selector.selectedIndex, s.to);
        EXPECT_EQ (selector.roomLabel.getText(), s.text);
        EXPECT_GE (counter.changes.load(), 1);
    }

    // Two right clicks within one follow period step twice: small -> medium -> large.
    roomType.setValueNotifyingHost (roomType.convertTo0to1 (0.0f));
    selector.timerCallback();
    selector.stepRight();
    selector.stepRight();
    EXPECT_EQ ((int) rawValue (ids::roomType), 2);
    EXPECT_EQ (selector.roomLabel.getText(), "large");
}

TEST_F (EditorTest, RoomTypeFollowsTheHostWithinHalfASecondWithoutWritingBack)
{
    auto editor = makeEditor();
    auto& selector = editor->roomTypeSelector;
    auto& roomType = parameter (ids::roomType);
    EXPECT_EQ (selector.getTimerInterval(), 500);

    // Automation 1 -> 0 from a host thread, then a restored state with 2 on the message thread.
    for (int target : { 0, 2 })
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();

        if (target == 0)
        {
            std::thread host ([&] { roomType.setValueNotifyingHost (roomType.convertTo0to1 (0.0f)); });
            host.join();
        }
        else
        {
            juce::MemoryBlock state;
            {
                // A state saved with "large", restored into the processor.
                roomType.setValueNotifyingHost (roomType.convertTo0to1 (2.0f));
                processor->getStateInformation (state);
                roomType.setValueNotifyingHost (roomType.convertTo0to1 (0.0f));
                selector.timerCallback();
                ASSERT_EQ (selector.roomLabel.getText(), "small");
            }
            processor->setStateInformation (state.getData(), (int) state.getSize());
        }

        ChangeCounter counter (roomType);
        const char* expected = target == 0 ? "small" : "large";
        ASSERT_TRUE (pumpUntil ([&] { return selector.roomLabel.getText() == expected; }, 2000)) << target;
        // One follow period, with room for a busy machine.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 800.0) << target;
        EXPECT_EQ (selector.selectedIndex, target);

        // Following the host writes nothing back.
        pump (600);
        EXPECT_EQ (counter.changes.load(), 0) << target;
        EXPECT_EQ ((int) rawValue (ids::roomType), target);
    }
}

TEST_F (EditorTest, ArrowClicksThroughTheWindowReachTheSelector)
{
    auto editor = makeEditor();
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // The arrows lie at (172 + 0, 22 + 23) and (172 + 90, 22 + 23) in the editor, 20 x 9.
    clickOnDesktop (*editor, { 172 + 100, 22 + 27 });
    EXPECT_EQ ((int) rawValue (ids::roomType), 2);
    clickOnDesktop (*editor, { 172 + 100, 22 + 27 });
    EXPECT_EQ ((int) rawValue (ids::roomType), 0);
    clickOnDesktop (*editor, { 172 + 10, 22 + 27 });
    EXPECT_EQ ((int) rawValue (ids::roomType), 2);
    EXPECT_EQ (editor->roomTypeSelector.roomLabel.getText(), "large");

    // The word between the arrows is no button.
    clickOnDesktop (*editor, { 172 + 55, 22 + 27 });
    EXPECT_EQ ((int) rawValue (ids::roomType), 2);

    editor->removeFromDesktop();
}

TEST_F (EditorTest, EditorsComeAndGoWhileTheAudioThreadFeedsTheirWaveform)
{
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (7);

        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));

            processor->processBlock (buffer, midi);
            ++blocks;
        }
    });

    for (int round = 0; round < 20; ++round)
    {
        auto editor = makeEditor();
        const int before = blocks.load();
        pumpUntil ([&] { return blocks.load() > before + 4; }, 2000);

        // The waveform has been fed while the editor was open.
        if (round == 19)
        {
            const auto& input = editor->waveform.getHistory (0);
            bool any = false;
            for (int i = 0; i < quenvald::ui::LevelHistory::ringSize && ! any; ++i)
                any = input.getPoint (i).max > 0.0f;
            EXPECT_TRUE (any);
        }

        // A knob turned while audio runs.
        editor->reductionKnob.setValue ((double) (round % 10) * 10.0, juce::sendNotificationSync);
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 20);
}
