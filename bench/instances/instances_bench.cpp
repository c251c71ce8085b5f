// Many instances of one product in one process, as a dialogue session runs one instance per voice
// track: for each spectral product's real bundle, 1, 2, 4 and 8 instances are loaded through the
// headless VST3 host (default controls, 48 kHz stereo, 512-sample blocks, offline) and processed
// round-robin, block by block, on one core. Reported per product and instance count:
//  - x_realtime: seconds of audio each instance processes per second of wall time;
//  - cost: the time per instance relative to one instance (1.00 = flat);
//  - MB/inst: resident memory each further instance adds (after loading and a first second of
//    audio), from the kernel's count of this process's pages.
//
//     bench_instances [product ...]     (default: every product built)

#include "HostedPlugin.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
struct Bundle
{
    const char* name;
    const char* path;
};

const Bundle bundles[] = {
#ifdef QV_BUNDLE_BrisquelPro
    { "BrisquelPro", QV_BUNDLE_BrisquelPro },
#endif
#ifdef QV_BUNDLE_Brisquel
    { "Brisquel", QV_BUNDLE_Brisquel },
#endif
#ifdef QV_BUNDLE_Tarnavel
    { "Tarnavel", QV_BUNDLE_Tarnavel },
#endif
#ifdef QV_BUNDLE_Drevnik
    { "Drevnik", QV_BUNDLE_Drevnik },
#endif
#ifdef QV_BUNDLE_Casmirel
    { "Casmirel", QV_BUNDLE_Casmirel },
#endif
};

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int seconds = 10;

double residentMegabytes()
{
    malloc_trim (0);
    std::ifstream statm ("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

void pinToOneCore()
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);

    if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
        return;

    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET (cpu, &allowed))
        {
            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (cpu, &one);
            sched_setaffinity (0, sizeof (one), &one);
            std::printf ("pinned to cpu %d\n", cpu);
            return;
        }
}

// Processes `input` through the first `count` instances, block by block in turn; returns the
// wall seconds taken.
double processRoundRobin (std::vector<std::unique_ptr<quenvald::host::HostedPlugin>>& hosts, size_t count,
                          const juce::AudioBuffer<float>& input, std::vector<juce::AudioBuffer<float>>& blocks)
{
    const int numBlocks = input.getNumSamples() / blockSize;
    const auto t0 = std::chrono::steady_clock::now();

    for (int b = 0; b < numBlocks; ++b)
        for (size_t i = 0; i < count; ++i)
        {
            auto& io = blocks[i];
            for (int ch = 0; ch < 2; ++ch)
                io.copyFrom (ch, 0, input, ch, b * blockSize, blockSize);
            hosts[i]->processBlock (io);
        }

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
}

bool run (const Bundle& bundle)
{
    constexpr size_t counts[] = { 1, 2, 4, 8 };
    constexpr size_t most = 8;

    std::vector<std::unique_ptr<quenvald::host::HostedPlugin>> hosts;
    std::vector<juce::AudioBuffer<float>> blocks;
    std::vector<double> resident; // after k + 1 instances
    const auto input = quenvald::host::makeNoise (2, (int64_t) rate * seconds, 0.25f, 17);
    const auto warm = quenvald::host::makeNoise (2, (int64_t) rate, 0.25f, 29);

    for (size_t k = 0; k < most; ++k)
    {
        juce::String error;
        auto host = quenvald::host::HostedPlugin::load (juce::File (bundle.path), rate, blockSize, &error);

        if (host == nullptr)
        {
            std::fprintf (stderr, "%s: cannot load the bundle: %s\n", bundle.name, error.toRawUTF8());
            return false;
        }

        host->setLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo());
        host->instance().setNonRealtime (true);
        host->prepare (rate, blockSize);
        quenvald::host::HostEnvironment::pumpMessages (200); // let background network loads finish
        host->stream (warm, blockSize);
        hosts.push_back (std::move (host));
        blocks.emplace_back (2, blockSize);
        resident.push_back (residentMegabytes());
    }

    double single = 0;

    for (const size_t count : counts)
    {
        double best = 1.0e30;

        for (int repeat = 0; repeat < 3; ++repeat)
            best = std::min (best, processRoundRobin (hosts, count, input, blocks));

        const double perInstance = best / (double) count;
        if (count == 1)
            single = perInstance;

        const double memory = count > 1 ? (resident[count - 1] - resident[0]) / (double) (count - 1) : 0.0;
        std::printf ("%-12s %2zu instances  x_realtime %7.1f  cost %5.2f  MB/inst %6.2f  (resident %.1f MB)\n",
                     bundle.name, count, (double) seconds / perInstance, perInstance / single, memory,
                     resident[count - 1]);
        std::fflush (stdout);
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    pinToOneCore();
    quenvald::host::HostEnvironment environment;
    bool ok = true;

    for (const auto& bundle : bundles)
    {
        bool wanted = argc < 2;

        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::strcmp (argv[i], bundle.name) == 0;

        if (wanted)
            ok = run (bundle) && ok;
    }

    return ok ? 0 : 1;
}
