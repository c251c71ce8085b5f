// Drevnik's built-in impulse network: the committed text is the one the product embeds, has the
// layout and interface the holders rely on, reproduces the trainer's recorded sequence within
// 1e-4 with the model library carrying its own recurrent states, is what both loading roads
// install, round-trips as a full-size enciphered model file, and in the engine removes clicks
// while leaving steady sound alone.
#include <unistd.h>
#include "alloc_counter.h"
#include "drevnik_test_signals.h"
#include "text_file.h"

#include "drevnik/ModelFile.h"
#include "drevnik/ModelLoader.h"
#include "drevnik/NoiseReductionEngine.h"
#include "drevnik/NoiseReductionModel.h"

#include <fdeep/fdeep.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;
using namespace drevnik;

namespace
{
const fs::path textPath = fs::path (QV_SOURCE_DIR) / "models/drevnik/base_model.json";
const fs::path referencePath = fs::path (QV_DREVNIK_REFERENCE_DIR) / "base_model.sequence.json";

bool close (float got, float want)
{
    const double d = std::abs (double (got) - double (want));
    return d <= 1e-4 || d <= 1e-4 * std::abs (double (want));
}

// Runs the recorded sequence through `m`, carrying the states itself; returns the largest
// deviation and reports every value outside the tolerance (at most ten).
double replaySequence (const fdeep::model& m)
{
    const auto seq = nlohmann::json::parse (quenvald::test::readTextFile (referencePath));
    const auto stateIn = seq.at ("state_inputs").get<std::vector<std::size_t>>();
    const auto stateOut = seq.at ("state_outputs").get<std::vector<std::size_t>>();
    const auto steps = seq.at ("steps").get<std::size_t>();
    EXPECT_GE (steps, 50u);

    const std::vector<std::size_t> inSizes { 384, 1, 128, 256 }, outSizes { 128, 128, 256 };
    auto ws = m.make_workspace();
    std::vector<std::vector<float>> in (4), out (3);
    for (std::size_t i = 0; i < 4; ++i) in[i].assign (inSizes[i], 0.0f);
    for (std::size_t i = 0; i < 3; ++i) out[i].assign (outSizes[i], 0.0f);
    double worst = 0.0;
    int mismatches = 0;

    for (std::size_t t = 0; t < steps && mismatches < 10; ++t)
    {
        for (std::size_t i = 0; i < 4; ++i)
        {
            const bool isState = std::find (stateIn.begin(), stateIn.end(), i) != stateIn.end();
            if (isState && t > 0)
                continue; // carried from the library's own outputs
            in[i] = seq["inputs"][t][i].get<std::vector<float>>();
            EXPECT_EQ (in[i].size(), inSizes[i]);
        }

        const float* inPtr[] = { in[0].data(), in[1].data(), in[2].data(), in[3].data() };
        float* outPtr[] = { out[0].data(), out[1].data(), out[2].data() };

        {
            quenvald::test::AllocationScope scope;
            m.predict_into (ws, inPtr, outPtr);
            EXPECT_EQ (scope.count(), 0u) << "step " << t;
        }

        for (std::size_t o = 0; o < 3; ++o)
        {
            const auto want = seq["outputs"][t][o].get<std::vector<float>>();
            EXPECT_EQ (want.size(), outSizes[o]);

            for (std::size_t k = 0; k < want.size() && k < out[o].size(); ++k)
            {
                EXPECT_TRUE (std::isfinite (out[o][k]));
                worst = std::max (worst, std::abs ((double) out[o][k] - (double) want[k]));

                if (! close (out[o][k], want[k]) && ++mismatches <= 10)
                    ADD_FAILURE() << "step " << t << " output " << o << " value " << k << ": expected " << want[k]
                                  << ", got " << out[o][k];
            }
        }

        for (std::size_t s = 0; s < stateIn.size(); ++s)
            in[stateIn[s]] = out[stateOut[s]];
    }

    return worst;
}

// Energy of x over the samples where mask is set (or not set).
double maskedEnergy (const std::vector<float>& x, const std::vector<bool>& mask, bool where)
{
    double e = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        if (mask[i] == where)
            e += (double) x[i] * x[i];
    return e;
}

std::vector<float> runEngine (std::vector<float> x, const EngineSettings& s)
{
    NoiseReductionEngine engine;
    engine.setFollower (false);
    engine.prepare (48000.0);
    for (size_t pos = 0; pos < x.size(); pos += 480)
        engine.process (x.data() + pos, (int) std::min<size_t> (480, x.size() - pos), s);
    // Undo the latency so that masks line up.
    const int latency = engine.getLatencySamples();
    std::vector<float> y (x.size(), 0.0f);
    std::copy (x.begin() + latency, x.end(), y.begin());
    return y;
}
} // namespace

