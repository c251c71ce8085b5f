#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quenvald::plugin
{
/** True for a main bus layout of mono in and mono out, or stereo in and stereo out; anything
    else (mixed widths, a disabled input, more channels) is refused. A product whose audio path
    works this way answers isBusesLayoutSupported() with it. */
bool isMatchingMonoOrStereo (const juce::AudioProcessor::BusesLayout& layouts);

/** True for the hosts whose offline render must leave the level meters at 0 (Adobe Audition
    and Premiere Pro). */
bool hostFreezesMetersOffline (juce::PluginHostType::HostType host) noexcept;

/** The part of an audio processor that is the same in every product.

    - One program, named after the product (getName()): the VST3 wrapper publishes a single
      program as a one-entry factory-preset list, and hosts and validators refuse a nameless
      entry. Program changes and renames are ignored.
    - No MIDI in or out, not a MIDI effect, no tail (a product with a tail overrides it).
    - The state is the parameter tree written as binary XML, with the product's own attributes
      on its root element. A state is read only when its root tag is the tree's type: a blob of
      another product, a truncated or unreadable blob, or one that is not XML changes nothing
      (a product may still take its own attributes from another root tag). A parameter whose
      child is missing from the restored tree keeps its current value; a child without "value"
      gives the parameter its default; a value that is not a finite number keeps the parameter's
      current value.
    - The offline-render host rule for the meters (metersFrozen()); the host type is detected
      once and can be replaced by tests.

    A product derives from this class, hands over its parameter tree with getParameterTree(),
    and writes and reads its own root attributes in writeStateAttributes() and
    readStateAttributes(). */
class ProductProcessor : public juce::AudioProcessor
{
public:
    explicit ProductProcessor (const BusesProperties& buses);
    ~ProductProcessor() override;

    //==========================================================================================
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    //==========================================================================================
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==========================================================================================
    /** True while the host renders offline in a host whose offline render freezes the meters:
        the level meters then read 0. */
    bool metersFrozen() const noexcept;

    juce::PluginHostType::HostType getHostType() const noexcept { return hostType.load(); }
    /** Replaces the detected host (tests reach each branch of the host rules this way). */
    void setHostType (juce::PluginHostType::HostType type) noexcept { hostType.store (type); }

protected:
    /** The tree whose state is saved and restored; its type is the state's root tag. */
    virtual juce::AudioProcessorValueTreeState& getParameterTree() = 0;

    /** How a restored root tag is compared with the tree's type: without regard to letter case
        (the framework's tag comparison, the default), or exactly. */
    virtual bool rootTagIsCaseSensitive() const { return false; }

    /** Adds the product's own attributes to the root element of a state being saved. */
    virtual void writeStateAttributes (juce::XmlElement& root);

    /** Called after a state of this product has replaced the parameter tree, with its root
        element, so that the product reads its own attributes. */
    virtual void readStateAttributes (const juce::XmlElement& root);

    /** Called instead of readStateAttributes() for a readable state whose root tag is not the
        tree's type; the parameters are left as they are. By default nothing else changes either. */
    virtual void readStateAttributesOfOtherRoot (const juce::XmlElement& root);

private:
    std::atomic<juce::PluginHostType::HostType> hostType;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductProcessor)
};

} // namespace quenvald::plugin
