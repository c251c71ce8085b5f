// A tiny VST3 plug-in with exactly known behaviour, used to prove the test host:
// output = input * gain, delayed by a rate-dependent latency (100 + rate/1000
// samples), also while the host bypasses it; mono/mono and stereo/stereo only.
// Its "allocate" switch makes processBlock allocate, so the allocation watch of
// the host tests can be shown to catch an allocation inside a real bundle.
// Programs, state blobs and the layout rule come from the products' processor base,
// so the fixture answers a host the way every product does.

#include <qv_plugin/ProductProcessor.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qvfixture
{

volatile void* allocationSink = nullptr;

class FixtureEditor : public juce::AudioProcessorEditor
{
public:
    explicit FixtureEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (320, 200); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff3366aa));
        g.setColour (juce::Colours::white);
        g.fillRect (getLocalBounds().removeFromBottom (40));
    }
};

class FixtureProcessor : public quenvald::plugin::ProductProcessor
{
public:
    FixtureProcessor()
        : ProductProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          state (*this, nullptr, "QvHostFixture", createLayout())
    {
        gain = state.getRawParameterValue ("gain");
        allocate = state.getRawParameterValue ("allocate");
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                                 juce::NormalisableRange<float> (0.0f, 2.0f, 0.01f), 1.0f));
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "allocate", 1 }, "Allocate", false));
        return layout;
    }

    static int latencyFor (double rate) { return 100 + (int) (rate / 1000.0); }

    const juce::String getName() const override { return "QvHostFixture"; }

    void prepareToPlay (double rate, int) override
    {
        const int d = latencyFor (rate);
        setLatencySamples (d);
        for (auto& line : lines)
            line.assign ((size_t) d + 1, 0.0f);
        writePos = 0;
    }

    void releaseResources() override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return quenvald::plugin::isMatchingMonoOrStereo (layouts);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (allocate->load() >= 0.5f)
        {
            auto* p = new float[(size_t) buffer.getNumSamples() + 1];
            allocationSink = p;
            delete[] p;
        }
        run (buffer, gain->load());
    }

    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { run (buffer, 1.0f); }

    juce::AudioProcessorEditor* createEditor() override { return new FixtureEditor (*this); }
    bool hasEditor() const override { return true; }

protected:
    juce::AudioProcessorValueTreeState& getParameterTree() override { return state; }

private:
    void run (juce::AudioBuffer<float>& buffer, float g)
    {
        const int n = buffer.getNumSamples();
        const int channels = juce::jmin (buffer.getNumChannels(), 2);
        const size_t size = lines[0].size();
        size_t pos = writePos;
        for (int i = 0; i < n; ++i)
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                auto& line = lines[(size_t) ch];
                line[pos] = buffer.getSample (ch, i);
                buffer.setSample (ch, i, g * line[(pos + 1) % size]);
            }
            pos = (pos + 1) % size;
        }
        writePos = pos;
    }

    juce::AudioProcessorValueTreeState state;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* allocate = nullptr;
    std::vector<float> lines[2];
    size_t writePos = 0;
};

} // namespace qvfixture

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qvfixture::FixtureProcessor();
}