TEST (DrevnikBuiltInNetwork, CommittedTextIsEmbeddedWithItsLayout)
{
    ASSERT_TRUE (fs::exists (textPath));
    const auto text = quenvald::test::readTextFile (textPath);
    EXPECT_EQ (text.find_first_of (" \n\t"), std::string::npos) << "compact form";
    EXPECT_EQ (text.find ("\"tests\""), std::string::npos) << "the built-in text carries no test cases";
    EXPECT_EQ (text.rfind ("{\"architecture\":", 0), 0u);

    const auto doc = nlohmann::ordered_json::parse (text);
    std::vector<std::string> keys;
    for (const auto& item : doc.items())
        keys.push_back (item.key());
    EXPECT_EQ (keys, (std::vector<std::string> { "architecture", "image_data_format", "input_shapes", "output_shapes",
                                                  "trainable_params", "hash" }));
    EXPECT_EQ (doc["architecture"]["config"]["name"], "model_1");
    EXPECT_EQ (doc["architecture"]["config"]["layers"].size(), 28u);
    EXPECT_EQ (doc["trainable_params"].size(), 15u);
    const auto hash = doc["hash"].get<std::string>();
    EXPECT_EQ (hash.size(), 64u);
    EXPECT_EQ (hash.find_first_not_of ("0123456789abcdef"), std::string::npos);

    // The product's own copy is this text: the built-in network builds and its holders run it.
    const auto builtIn = buildBuiltInNoiseNetwork();
    ASSERT_NE (builtIn, nullptr) << "the build embeds no built-in network";
    EXPECT_EQ (builtIn->name, builtInModelName);
    EXPECT_TRUE (builtIn->builtIn);
    EXPECT_EQ (builtIn->model->hash(), hash);
}

TEST (DrevnikBuiltInNetwork, ReproducesTheRecordedSequenceCarryingItsOwnStates)
{
    ASSERT_TRUE (fs::exists (referencePath)) << "the committed text needs its reference sequence";

    // The committed text through the holders' own build (the library verifies while loading),
    // and the copy the product embeds.
    const auto fromFile = buildNoiseNetwork (quenvald::test::readTextFile (textPath), "file", false);
    RecordProperty ("max_abs_deviation", std::to_string (replaySequence (*fromFile->model)));
    const auto embedded = buildBuiltInNoiseNetwork();
    ASSERT_NE (embedded, nullptr);
    replaySequence (*embedded->model);
}

TEST (DrevnikBuiltInNetwork, BothLoadingRoadsInstallItInEveryHolder)
{
    // The holder's own road.
    const auto holder = NoiseReductionModel::create();
    EXPECT_TRUE (holder->hasNetwork());
    EXPECT_TRUE (holder->runsBuiltIn());
    EXPECT_EQ (holder->getModelName(), builtInModelName);

    // The loader's road, after another network ran: the three holders get it back.
    NoiseReductionEngine master;
    master.setFollower (false);
    master.installNetwork (nullptr);
    ModelLoader loader (master, [] { return std::string(); }, [] { return juce::File(); });
    const auto r = loader.loadNow (builtInModelName);
    ASSERT_TRUE (r.ok) << r.message;

    for (int band = 0; band < 3; ++band)
    {
        ASSERT_TRUE (master.holder (band)->hasNetwork());
        EXPECT_TRUE (master.holder (band)->runsBuiltIn());
        EXPECT_EQ (master.holder (band)->getModelName(), builtInModelName);
    }
}

