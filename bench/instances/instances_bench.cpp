// Many instances of one product in one process, as a dialogue session runs one instance per voice
// track: for each spectral product's real bundle, 1, 2, 4 and 8 instances are loaded through the
// headless VST3 host (default controls, 48 kHz stereo, 512-sample blocks, offline) and processed
// round-robin, block by block, on one core. Reported per product and instance count, as the median
// over the repeats with the lowest and highest repeat beside it:
//  - x_realtime: seconds of audio each instance processes per second of wall time;
//  - cost: the time per instance relative to one instance (1.00 = flat), taken within each repeat
//    (the counts of one repeat run one after another, so a slower spell of the machine moves
//    numerator and denominator alike);
//  - MB/inst: resident memory each further instance adds (after loading and a first second of
//    audio), from the kernel's count of this process's pages.
//
//     bench_instances [--cpu N] [--repeats R] [--warmup S] [--seconds S] [--counts 1,N,...]
//                     [--bundle NAME=PATH]... [product ...]
//
//  --cpu N      the core to run on (default: QV_BENCH_CPU, else the first core allowed)
//  --repeats R  timed runs per instance count (default 5)
//  --warmup S   seconds of audio every instance processes before each count's first run (default 2)
//  --seconds S  seconds of audio per timed run (default 10)
//  --counts L   the instance counts, rising and starting with 1, at most 8 (default 1,2,4,8)
//  --bundle NAME=PATH  runs product NAME from another bundle (another build, to compare)
//  products     default: every product built

#include "HostedPlugin.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
constexpr size_t most = 8;

struct Options
{
    int cpu = -1; // -1: QV_BENCH_CPU, else the first core allowed
    int repeats = 5;
    int warmupSeconds = 2;
    int seconds = 10;
    std::vector<size_t> counts { 1, 2, 4, 8 };
    std::vector<std::string> products;
    std::vector<std::pair<std::string, std::string>> bundlePaths; // product, bundle
};

