#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quenvald::ui
{
/** The editor's notice that a network did not load and what runs instead: one short line in
    red, the whole reason as its tooltip, hidden while there is nothing to say. It asks its
    source every half second, so a build that fails after the editor opened shows too. */
class NetworkStatusLine : public juce::Label, private juce::Timer
{
public:
    struct Status
    {
        juce::String line;      // shown; empty: nothing failed, the line hides
        juce::String detail;    // the tooltip (the load errors as the builds gave them)
    };

    explicit NetworkStatusLine (std::function<Status()> source, int intervalMs = 500);
    ~NetworkStatusLine() override;

    /** Asks the source now and shows what it says. */
    void refresh();

    static constexpr juce::uint32 colour = 0xffff4040;

private:
    void timerCallback() override { refresh(); }

    std::function<Status()> source;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NetworkStatusLine)
};

} // namespace quenvald::ui
