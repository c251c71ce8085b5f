#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenvald::ui
{
/** Paged container: shows one page and turns to the previous or next one (wrapping) for
    every 100 pixels of horizontal drag. Pages are not owned. */
class SlideComponentWrapper : public juce::Component
{
public:
    SlideComponentWrapper();
    ~SlideComponentWrapper() override;

    void addPage (juce::Component* page);
    void showPage (int index);
    int getCurrentPage() const noexcept { return currentPage; }
    int getNumPages() const noexcept { return pages.size(); }

    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    int dragThreshold = 100;

private:
    juce::Array<juce::Component*> pages;
    juce::Array<juce::Component::SafePointer<juce::Component>> listenedPages; // for a safe goodbye
    int currentPage = 0;
    int dragOffset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlideComponentWrapper)
};

} // namespace quenvald::ui
