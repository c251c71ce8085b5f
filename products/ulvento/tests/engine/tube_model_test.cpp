// The tube networks: built-in tables (given values, bounds, layout), the step against a
// double-precision reference, the fast activations and the block contract.

#include "ulvento/TubeModel.h"

#include <alloc_counter.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

using namespace ulvento;

namespace
{
// The given values and bounds, read from the trainer's table of them (the same file that pins
// them during training), so the test and the training agree on one source.
struct Given
{
    // The index is flat and row by row, so entry (i, k) of U sits at i * 72 + k. Values stay
    // double here and are narrowed to float only when compared.
    std::map<std::string, std::map<std::string, std::map<int, double>>> pinned; // key -> matrix -> index -> value
    // Each pair is (lowest, highest) for a whole matrix. The first test demands that both ends are
    // actually reached.
    std::map<std::string, std::map<std::string, std::pair<double, double>>> bounds;
};

// Parses the Python source as text with regular expressions, so it depends on that file's layout
// as well as its content. If the file cannot be read or a table name is absent, find yields npos
// and substr throws std::out_of_range, so the test fails instead of comparing against nothing.
Given readGiven()
{
    std::ifstream in (std::string (QV_SOURCE_DIR) + "/training/ulvento/common.py");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    Given g;

    // A table ends at the first closing brace alone at the start of a line. Braces of nested
    // dictionaries must therefore stay indented, or the section is cut short.
    auto section = [&] (const std::string& name) {
        const auto start = text.find (name + " = {");
        const auto end = text.find ("\n}\n", start);
        return text.substr (start, end - start);
    };
    const std::regex keyRe ("\"(brelmo|tavrim|ovrand)\": \\{");
    // The body stops at the first closing brace, so a matrix entry has to be a flat dictionary.
    const std::regex matRe ("\"(W|U|b|wOut)\": \\{([^}]*)\\}");
    const std::regex entryRe ("([0-9 *+]+):\\s*(-?[0-9.e+-]+)");
    const std::regex boundRe ("\"(W|U|b|wOut)\": \\((-?[0-9.e+-]+), (-?[0-9.e+-]+)\\)");

    // Matrix names repeat under every key, so the text is first cut into one part per key, running
    // from that key to the next or to the end. The callback then knows which model a matrix
    // belongs to.
    auto forKeys = [&] (const std::string& body, auto&& fn) {
        std::vector<std::pair<std::string, size_t>> keys;
        for (std::sregex_iterator it (body.begin(), body.end(), keyRe), end; it != end; ++it)
            keys.push_back ({ (*it)[1], (size_t) it->position() });
        for (size_t k = 0; k < keys.size(); ++k)
        {
            const auto endPos = k + 1 < keys.size() ? keys[k + 1].second : body.size();
            fn (keys[k].first, body.substr (keys[k].second, endPos - keys[k].second));
        }
    };

    forKeys (section ("PINNED"), [&] (const std::string& key, const std::string& part) {
        for (std::sregex_iterator it (part.begin(), part.end(), matRe), end; it != end; ++it)
        {
            // Needs to be a named copy: the regex iterators below keep pointing into this string
            // while they run.
            const std::string entries = (*it)[2];
            for (std::sregex_iterator e (entries.begin(), entries.end(), entryRe), eEnd; e != eEnd; ++e)
            {
                // indices are written as sums of products ("72 * 23 + 71")
                int index = 0;
                std::stringstream sums ((*e)[1].str());
                std::string term;
                while (std::getline (sums, term, '+'))
                {
                    int product = 1;
                    std::stringstream factors (term);
                    std::string factor;
                    while (std::getline (factors, factor, '*'))
                        product *= std::stoi (factor);
                    // "72 * 23 + 71" adds 1656 and then 71, giving 1727, the last index of a 24 x
                    // 72 matrix. std::stoi skips the blanks left around the factors.
                    index += product;
                }
                g.pinned[key][(*it)[1]][index] = std::stod ((*e)[2]);
            }
        }
    });
    forKeys (section ("BOUNDS"), [&] (const std::string& key, const std::string& part) {
        for (std::sregex_iterator it (part.begin(), part.end(), boundRe), end; it != end; ++it)
            g.bounds[key][(*it)[1]] = { std::stod ((*it)[2]), std::stod ((*it)[3]) };
    });
    return g;
}

// Flattens a matrix into the same row-by-row order as the indices from readGiven, whatever the
// model's own storage order. Index 1727 of U reads (23, 71). Any name other than W, U or b yields
// the output weights.
std::vector<float> listOf (const TubeModel& m, const std::string& matrix)
{
    std::vector<float> v;
    if (matrix == "W")
        for (int k = 0; k < 72; ++k)
            v.push_back (m.inputKernel (0, k));
    else if (matrix == "U")
        for (int k = 0; k < 24 * 72; ++k)
            v.push_back (m.recurrentKernel (k / 72, k % 72));
    else if (matrix == "b")
        for (int k = 0; k < 72; ++k)
            v.push_back (m.bias (k));
    else
        for (int k = 0; k < 24; ++k)
            v.push_back (m.outputWeights (k));
    return v;
}

// Double-precision evaluation of the same network (exact activations).
double referenceStep (const TubeModel& m, std::vector<double>& h, double driven)
{
    // The product of two floats is exact in double, so this single narrowing gives the same
    // rounding as a float multiplication. The reference then starts from the same scaled input as
    // a float step.
    const double s = (double) (float) (driven * m.inputScale);
    // Soft limit to the range -2 to 2 that leaves small inputs nearly unchanged; s = 1 gives about
    // 0.924.
    const double u = 2.0 * std::tanh (0.5 * s);
    // Input plus bias (a) and the recurrent part (g) are kept apart because the candidate scales
    // only the latter by r. All of g is computed before the loop below overwrites h, so each unit
    // sees the previous step's state.
    std::vector<double> a (72), g (72, 0.0);
    for (int k = 0; k < 72; ++k)
    {
        a[(size_t) k] = u * m.inputKernel (0, k) + m.bias (k);
        for (int i = 0; i < 24; ++i)
            g[(size_t) k] += h[(size_t) i] * m.recurrentKernel (i, k);
    }
    auto sig = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
    double out = 0.0;
    for (int k = 0; k < 24; ++k)
    {
        // The 72 columns are three blocks of 24: update gate z, reset gate r, then candidate c.
        const double z = sig (a[(size_t) k] + g[(size_t) k]);
        const double r = sig (a[(size_t) k + 24] + g[(size_t) k + 24]);
        // The reset gate multiplies the finished recurrent sum, not the state before the matrix
        // product. Swapping that order would describe a different network.
        const double c = std::tanh (a[(size_t) k + 48] + r * g[(size_t) k + 48]);
        // z weights the old state: near 1 the unit holds its value, near 0 it takes the candidate.
        h[(size_t) k] = z * h[(size_t) k] + (1.0 - z) * c;
        out += h[(size_t) k] * m.outputWeights (k);
    }
    return out * m.outputScale;
}
} // namespace

