/*
 * Draws the waveform of one file and lets clicks and keys move the transport that plays it.
 * loadWaveform creates an overview, hands it to the view and starts a loader thread, which runs
 * the transport through from the start and pushes its samples into the overview's ring. Meanwhile
 * a timer repaints on the message thread, so the picture grows as the ring fills. When the loader
 * ends, its callback marks the waveform ready, and a later message releases the loader. The loader
 * uses the playback transport itself and leaves it stopped at position 0.
 */
#include "WaveformComponent.h"

#include <cmath>

namespace tarnavel::standalone
{
namespace
{
    constexpr int loaderBlockSize = 2048;
    constexpr float overviewGain = 1.3f;
    const juce::Colour cyan (0xff00ffff);
    const juce::Colour hoverBackground (0xff161616);
} // namespace

//==============================================================================================
void WaveformOverview::push (float v) noexcept
{
    // The countdown holds the pushes left for the current point. With samplesPerPoint 4, the
    // pushes that find 4, 3 and 2 only extend it; the one that finds 1 stores the point, and its
    // own value opens the next. The initial 0 makes the very first push store a point at once.
    const int c = countdown.fetch_sub (1);

    if (c > 1)
    {
        currentMax = std::max (currentMax, v);
        currentMin = std::min (currentMin, v);

        if (! (currentMax > currentMin))
            currentMax = currentMin;

        return;
    }

    // The pair is stored before the index is released, so a reader that acquires the index also
    // sees the points up to it.
    const int next = (writeIndex.load (std::memory_order_relaxed) + 1) % numPoints;
    points[(size_t) (2 * next)].store (currentMin, std::memory_order_relaxed);
    points[(size_t) (2 * next + 1)].store (currentMax, std::memory_order_relaxed);
    writeIndex.store (next, std::memory_order_release);
    countdown.store (samplesPerPoint);
    currentMin = currentMax = v;
}

//==============================================================================================
LiveWaveformComponent::LiveWaveformComponent()
{
    setOpaque (true);
}

LiveWaveformComponent::~LiveWaveformComponent() = default;

void LiveWaveformComponent::setOverview (std::shared_ptr<WaveformOverview> newOverview)
{
    overview = std::move (newOverview);
    repaint();
}

void LiveWaveformComponent::buildOverviewPath (juce::Path& path, const WaveformOverview& o, int count)
{
    const int ringSize = WaveformOverview::numPoints;
    // The slot after the last written one is the oldest: with w = 749, i = 0 reads slot 0 and i =
    // 749 reads slot 749.
    const int w = o.writeIndex.load (std::memory_order_acquire);
    bool outside = false;

    // The path runs right along the maxima and back along the minima, which encloses the area to
    // fill. Values are negated because y grows downwards on screen.
    for (int i = 0; i < count; ++i)
    {
        const float y = -o.getMax ((w + 1 + i) % ringSize) * displayScale;
        outside = outside || std::abs (y) > 1.0f;

        if (i == 0)
            path.startNewSubPath (0.0f, y);
        else
            path.lineTo ((float) i, y);
    }

    for (int i = count - 1; i >= 0; --i)
    {
        const float y = -o.getMin ((w + 1 + i) % ringSize) * displayScale;
        outside = outside || std::abs (y) > 1.0f;
        path.lineTo ((float) i, y);
    }

    path.closeSubPath();

    // One step per build, however many points are outside, and it takes effect at the next build.
    // A full-scale sample arrives as 1.3 (overviewGain) and needs 24 steps: at 0.77 it still
    // reaches 1.001, at 0.76 only 0.988.
    if (outside)
        displayScale -= 0.01f;
}

void LiveWaveformComponent::paint (juce::Graphics& g)
{
    g.fillAll (dragHover ? hoverBackground : juce::Colours::black);
    g.setFont (14.0f);

    if (overview != nullptr && ! dragHover)
    {
        juce::Path path;
        buildOverviewPath (path, *overview, WaveformOverview::numPoints);

        if (! path.isEmpty())
        {
            // The transform stretches the points over the width and puts y = -1 at the top edge, 0
            // in the middle and 1 at the bottom.
            const auto w = (float) getWidth(), h = (float) getHeight();
            g.setColour (cyan);
            g.fillPath (path, juce::AffineTransform::scale (w / (float) WaveformOverview::numPoints, h * 0.5f)
                                  .translated (0.0f, h * 0.5f));
        }
    }

    if (dragHover)
    {
        g.fillAll (hoverBackground);
        g.setColour (cyan);
        g.drawFittedText ("Drop now!", getLocalBounds(), juce::Justification::centred, 1);
    }
    else if (overview == nullptr)
    {
        g.setColour (juce::Colours::white);
        g.drawFittedText ("Drag&Drop audio file here!", getLocalBounds(), juce::Justification::centred, 1);
    }
}

//==============================================================================================
AudioCursor::AudioCursor()
{
    setInterceptsMouseClicks (true, false);
}

int AudioCursor::getCursorX() const
{
    if (transport == nullptr)
        return -1;

    const auto total = transport->getTotalLength();

    // An empty file has no position to show (and nothing to divide by).
    if (total <= 0)
        return -1;

    // The casts avoid an integer division: position 220500 of 441000 gives 0.5, which is x = 400
    // at a width of 800.
    const double fraction = (double) transport->getNextReadPosition() / (double) total;
    const int x = (int) (fraction * getWidth());
    return (x >= 0 && x <= getWidth()) ? x : -1;
}

void AudioCursor::paint (juce::Graphics& g)
{
    const int x = getCursorX();

    if (x >= 0)
    {
        g.setColour (juce::Colours::white);
        g.fillRect (x, 0, 1, getHeight());
    }
}

//==============================================================================================
LoadWaveFormThread::LoadWaveFormThread (std::shared_ptr<WaveformOverview> o, juce::AudioTransportSource& t,
                                        std::function<void()> finished, juce::Component* centreAround)
    : juce::ThreadWithProgressWindow ("Load Audio File", true, false, 10000, {}, centreAround),
      overview (std::move (o)), transport (t), onFinished (std::move (finished))
{
}

LoadWaveFormThread::~LoadWaveFormThread()
{
    // run() uses this class's members, so the thread has to end before they are destroyed; the
    // base destructor would come too late.
    stopThread (10000);
}

bool LoadWaveFormThread::fillOverview (juce::AudioTransportSource& transport, WaveformOverview& overview,
                                       const std::function<bool (double)>& progress)
{
    // A stopped transport delivers silence, so it has to be started for the blocks to hold the
    // file's samples.
    transport.stop();
    transport.setPosition (0.0);
    transport.start();

    juce::AudioBuffer<float> work (2, loaderBlockSize);

    for (int i = 0; i < loaderBlockSize; ++i)
        overview.push (0.0f);

    const auto total = transport.getTotalLength();
    // Rounds up so that a partial last block is read too: 5000 samples give 3 blocks. A length of
    // 0 gives none, so the progress division below is not reached.
    const auto numBlocks = (total + loaderBlockSize - 1) / loaderBlockSize;
    bool completed = true;

    for (juce::int64 i = 0; i < numBlocks; ++i)
    {
        if (! progress ((double) i / (double) numBlocks))
        {
            completed = false;
            break;
        }

        work.clear();
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&work, 0, loaderBlockSize));

