#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The Linux message loop's single step (defined by the framework, declared only internally).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quenvald::test
{
/** Runs the message loop until the condition holds or the time is up; false on time-out. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}

/** Runs the message loop for the given time. */
inline void pump (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}
} // namespace quenvald::test