TEST (TubeWeights, GivenValuesArePinnedAndEveryMatrixSpansItsBounds)
{
    const auto given = readGiven();
    // The loops below run over these maps, so a parse that found too few keys would otherwise pass
    // with little checked.
    ASSERT_EQ (given.pinned.size(), 3u);
    ASSERT_EQ (given.bounds.size(), 3u);

    // Input scale and output scale per key, stated here because readGiven does not collect them.
    const std::map<std::string, std::pair<float, float>> scales { { "brelmo", { 0.1f, 2.0f } },
                                                                  { "tavrim", { 0.05f, 1.3f } },
                                                                  { "ovrand", { 0.4f, 1.46f } } };
    float largestMagnitude = 0.0f;
    for (const auto& [key, matrices] : given.pinned)
    {
        const TubeModel model (key);
        ASSERT_TRUE (model.isValid()) << key;
        EXPECT_EQ (model.inputScale, scales.at (key).first) << key;
        EXPECT_EQ (model.outputScale, scales.at (key).second) << key;
        EXPECT_TRUE (model.hiddenState.isZero (0.0f));
        // Column-major storage of a row-by-row list: the second stored element is U(1, 0).
        EXPECT_EQ (model.recurrentKernel.data()[1], model.recurrentKernel (1, 0)) << key;

        for (const auto& [matrix, values] : matrices)
        {
            const auto list = listOf (model, matrix);
            for (const auto& [index, value] : values)
                EXPECT_EQ (list[(size_t) index], (float) value) << key << " " << matrix << "[" << index << "]";

            const auto [lo, hi] = given.bounds.at (key).at (matrix);
            // Equality, not just containment: the smallest and largest weights must be the bounds
            // themselves, after narrowing to float.
            EXPECT_EQ (*std::min_element (list.begin(), list.end()), (float) lo) << key << " " << matrix;
            EXPECT_EQ (*std::max_element (list.begin(), list.end()), (float) hi) << key << " " << matrix;
            for (float v : list)
            {
                EXPECT_NE (v, 0.0f) << key << " " << matrix;
                largestMagnitude = std::max (largestMagnitude, std::fabs (v));
            }
        }
    }
    // A few of the given values by their matrix position.
    const TubeModel brelmo ("brelmo"), tavrim ("tavrim"), ovrand ("ovrand");
    EXPECT_EQ (brelmo.inputKernel (0, 71), 1.66519392f);
    // (0, 1) and (1, 0) hold different values, so a transposed recurrent matrix fails here.
    EXPECT_EQ (brelmo.recurrentKernel (0, 1), -1.57309222f);
    EXPECT_EQ (brelmo.recurrentKernel (1, 0), -1.32758546f);
    EXPECT_EQ (brelmo.recurrentKernel (23, 71), 0.261628389f);
    EXPECT_EQ (tavrim.outputWeights (23), -0.248802513f);
    EXPECT_EQ (ovrand.inputKernel (0, 2), -26.6773453f);
    EXPECT_EQ (ovrand.recurrentKernel (1, 0), 0.342230648f);
    EXPECT_EQ (largestMagnitude, 26.6773453f);
}