double residentMegabytes()
{
    malloc_trim (0);
    std::ifstream statm ("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// Pins this thread (and the threads it starts later) to `cpu`, or to the first core allowed
// when cpu < 0. Returns the core, or -1 when it cannot be had.
int pinToOneCore (int cpu)
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);

    if (sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
        return -1;

    if (cpu < 0)
        for (int c = 0; c < CPU_SETSIZE && cpu < 0; ++c)
            if (CPU_ISSET ((size_t) c, &allowed))
                cpu = c;

    if (cpu < 0 || cpu >= CPU_SETSIZE || ! CPU_ISSET ((size_t) cpu, &allowed))
        return -1;

    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET ((size_t) cpu, &one);
    return sched_setaffinity (0, sizeof (one), &one) == 0 ? cpu : -1;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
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

std::string bundlePath (const Bundle& bundle, const Options& options)
{
    for (const auto& [name, path] : options.bundlePaths)
        if (name == bundle.name)
            return path;

    return bundle.path;
}

bool run (const Bundle& bundle, const Options& options)
{
    std::vector<std::unique_ptr<quenvald::host::HostedPlugin>> hosts;
    std::vector<juce::AudioBuffer<float>> blocks;
    std::vector<double> resident; // after k + 1 instances
    const auto input = quenvald::host::makeNoise (2, (int64_t) rate * options.seconds, 0.25f, 17);
    const auto first = quenvald::host::makeNoise (2, (int64_t) rate, 0.25f, 29);
    const auto warm = quenvald::host::makeNoise (2, (int64_t) rate * std::max (1, options.warmupSeconds), 0.25f, 31);

    const auto& counts = options.counts;

    for (size_t k = 0; k < counts.back(); ++k)
    {
        juce::String error;
        auto host = quenvald::host::HostedPlugin::load (juce::File (bundlePath (bundle, options)), rate, blockSize, &error);

        if (host == nullptr)
        {
            std::fprintf (stderr, "%s: cannot load the bundle: %s\n", bundle.name, error.toRawUTF8());
            return false;
        }

        if (! host->setLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()))
        {
            std::fprintf (stderr, "%s: the bundle refuses a stereo layout\n", bundle.name);
            return false;
        }

        host->instance().setNonRealtime (true);
        host->prepare (rate, blockSize);
        quenvald::host::HostEnvironment::pumpMessages (200); // let background network loads finish
        host->stream (first, blockSize);
        hosts.push_back (std::move (host));
        blocks.emplace_back (2, blockSize);
        resident.push_back (residentMegabytes());
    }

    // Every count's first run after a warm-up of all its instances; then the repeats go through
    // the counts in turn, so each repeat's ratios compare runs made close together.
    const size_t numCounts = counts.size();
    std::vector<std::vector<double>> perInstance (numCounts); // seconds per instance, per repeat

    for (int repeat = 0; repeat < options.repeats; ++repeat)
        for (size_t c = 0; c < numCounts; ++c)
        {
            if (repeat == 0 && options.warmupSeconds > 0)
                processRoundRobin (hosts, counts[c], warm, blocks);

            perInstance[c].push_back (processRoundRobin (hosts, counts[c], input, blocks) / (double) counts[c]);
        }

    std::printf ("%s\n", bundlePath (bundle, options).c_str());
    std::printf ("%-12s  n  x_realtime median [min, max]   cost median [min, max]   MB/inst  (resident MB)\n",
                 bundle.name);

    for (size_t c = 0; c < numCounts; ++c)
    {
        const size_t count = counts[c];
        std::vector<double> factor, cost;

        for (size_t r = 0; r < perInstance[c].size(); ++r)
        {
            factor.push_back ((double) options.seconds / perInstance[c][r]);
            cost.push_back (perInstance[c][r] / perInstance[0][r]);
        }

        const double memory = count > 1 ? (resident[count - 1] - resident[0]) / (double) (count - 1) : 0.0;
        std::printf ("%-12s %2zu  %7.1f [%6.1f, %6.1f]   %5.2f [%5.2f, %5.2f]   %6.2f  (%.1f)\n", bundle.name, count,
                     median (factor), *std::min_element (factor.begin(), factor.end()),
                     *std::max_element (factor.begin(), factor.end()), median (cost),
                     *std::min_element (cost.begin(), cost.end()), *std::max_element (cost.begin(), cost.end()),
                     memory, resident[count - 1]);
    }

    std::fflush (stdout);
    return true;
}

// "1,2,8": rising counts from 1 up to `most`.
bool readCounts (const std::string& list, std::vector<size_t>& counts)
{
    std::vector<size_t> read;
    size_t start = 0;

    while (start <= list.size())
    {
        const size_t comma = std::min (list.find (',', start), list.size());
        const int n = std::atoi (list.substr (start, comma - start).c_str());

        if (n < 1 || (size_t) n > most || (! read.empty() && (size_t) n <= read.back()))
            return false;

        read.push_back ((size_t) n);
        start = comma + 1;
    }

    if (read.empty() || read.front() != 1)
        return false;

    counts = read;
    return true;
}

bool readOptions (int argc, char** argv, Options& options)
{
    if (const char* env = std::getenv ("QV_BENCH_CPU"); env != nullptr && *env != 0)
        options.cpu = std::atoi (env);

    // The numeric options, each with its least value.
    const struct
    {
        const char* flag;
        int* value;
        int least;
    } numbers[] = { { "--cpu", &options.cpu, 0 },
                    { "--repeats", &options.repeats, 1 },
                    { "--warmup", &options.warmupSeconds, 0 },
                    { "--seconds", &options.seconds, 1 } };

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const auto* number = std::find_if (std::begin (numbers), std::end (numbers), [&] (const auto& n) { return a == n.flag; });

        if (number != std::end (numbers))
        {
            if (i + 1 >= argc || (*number->value = std::atoi (argv[++i])) < number->least)
                return false;
        }
        else if (a == "--counts")
        {
            if (i + 1 >= argc || ! readCounts (argv[++i], options.counts))
                return false;
        }
        else if (a == "--bundle")
        {
            const std::string v = i + 1 < argc ? argv[++i] : "";
            const auto eq = v.find ('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                return false;
            options.bundlePaths.emplace_back (v.substr (0, eq), v.substr (eq + 1));
        }
        else if (a.rfind ("--", 0) == 0)
            return false;
        else
            options.products.push_back (a);
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    if (! readOptions (argc, argv, options))
    {
        std::fprintf (stderr, "usage: bench_instances [--cpu N] [--repeats R] [--warmup S] [--seconds S] [--counts 1,N,...] "
                              "[--bundle NAME=PATH]... [product ...]\n");
        return 2;
    }

    const int cpu = pinToOneCore (options.cpu);

    if (cpu < 0)
    {
        std::fprintf (stderr, "cannot run on cpu %d (not among the cores this process may use)\n", options.cpu);
        return 2;
    }

    std::printf ("cpu %d, %d repeats of %d s after %d s of warm-up, 48 kHz stereo, %d-sample blocks\n", cpu,
                 options.repeats, options.seconds, options.warmupSeconds, blockSize);
    quenvald::host::HostEnvironment environment;
    bool ok = true;

    for (const auto& bundle : bundles)
        if (options.products.empty()
            || std::find (options.products.begin(), options.products.end(), bundle.name) != options.products.end())
            ok = run (bundle, options) && ok;

    return ok ? 0 : 1;
}
