// The bundles one host test binary drives, fixed when the binary is built; the
// conformance suite itself is compiled once for every binary.

#include "HostTestSupport.h"

namespace quenvald::test
{

juce::File bundleUnderTest()
{
    return juce::File (juce::String (QV_TEST_BUNDLE));
}

juce::File fixtureBundle()
{
    return juce::File (juce::String (QV_FIXTURE_BUNDLE));
}

} // namespace quenvald::test