TEST (TubeModel, KeysMatchExactlyAndModelsKeepTheirOwnState)
{
    // Keys are case sensitive; a capital letter is enough to make the model invalid.
    EXPECT_FALSE (TubeModel ("Brelmo").isValid());
    EXPECT_FALSE (TubeModel ("").isValid());

    TubeModel a ("tavrim"), b ("tavrim");
    EXPECT_EQ (a.recurrentKernel, b.recurrentKernel);
    std::vector<float> x (64, 0.3f), gains (64);
    a.process (x.data(), 64, gains, false);
    // Running one instance must move its own state and leave the other's at zero, even though both
    // hold equal weights.
    EXPECT_FALSE (a.hiddenState.isZero (0.0f));
    EXPECT_TRUE (b.hiddenState.isZero (0.0f));
}

TEST (TubeModel, StepMatchesADoublePrecisionReference)
{
    // Exact activations: within float rounding of the reference; fast ones: within the
    // approximation error of the activations.
    std::mt19937 rng (3);
    std::normal_distribution<float> dist (0.0f, 1.0f);
    for (const char* key : { "brelmo", "tavrim", "ovrand" })
        for (bool hq : { true, false })
        {
            TubeModel model (key);
            // Zeros match the state of a freshly built model. From here each side carries its own
            // state over all 4000 steps, so the tolerance also covers accumulated drift.
            std::vector<double> h (24, 0.0);
            double worst = 0.0, scale = 0.0;
            for (int i = 0; i < 4000; ++i)
            {
                // The slow sine swells and fades the noise about every 314 samples, so both quiet
                // and strongly driven input is covered. The fixed seed keeps the sequence
                // repeatable.
                const float driven = 3.0f * dist (rng) * (float) std::sin (i * 0.01);
                const double ref = referenceStep (model, h, driven);
                const float got = model.processSample (driven, hq);
                worst = std::max (worst, std::fabs (got - ref));
                scale = std::max (scale, std::fabs (ref));
            }
            // The tolerance grows with the largest reference output but never drops below its base
            // value: a peak of 3 allows 6e-5 in exact mode, a peak of 0.5 still allows 2e-5.
            EXPECT_LT (worst, (hq ? 2.0e-5 : 2.0e-2) * std::max (1.0, scale)) << key << (hq ? " exact" : " fast");
        }
}