TEST (DrevnikBuiltInNetwork, FullSizeEncipheredFileRoundTripsThroughTheLoader)
{
    const auto text = quenvald::test::readTextFile (textPath);
    const std::string key = "Qv7TestKey2roundTrip";
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("drevnik_full_" + juce::String (getpid()) + "_", "", false);
    const auto folder = root.getChildFile ("Models");
    ASSERT_TRUE (folder.createDirectory());
    const auto data = modelfiles::encipher (text, key);
    ASSERT_TRUE (folder.getChildFile ("Built In Copy.qvnd2").replaceWithData (data.getData(), data.getSize()));
    EXPECT_GT (data.getSize(), text.size());

    const auto back = modelfiles::decipher (data, key);
    ASSERT_TRUE (back.ok);
    EXPECT_EQ (back.text, text);

    NoiseReductionEngine master;
    master.setFollower (false);
    ModelLoader loader (master, [&] { return key; }, [&] { return folder; });
    const auto r = loader.loadNow ("Built In Copy");
    root.deleteRecursively();
    ASSERT_TRUE (r.ok) << r.message;
    EXPECT_EQ (r.running, "Built In Copy");

    // The file's network computes what the built-in one computes (same weights; a file model
    // is fed the plain sensitivity, so the built-in holder gets the mapped value's inverse).
    auto fileHolder = master.holder (0);
    ASSERT_FALSE (fileHolder->runsBuiltIn());
    auto builtInHolder = NoiseReductionModel::create();
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> mag (0.0f, 0.02f);
    std::array<float, 394> magnitudes {}, a {}, b {};

    for (auto* h : { fileHolder, builtInHolder.get() })
        h->bandMaxReduction.fill (12.21f);

    for (uint64_t hop = 1; hop <= 6; ++hop)
    {
        for (auto& m : magnitudes)
            m = mag (rng);
        ASSERT_TRUE (fileHolder->predict (magnitudes.data(), a.data(), 0.6f));
        ASSERT_TRUE (builtInHolder->predict (magnitudes.data(), b.data(), 0.5f));
        for (size_t k = 0; k < a.size(); ++k)
            ASSERT_NEAR (a[k], b[k], 1e-5) << "hop " << hop << " bin " << k;
    }
}

TEST (DrevnikBuiltInNetwork, EngineRemovesClicksAndLeavesSpeechAndSteadyNoise)
{
    // Speech-like words with sharp clicks between and inside them, at default settings.
    const double rate = 48000.0;
    const int length = (int) (8 * rate);
    const auto speech = test::makeSpeech (length, rate, (int) (0.5 * rate), 3, 0.1f);
    std::vector<float> clicks ((size_t) length, 0.0f);
    std::vector<bool> clickMask ((size_t) length, false);
    std::mt19937 rng (11);

    for (int at = (int) (0.3 * rate); at + 200 < length; at += (int) (0.37 * rate))
    {
        for (int i = 0; i < 48; ++i)
            clicks[(size_t) (at + i)] = 0.6f * std::exp (-i / 10.0f) * ((i % 2) != 0 ? -1.0f : 1.0f);
        for (int i = -300; i < 500; ++i)
            clickMask[(size_t) std::clamp (at + i, 0, length - 1)] = true;
    }

    std::vector<float> mix ((size_t) length);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = speech.samples[i] + clicks[i];

    EngineSettings on;
    EngineSettings off;
    off.broadband.instatMaxRed = 0.0f;
    const auto processed = runEngine (mix, on);
    const auto unprocessed = runEngine (mix, off);
    const auto speechAlone = runEngine (speech.samples, off);

    std::vector<float> errOn (mix.size()), errOff (mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
    {
        errOn[i] = processed[i] - speechAlone[i];
        errOff[i] = unprocessed[i] - speechAlone[i];
    }

    // The click energy left drops by at least 6 dB at the default 12 dB maximum.
    const double drop = 10.0 * std::log10 (maskedEnergy (errOff, clickMask, true) / maskedEnergy (errOn, clickMask, true));
    RecordProperty ("click_reduction_db", std::to_string (drop));
    EXPECT_GT (drop, 6.0);

    // Clean speech passes within 0.5 dB, and white noise alone loses less than 3 dB.
    const auto cleanOut = runEngine (speech.samples, on);
    std::vector<bool> all ((size_t) length, true);
    const double speechChange = 10.0 * std::log10 (maskedEnergy (cleanOut, all, true) / maskedEnergy (speechAlone, all, true));
    EXPECT_LT (std::abs (speechChange), 0.5);

    std::vector<float> white ((size_t) length);
    std::normal_distribution<float> n (0.0f, 0.01f);
    for (auto& v : white)
        v = n (rng);
    const double whiteChange = 10.0 * std::log10 (maskedEnergy (runEngine (white, on), all, true)
                                                  / maskedEnergy (runEngine (white, off), all, true));
    EXPECT_GT (whiteChange, -3.0);
}
