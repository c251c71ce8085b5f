#pragma once

namespace brisquelpro
{
// The controls the reverb-reduction engine reads, as plain values: the processor fills them
// from its parameters for every chunk it hands to the engines. Values that are not finite are
// read as the defaults given here.
struct EngineSettings
{
    struct Band
    {
        float sensitivity = 75.0f; // %
        float reduction = 100.0f;  // %
        float attack = 0.0f;       // ms
        float release = 0.0f;      // ms
    };

    Band broadband;                 // the controls outside Spectral Focus mode
    Band low, mid, high;            // the bands' controls in Spectral Focus mode
    float lowMidFreq = 400.0f;      // Hz
    float midHighFreq = 3000.0f;    // Hz
    float makeupGainDb = 0.0f;
    bool spectralFocus = false;     // three bands instead of one
    bool bypass = false;            // the engine's own bypass: no network; the estimate fades out
    bool difference = false;        // output what the reduction removes
    bool offline = false;           // a non-real-time render: no display taps
};
} // namespace brisquelpro
