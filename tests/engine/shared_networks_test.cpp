// Networks shared by every instance in one process: one object per kind and text, alive while
// any user holds it, rebuilt after the last one let it go; failed builds leave nothing behind.
// And the reverb holders evaluating one shared network, each with its own states.

#include "quenvald/ReverbNetworkHolder.h"
#include "quenvald/SharedNetworks.h"

#include "alloc_counter.h"
#include "nn_model_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

using quenvald::SharedNetworks;

namespace
{
struct Built
{
    explicit Built (int v) : value (v) { ++alive; }
    ~Built() { --alive; }
    int value;
    static inline std::atomic<int> alive { 0 };
};

std::shared_ptr<const Built> get (const std::string& kind, const std::string& text, std::atomic<int>& builds, int value = 1)
{
    return SharedNetworks::get<const Built> (kind, text, [&] {
        ++builds;
        return std::make_shared<const Built> (value);
    });
}
} // namespace

TEST (SharedNetworks, OneObjectPerKindAndTextWhileItHasUsers)
{
    std::atomic<int> builds { 0 };
    const auto before = SharedNetworks::numLive();

    auto a = get ("kind A", "text 1", builds);
    auto b = get ("kind A", "text 1", builds);
    EXPECT_EQ (a, b);
    EXPECT_EQ (builds.load(), 1);

    auto otherText = get ("kind A", "text 2", builds);
    auto otherKind = get ("kind B", "text 1", builds);
    EXPECT_NE (otherText, a);
    EXPECT_NE (otherKind, a);
    EXPECT_EQ (builds.load(), 3);
    EXPECT_EQ (SharedNetworks::numLive(), before + 3);
    EXPECT_EQ (Built::alive.load(), 3);

    // The object stays while any user holds it, and goes with the last one.
    a.reset();
    EXPECT_EQ (Built::alive.load(), 3);
    b.reset();
    EXPECT_EQ (Built::alive.load(), 2);
    EXPECT_EQ (SharedNetworks::numLive(), before + 2);

    // Asked for again, it is built again.
    auto again = get ("kind A", "text 1", builds, 7);
    EXPECT_EQ (builds.load(), 4);
    EXPECT_EQ (again->value, 7);
}

TEST (SharedNetworks, AFailedBuildThrowsAndLeavesNothingBehind)
{
    const auto before = SharedNetworks::numLive();
    EXPECT_THROW (SharedNetworks::get<const Built> ("failing", "text", []() -> std::shared_ptr<const Built> {
                      throw std::runtime_error ("broken text");
                  }),
                  std::runtime_error);
    EXPECT_EQ (SharedNetworks::numLive(), before);

    std::atomic<int> builds { 0 };
    auto good = get ("failing", "text", builds);
    EXPECT_NE (good, nullptr);
    EXPECT_EQ (builds.load(), 1);
}

TEST (SharedNetworks, LoadsRacingOnOneTextEndWithOneObject)
{
    std::atomic<int> builds { 0 };
    std::vector<std::shared_ptr<const Built>> got (8);
    std::vector<std::thread> threads;

    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back ([&, i] { got[i] = get ("racing", "text", builds); });

    for (auto& t : threads)
        t.join();

    for (const auto& g : got)
        EXPECT_EQ (g, got[0]);

    EXPECT_GE (builds.load(), 1);
    got.clear();
    EXPECT_EQ (Built::alive.load(), 0);
}

TEST (SharedNetworks, ReverbHoldersShareOneNetworkAndKeepTheirOwnStates)
{
    using quenvald::ReverbNetworkHolder;
    const auto text = quenvald::test::reverbModelText (5);

    ReverbNetworkHolder a, b, alone;
    a.install (ReverbNetworkHolder::buildNetworkFromText (text));
    b.install (ReverbNetworkHolder::buildNetworkFromText (text));
    ASSERT_NE (a.getNetwork(), nullptr);
    EXPECT_EQ (a.getNetwork(), b.getNetwork()) << "one text built twice";

    // The lone holder's network is built while the others hold theirs, so it is the same one:
    // what counts is that a and b, fed different frames in turn, each give what one holder
    // fed only its own frames gives.
    alone.install (ReverbNetworkHolder::buildNetworkFromText (text));

    std::vector<float> frameA (ReverbNetworkHolder::numTargetBins), frameB (ReverbNetworkHolder::numTargetBins);
    std::vector<float> outA (ReverbNetworkHolder::numTargetBins), outB (ReverbNetworkHolder::numTargetBins),
        outAlone (ReverbNetworkHolder::numTargetBins);

    for (int hop = 0; hop < 40; ++hop)
    {
        for (int k = 0; k < ReverbNetworkHolder::numTargetBins; ++k)
        {
            frameA[(size_t) k] = 0.5f + 0.4f * std::sin (0.1f * (float) (k * (hop + 1)));
            frameB[(size_t) k] = 0.2f + 0.1f * std::cos (0.3f * (float) (k + hop));
        }

        quenvald::test::AllocationScope watch;
        a.predict (frameA.data(), outA.data(), 0.7f, 0.8f);
        b.predict (frameB.data(), outB.data(), 0.3f, 0.5f);
        alone.predict (frameA.data(), outAlone.data(), 0.7f, 0.8f);
        EXPECT_EQ (watch.count(), 0u);

        ASSERT_EQ (outA, outAlone) << "hop " << hop;
    }
    EXPECT_NE (outA, outB);
}
