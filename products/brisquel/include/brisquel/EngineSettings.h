#pragma once

namespace brisquel
{
// The controls Brisquel's engine reads, as plain values: the processor fills them from its
// parameters for every chunk it hands to the engines. Values that are not finite are read as
// the defaults given here.
struct EngineSettings
{
    float sensitivity = 50.0f; // %
    float reduction = 100.0f;  // %
    float makeupDb = 0.0f;     // dB, 0..10
    int roomType = 1;          // 0 small, 1 medium, 2 large; any other value runs no network
    bool bypass = false;       // the engine's own switch: no network, estimate falls to 0, no make-up
    bool offline = false;      // a non-real-time render: no display taps
};
} // namespace brisquel