        const float* x = work.getReadPointer (0);

        for (int k = 0; k < loaderBlockSize; ++k)
            overview.push (x[k] * overviewGain);
    }

    transport.stop();
    transport.setPosition (0.0);
    return completed;
}

void LoadWaveFormThread::run()
{
    setStatusMessage ("loading...");
    fillOverview (transport, *overview, [this] (double p)
    {
        if (threadShouldExit())
            return false;

        setProgress (p);
        return true;
    });
    setProgress (1.0);
}

void LoadWaveFormThread::threadComplete (bool)
{
    if (onFinished)
        onFinished(); // may delete this thread object
}

//==============================================================================================
WaveformComponent::WaveformComponent()
{
    // The child added last lies on top, so the cursor is drawn over the overview and receives the
    // clicks; the mouse listeners bring them to mouseDown here.
    addAndMakeVisible (overviewView);
    addAndMakeVisible (cursor);
    setOpaque (true);
    setWantsKeyboardFocus (true);
    overviewView.addMouseListener (this, false);
    cursor.addMouseListener (this, false);
    startTimer (50);
}

WaveformComponent::~WaveformComponent()
{
    stopTimer();
    loader.reset();
}

void WaveformComponent::loadWaveform (juce::AudioTransportSource* t, std::function<void()> onLoaded)
{
    transport = t;
    cursor.transport = t;
    waveformReady = false;

    if (t == nullptr)
        return;

    // The new overview is handed to the view here, on the message thread, before the loader
    // fills it: a paint never reads a freed overview.
    auto overview = std::make_shared<WaveformOverview> ((int) (t->getTotalLength() / WaveformOverview::numPoints));
    overviewView.setOverview (overview);

    // The assignment destroys a previous loader, whose destructor stops its thread, before
    // launchThread starts the new one. isLoading() is still true while onLoaded runs, because the
    // release comes with a later message.
    loader = std::make_unique<LoadWaveFormThread> (overview, *t, [this, onLoaded]
    {
        overviewView.repaint();
        waveformReady = true;
        repaint();

        // The thread object is released after its window has finished with it.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<WaveformComponent> (this),
                                          finished = loader.get()]
        {
            // By now the component may be gone, or onLoaded may have started another load, whose
            // loader must stay.
            if (safe != nullptr && safe->loader.get() == finished)
                safe->loader.reset();
        });

        if (onLoaded)
            onLoaded();
    }, getParentComponent());

    loader->launchThread();
}

