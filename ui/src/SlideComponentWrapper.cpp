/*
 * Steps through a set of pages inside one frame when the user drags sideways. It listens to the
 * mouse events of its pages, so a drag that starts on a page reaches mouseDrag, which calls
 * showPage once the distance passes a threshold. Releasing the mouse starts the count afresh.
 */
#include "qv_ui/SlideComponentWrapper.h"
#include "qv_ui/SignalViewComponent.h"

namespace quenvald::ui
{
SlideComponentWrapper::SlideComponentWrapper() = default;

SlideComponentWrapper::~SlideComponentWrapper()
{
    // Pages may outlive the wrapper (they are not owned) or die first.
    for (auto& p : listenedPages)
        if (auto* page = p.getComponent())
            page->removeMouseListener (this);
}

void SlideComponentWrapper::addPage (juce::Component* page)
{
    if (page == nullptr)
        return;

    pages.add (page);
    listenedPages.add (page);
    page->addMouseListener (this, false);
    addAndMakeVisible (page);
}

void SlideComponentWrapper::showPage (int i)
{
    if (pages.isEmpty())
        return;

    pages[currentPage]->setVisible (false);
    if (i < 0)
        i = pages.size() - 1;
    // Wraps at both ends: with three pages, 2 + 1 becomes 0, and 0 - 1 has become 2 above.
    i %= pages.size();

    // resized() lays out just the current page, so a page needs its bounds set when it is shown.
    pages[i]->setBounds (2, 2, juce::jmax (0, getWidth() - 4), juce::jmax (0, getHeight() - 4));
    pages[i]->setVisible (true);
    currentPage = i;
}

void SlideComponentWrapper::mouseDrag (const juce::MouseEvent& e)
{
    if (pages.isEmpty())
        return;

    const auto dx = e.getDistanceFromDragStartX();

    // Each step moves the next one a threshold further out: with 40, leftward steps come at -41
    // and -81.
    if (dx + dragOffset < -dragThreshold)
    {
        showPage (currentPage - 1);
        dragOffset += dragThreshold;
    }

    if (dx - dragOffset > dragThreshold)
    {
        showPage (currentPage + 1);
        dragOffset += dragThreshold;
    }
}

void SlideComponentWrapper::mouseUp (const juce::MouseEvent&)
{
    dragOffset = 0;
}

void SlideComponentWrapper::paint (juce::Graphics& g)
{
    paintContainerFrame (g, *this);
}

void SlideComponentWrapper::resized()
{
    if (! pages.isEmpty())
        pages[currentPage]->setBounds (2, 2, juce::jmax (0, getWidth() - 4), juce::jmax (0, getHeight() - 4));
}

} // namespace quenvald::ui