TEST (TubeModel, FirstGainAfterResetAndBlockSplits)
{
    TubeModel model ("brelmo");
    std::vector<float> x (512), gains (512), split (512);
    for (int i = 0; i < 512; ++i)
        x[(size_t) i] = 2.0f * (float) std::sin (i * 0.05);

    // From a zero state the gain is outputScale * sum wOut (1 - z) n.
    {
        // With h at zero the recurrent sums vanish and the reset gate has no effect, so each unit
        // becomes (1 - z) n and the gain can be written out directly.
        const float s = x[0] * model.inputScale;
        const double u = 2.0 * std::tanh (0.5 * s);
        double expected = 0.0;
        for (int k = 0; k < 24; ++k)
        {
            const double z = 1.0 / (1.0 + std::exp (-(u * model.inputKernel (0, k) + model.bias (k))));
            const double n = std::tanh (u * model.inputKernel (0, k + 48) + model.bias (k + 48));
            expected += model.outputWeights (k) * (1.0 - z) * n;
        }
        EXPECT_NEAR (model.processSample (x[0], true), model.outputScale * expected, 1e-5);
        // The single step above changed the state; the block run has to start from zero again.
        model.reset();
    }

    auto copy = x;
    model.process (copy.data(), 512, gains, false);
    // The block call hands the samples back practically unchanged and delivers its result in
    // gains. The small absolute term covers samples at zero, such as the first, where a relative
    // tolerance would be nothing.
    for (int i = 0; i < 512; ++i)
        EXPECT_NEAR (copy[(size_t) i], x[(size_t) i], 1e-6f * std::fabs (x[(size_t) i]) + 1e-12f);

    model.reset();
    copy = x;
    std::vector<float> first (256), second (256);
    model.process (copy.data(), 256, first, false);
    // No reset between the halves: the state left by the first call must continue into the second.
    // The gains then equal those of the single 512-sample call bit for bit.
    model.process (copy.data() + 256, 256, second, false);
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (first[(size_t) i], gains[(size_t) i]);
        EXPECT_EQ (second[(size_t) i], gains[(size_t) i + 256]);
    }

    // A non-finite sample does not reach the state.
    std::vector<float> bad { 1.0f, NAN, INFINITY, 0.5f };
    std::vector<float> badGains (4);
    model.process (bad.data(), 4, badGains, true);
    EXPECT_TRUE (model.hiddenState.allFinite());
    for (float g : badGains)
        EXPECT_TRUE (std::isfinite (g));

    // No allocation in a step.
    quenvald::test::AllocationScope scope;
    model.process (x.data(), 512, gains, true);
    EXPECT_EQ (scope.count(), 0u);
}

TEST (TubeModel, FastActivations)
{
    EXPECT_FLOAT_EQ (fastSigmoid (0.0f), 0.499985f);
    EXPECT_EQ (fastSigmoid (9.0f), 1.0f);
    EXPECT_EQ (fastSigmoid (-9.0f), 0.0f);
    // The approximation switches pieces just above 4.5 and jumps by about 0.0045. The true value,
    // about 0.98901, lies between the two, which keeps both sides within the 3e-3 limit below.
    EXPECT_NEAR (fastSigmoid (4.5f), 0.98645f, 2e-5f);
    EXPECT_NEAR (fastSigmoid (4.5001f), 0.99096f, 2e-5f);
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
    // For huge input the result settles slightly above 1, so callers cannot rely on a magnitude of
    // at most 1. The 5e-4 limit below is checked only between -10 and 10.
    EXPECT_NEAR (fastTanh (1000.0f), 1.00794f, 1e-4f);
    float worstSigmoid = 0.0f, worstTanh = 0.0f;
    for (float x = -10.0f; x <= 10.0f; x += 0.001f)
    {
        EXPECT_EQ (fastTanh (-x), -fastTanh (x));
        worstTanh = std::max (worstTanh, std::fabs (fastTanh (x) - std::tanh (x)));
        worstSigmoid = std::max (worstSigmoid, std::fabs (fastSigmoid (x) - 1.0f / (1.0f + std::exp (-x))));
    }
    EXPECT_LT (worstTanh, 5e-4f);
    EXPECT_LT (worstSigmoid, 3e-3f);

    // The vectorised step uses the same approximations: one unit with a crafted weight set
    // reproduces fastSigmoid and fastTanh through the gates.
    std::vector<float> kernel (72, 0.0f), recurrent (24 * 72, 0.0f), bias (72, 0.0f);
    kernel[0] = 1.0f;  // z of unit 0 = s(x)
    kernel[48] = 1.0f; // candidate of unit 0 = tanh(x)
    // All other weights are zero, so from a zero state h[0] = (1 - s(x)) * tanh(x). For x = 2 that
    // is about 0.1192 * 0.9640 = 0.1149. The cell takes x as it is; the soft limit on the input is
    // applied outside it.
    GruStep24 cell;
    cell.setWeights (kernel.data(), recurrent.data(), bias.data());
    for (float x : { -7.0f, -4.5f, -1.0f, 0.3f, 2.0f, 5.0f, 9.5f })
    {
        // step updates this array in place, so each x and each mode needs a fresh zero state for
        // the formula to hold.
        float h[24] = {};
        cell.step (x, h, GruStep24::Activations::fast);
        EXPECT_NEAR (h[0], (1.0f - fastSigmoid (x)) * fastTanh (x), 2e-6f) << x;
        float e[24] = {};
        cell.step (x, e, GruStep24::Activations::exact);
        EXPECT_NEAR (e[0], (1.0 - 1.0 / (1.0 + std::exp (-(double) x))) * std::tanh ((double) x), 1e-6) << x;
    }
}