void WaveformComponent::mouseDown (const juce::MouseEvent& e)
{
    if (transport == nullptr)
        return;

    const auto total = transport->getTotalLength();

    if (total <= 0 || getWidth() <= 0)
        return;

    const int x = juce::roundToInt (e.position.x);
    const double fraction = (double) x / (double) getWidth();
    // A click at x = 200 of 800 in a 10 s file marks 2.5 s, where Space returns when it pauses.
    markSeconds = (float) (fraction * transport->getLengthInSeconds());
    transport->setNextReadPosition ((juce::int64) (fraction * (double) total));
    repaint();
}

void WaveformComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colour (0xff8c8c8c));
    g.drawRect (getLocalBounds(), 1);
}

bool WaveformComponent::keyPressed (const juce::KeyPress& key)
{
    if (transport == nullptr)
        return false;

    const int code = key.getKeyCode();

    if (code == juce::KeyPress::spaceKey)
    {
        if (transport->isPlaying())
        {
            transport->stop();
            transport->setPosition (markSeconds);
        }
        else
        {
            if (transport->hasStreamFinished())
                transport->setPosition (0.0);

            transport->start();
        }

        return true;
    }

    if (code == juce::KeyPress::returnKey)
    {
        if (transport->isPlaying())
            transport->stop();

        transport->setPosition (0.0);
        markSeconds = 0.0f;
        return true;
    }

    return false;
}

void WaveformComponent::resized()
{
    // The one-pixel margin keeps the border visible, and equal bounds keep the cursor in line with
    // the overview.
    const auto inner = getLocalBounds().reduced (1);
    overviewView.setBounds (inner);
    cursor.setBounds (inner);
}

void WaveformComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}

void WaveformComponent::timerCallback()
{
    if (waveformReady)
        cursor.repaint();

    // This repaints the children too, so each tick shows newly loaded points and lets displayScale
    // take its next step.
    repaint();
}
} // namespace tarnavel::standalone
