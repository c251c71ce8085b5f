#include "qv_plugin/ProductProcessor.h"

#include <cmath>

namespace quenvald::plugin
{
bool isMatchingMonoOrStereo (const juce::AudioProcessor::BusesLayout& layouts)
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == out;
}

bool hostFreezesMetersOffline (juce::PluginHostType::HostType host) noexcept
{
    return host == juce::PluginHostType::AdobeAudition || host == juce::PluginHostType::AdobePremierePro;
}

//==============================================================================================
ProductProcessor::ProductProcessor (const BusesProperties& buses)
    : juce::AudioProcessor (buses),
      hostType (juce::PluginHostType().type)
{
}

ProductProcessor::~ProductProcessor() = default;

const juce::String ProductProcessor::getProgramName (int index)
{
    return index == 0 ? getName() : juce::String();
}

bool ProductProcessor::metersFrozen() const noexcept
{
    return isNonRealtime() && hostFreezesMetersOffline (hostType.load());
}

void ProductProcessor::writeStateAttributes (juce::XmlElement&) {}

void ProductProcessor::readStateAttributes (const juce::XmlElement&) {}

void ProductProcessor::readStateAttributesOfOtherRoot (const juce::XmlElement&) {}

//==============================================================================================
void ProductProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = getParameterTree().copyState();
    std::unique_ptr<juce::XmlElement> xml (state.createXml());

    if (xml == nullptr)
        return;

    writeStateAttributes (*xml);
    copyXmlToBinary (*xml, destData);
}

void ProductProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The binary header alone is 8 bytes: anything up to that holds no XML.
    if (data == nullptr || sizeInBytes <= 8)
        return;

    std::unique_ptr<juce::XmlElement> xml (getXmlFromBinary (data, sizeInBytes));
    auto& parameters = getParameterTree();
    const auto treeType = parameters.state.getType();

    // Only this product's own state is taken; anything unreadable is ignored as a whole, and
    // another root tag leaves the parameters as they are.
    if (xml == nullptr)
        return;

    const bool ownRoot = rootTagIsCaseSensitive() ? xml->getTagName() == treeType.toString()
                                                  : xml->hasTagName (treeType.toString());

    if (! ownRoot)
    {
        readStateAttributesOfOtherRoot (*xml);
        return;
    }

    auto restored = juce::ValueTree::fromXml (*xml);

    if (! restored.isValid())
        return;

    // The tree replaces the parameter tree as the framework's replacement defines it: a
    // parameter with a child takes the child's "value" (its default when the child has none),
    // and a parameter without a child keeps its current value. Both are written into the tree
    // here, so that the new tree holds a value for every parameter and a later save keeps it.
    juce::ValueTree tree (treeType);

    for (auto child : restored)
    {
        auto copy = child.createCopy();

        if (copy.hasType ("PARAM"))
        {
            if (auto* param = parameters.getParameter (copy.getProperty ("id").toString()))
            {
                if (! copy.hasProperty ("value"))
                {
                    copy.setProperty ("value", param->convertFrom0to1 (param->getDefaultValue()), nullptr);
                }
                else
                {
                    // A value that is not a finite number keeps the parameter's current value.
                    const auto text = copy.getProperty ("value").toString().trim();
                    const double v = text.getDoubleValue();
                    const bool numeric = text.isNotEmpty() && text.containsOnly ("0123456789+-.eE") && std::isfinite (v);

                    if (! numeric)
                        copy.setProperty ("value", param->convertFrom0to1 (param->getValue()), nullptr);
                }
            }
        }

        tree.appendChild (copy, nullptr);
    }

    for (auto* p : getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (param == nullptr || parameters.getParameter (param->paramID) != param
            || tree.getChildWithProperty ("id", param->paramID).isValid())
            continue;

        juce::ValueTree kept ("PARAM");
        kept.setProperty ("id", param->paramID, nullptr);
        kept.setProperty ("value", param->convertFrom0to1 (param->getValue()), nullptr);
        tree.appendChild (kept, nullptr);
    }

    parameters.replaceState (tree);
    readStateAttributes (*xml);
}

} // namespace quenvald::plugin
