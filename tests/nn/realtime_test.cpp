// Real-time evaluation: predict_into allocates nothing, matches predict, and carries
// recurrent states exactly as repeated predict calls do.
#include "alloc_counter.h"
#include "nn_test_util.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quenvald::test;

namespace
{
// Input and output storage sized from the model, plus the pointer arrays that predict_into takes.
// The pointers refer to the inner vectors' storage, so after an inner vector is assigned its
// pointer must be fetched again.
struct Buffers
{
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPtr;
    std::vector<float*> outPtr;

    explicit Buffers (const fdeep::model& m)
    {
        for (std::size_t i = 0; i < m.get_input_shapes().size(); ++i) in.emplace_back (m.input_size (i), 0.0f);
        for (std::size_t i = 0; i < m.get_output_shapes().size(); ++i) out.emplace_back (m.output_size (i), 0.0f);
        for (auto& v : in) inPtr.push_back (v.data());
        for (auto& v : out) outPtr.push_back (v.data());
    }
};

const std::string& reverbText()
{
    static const std::string text = reverbModelText (21);
    return text;
}
} // namespace

TEST (NnRealtime, AllocationCounterSeesAllocations)
{
    AllocationScope scope;
    // One allocation for the vector object and one for its 100 floats. A counter that missed these
    // would make the zero counts expected elsewhere meaningless.
    auto p = std::make_unique<std::vector<float>> (100);
    EXPECT_GE (scope.count(), 2u);
}

TEST (NnRealtime, PredictIntoAllocatesNothingAndMatchesPredict)
{
    auto m = loadModel (reverbText());
    auto ws = m.make_workspace();
    Buffers own (m), mine (m);
    std::mt19937 rng (9);
    std::vector<float> gruState1 (128, 0.0f), gruState2 (192, 0.0f);
    for (int step = 0; step < 120; ++step)
    {
        own.in[0] = randomValues (rng, 640, 6.0f);
        for (auto& v : own.in[0]) v -= 7.0f;
        own.in[1] = { 0.75f };
        own.in[2] = { 1.0f };
        // carry the states through the real-time path
        std::copy (own.out[1].begin(), own.out[1].end(), own.in[3].begin());
        // Outputs 1 and 2 feed inputs 3 and 4 of the next step. The output buffers start at zero,
        // so step 0 runs from the zero state.
        std::copy (own.out[2].begin(), own.out[2].end(), own.in[4].begin());
        mine.in = own.in;
        // The assignments above may have given the vectors new storage, which would leave the old
        // pointers dangling.
        for (std::size_t i = 0; i < mine.in.size(); ++i)
        {
            own.inPtr[i] = own.in[i].data();
            mine.inPtr[i] = mine.in[i].data();
        }

        {
            // The scope covers just the two predict_into forms; filling the buffers and the
            // evaluate call below allocate and have to stay outside it.
            AllocationScope scope;
            m.predict_into (own.inPtr.data(), own.outPtr.data());
            m.predict_into (ws, mine.inPtr.data(), mine.outPtr.data());
            ASSERT_EQ (scope.count(), 0u) << "step " << step;
        }
        // the allocating form gives the same values
        const auto y = evaluate (m, own.in);
        // Exact equality, without a tolerance: the paths must agree to the last bit, or the
        // carried states could drift apart over the 120 steps.
        ASSERT_EQ (y[0], own.out[0]);
        ASSERT_EQ (y[1], own.out[1]);
        ASSERT_EQ (y[2], own.out[2]);
        ASSERT_EQ (mine.out, own.out);
        gruState1 = own.out[1];
        gruState2 = own.out[2];
    }
    // the states moved away from zero and stay bounded
    float mag = 0;
    for (float v : gruState2) mag = std::max (mag, std::abs (v));
    EXPECT_GT (mag, 0.0f);
    EXPECT_LE (mag, 1.0f);
}

TEST (NnRealtime, WorkspacesMakeOneModelUsableFromSeveralThreads)
{
    const auto m = loadModel (reverbText());
    std::mt19937 rng (4);
    Buffers ref (m);
    ref.in[0] = randomValues (rng, 640, 3.0f);
    ref.in[3] = randomValues (rng, 128, 0.5f);
    for (std::size_t i = 0; i < ref.in.size(); ++i) ref.inPtr[i] = ref.in[i].data();
    auto ws = m.make_workspace();
    m.predict_into (ws, ref.inPtr.data(), ref.outPtr.data());

    std::vector<std::thread> threads;
    std::vector<int> ok (4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            // Each thread has its own workspace and buffers; the model and ref are shared but only
            // read while the threads run.
            auto w = m.make_workspace();
            Buffers b (m);
            b.in = ref.in;
            for (std::size_t i = 0; i < b.in.size(); ++i) b.inPtr[i] = b.in[i].data();
            bool same = true;
            for (int k = 0; k < 50; ++k)
            {
                // The inputs stay the same for all 50 calls, so a result that changed would mean
                // the workspace carries something over from one call to the next.
                m.predict_into (w, b.inPtr.data(), b.outPtr.data());
                same = same && b.out == ref.out;
            }
            // Each thread writes its own int. In a std::vector<bool> neighbouring flags may share
            // a byte, and these writes would race.
            ok[std::size_t (t)] = same ? 1 : 0;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ (ok, (std::vector<int> { 1, 1, 1, 1 }));
}
