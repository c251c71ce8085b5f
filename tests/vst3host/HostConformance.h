#pragma once

// The host conformance suite: the same checks on every plug-in bundle, driven by a
// small description of the product (what a host must see, hear and store).
//
// A host test binary tests one bundle. Its product folder defines
// quenvald::test::productUnderTest() (the descriptor) and registers the binary with
// qv_add_host_suite (tests/vst3host.cmake); the suite's cases then run on that bundle
// as Bundle/HostConformance.<Case>/<Product>, beside the product's own host tests.

#include "HostTestSupport.h"

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace quenvald::test
{

// One parameter as a host sees it, in the plug-in's index order.
struct ParameterSpec
{
    const char* id = "";      // the plug-in's parameter id (its VST3 id is JUCE's hash of it)
    const char* name = "";
    bool isSwitch = false;    // two states; "on" from a raw value of 0.5
    float min = 0, max = 1;   // continuous parameters: range, step and default in plain units
    float step = 0;
    float def = 0;            // switches: 0 or 1
    int decimals = 1;         // digits after the point in the parameter's text
    // False for a parameter that must not be automated while the audio thread is
    // watched for allocations (the fixture's "allocate" switch, which allocates on purpose).
    bool automateInAllocationCheck = true;
    // False for a parameter the host must not offer for automation (a value the plug-in
    // moves itself, such as an automatic make-up gain).
    bool isAutomatable = true;
    // The value a fresh instance's saved state holds, where it is not `def` (a declared
    // default off the parameter's step, which the host reads snapped onto it).
    std::optional<float> stateDefault;
};

// A value typed into a parameter and the text it must then show (steps and clamping).
struct TextCase
{
    int index;
    const char* typed;
    const char* shown;
};

struct LayoutCase
{
    juce::AudioChannelSet in, out;
    bool accepted;
};

// What the reported latency must be at one rate, and how the impulse comes out.
struct LatencyExpectation
{
    int nominal = 0;            // the latency the product's rule gives
    int tolerance = 0;          // allowed |reported - nominal|; 0: exactly the rule
    // The engine runs at another rate: the resamplers smear the impulse, whose peak must sit
    // within a sample of the latency and be at least minPeak high, whatever the blocks.
    bool resampled = false;
    // Resampled, and the peak still sits exactly on the latency (the product's converters
    // keep the delay a whole number of host samples).
    bool exactPeak = false;
    float minPeak = 0;
    float peakTolerance = 0;    // not resampled: allowed |peak - 1|
};

// A setting with its own latency rule (for example a low-latency mode). A fresh instance is
// in the first mode; `enter` switches a fresh instance into this one.
struct ProductMode
{
    const char* name = "default";
    std::function<void (host::HostedPlugin&)> enter;
    std::function<LatencyExpectation (double rate)> latency;
};

struct NamedBlob
{
    juce::String what;
    juce::MemoryBlock blob;
};

struct ProductDescriptor
{
    // ---- identity
    juce::String name;                  // plug-in name; the test names carry it too
    juce::String vendor = "Quenvald";
    juce::String category;              // a word the VST3 category must contain
    juce::File bundle;
    double tailSeconds = 0;
    std::vector<juce::String> programs; // names a VST3 host must list (one program: the product's name)

    // ---- parameters
    std::vector<ParameterSpec> parameters;
    // JUCE's wrapper adds the host bypass as one more parameter (id 'byps'), unless the
    // product's own parameter `hostBypassIndex` is the host's bypass.
    bool wrapperAddsHostBypass = true;
    int hostBypassIndex = -1;
    std::vector<TextCase> textCases;    // product cases beside the derived step/clamp cases

    // ---- buses
    juce::String inputBus = "Input", outputBus = "Output";
    juce::AudioChannelSet defaultLayout = juce::AudioChannelSet::stereo();
    std::vector<LayoutCase> layouts;    // main-bus layouts a host asks for, accepted or not

    // ---- audio
    std::vector<ProductMode> modes;     // at least one
    // Puts an instance into a setting that passes the input unchanged (delayed by the
    // latency); empty when the product has none.
    std::function<void (host::HostedPlugin&)> makeTransparent;
    float transparentTolerance = 1.0e-5f;
    // The output carries the product's own random noise, so no two runs give the same samples.
    bool addsNoise = false;

    // ---- state
    juce::String stateRoot;             // root tag of the plug-in's XML state
    bool stateRootCaseSensitive = false; // true: a root in other letter case is refused
    // Changes the instance beyond its parameters (which the suite moves itself), so a
    // round trip shows that this part of the state travels too. May be empty.
    std::function<void (host::HostedPlugin&)> alterState;
    // The product's own malformed blobs, made from a good one; each must change nothing.
    std::function<std::vector<NamedBlob> (const juce::MemoryBlock& good)> malformedStates;

    // ---- editor
    int editorWidth = 0, editorHeight = 0;
};

// ---- pieces the products' descriptors share

// A descriptor with the identity every product sets alike: its name (also its one program and
// its state's root tag), the category word and the bundle under test.
ProductDescriptor namedDescriptor (const juce::String& name, const juce::String& category);

// Mono and stereo (same in and out) accepted; mixed mono/stereo, LCR and, when asked, 5.1
// refused.
std::vector<LayoutCase> monoAndStereoLayouts (bool withFivePointOne = true);

// The latency of a product whose engine runs at the host rate at 44.1 and 48 kHz (exactly
// `base48k` samples there) and converts every other rate: there it is close to the base
// latency scaled to the rate plus the resamplers' 3 samples, within 2 % + 64 samples +
// `extraTolerance`, and the band-limited impulse keeps about engine/host rate of its height.
LatencyExpectation convertedRateLatency (double rate, int base48k, double extraTolerance = 0.0);

// Defined once per host test binary: the product whose bundle it tests.
const ProductDescriptor& productUnderTest();

// GoogleTest shows the product's name rather than the descriptor's address.
inline void PrintTo (const ProductDescriptor* d, std::ostream* os) { *os << (d != nullptr ? d->name : juce::String ("none")); }

class HostConformance : public ::testing::TestWithParam<const ProductDescriptor*>
{
protected:
    const ProductDescriptor& product() const { return *GetParam(); }

    // A fresh instance of the product, switched into mode `mode`.
    std::unique_ptr<host::HostedPlugin> load (size_t mode = 0) const;
};

} // namespace quenvald::test
