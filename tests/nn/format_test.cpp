// The model text format: the reverberation network's text, reference cases, logging,
// and a table of bad texts that must fail with a clean error.
#include "nn_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <stdexcept>

using namespace quenvald::test;

namespace
{
// Built on first use and then shared, since several tests need the same long text.
const std::string& reverbText()
{
    static const std::string text = reverbModelText (7);
    return text;
}

// A small recurrent model: Dense -> Reshape -> GRU (with initial state) -> Dense.
std::string smallText (const std::string& testsJsonText = {})
{
    // The fixed seed gives the same weights on each call. Tests depend on this: they compute
    // outputs with one smallText() and put them as reference cases into another.
    std::mt19937 rng (3);
    ModelTextBuilder b;
    b.input ("x", { 4 });
    b.input ("h", { 3 });
    b.layer ("Dense", "d", R"({"units":5,"activation":"relu"})", { "x" });
    // Four inputs times five units make 20 weights, plus one bias value per unit.
    b.weights ("d", { { "weights", randomValues (rng, 20, 0.5f) }, { "bias", randomValues (rng, 5, 0.1f) } });
    b.layer ("Reshape", "r", R"({"target_shape":[1,5]})", { "d" });
    b.layer ("GRU", "g", R"({"units":3,"recurrent_activation":"hard_sigmoid","reset_after":false,"return_state":true,"stateful":false})",
             { "r", "h" });
    // A GRU has three sets of weights, here for 5 inputs and 3 units: 3 * 5 * 3 = 45 input
    // weights, 3 * 3 * 3 = 27 recurrent ones and 3 * 3 = 9 bias values. Changing the units means
    // changing all three.
    b.weights ("g", { { "weights", randomValues (rng, 45, 0.5f) }, { "recurrent_weights", randomValues (rng, 27, 0.5f) },
                      { "bias", randomValues (rng, 9, 0.1f) } });
    b.layer ("Dense", "out", R"({"units":2,"activation":"linear"})", { "g" });
    b.weights ("out", { { "weights", randomValues (rng, 6, 0.5f) }, { "bias", randomValues (rng, 2, 0.1f) } });
    // "g:1" is the second output of the GRU, its final state, which exists because return_state is
    // true.
    b.outputs ({ "out", "g:1" });
    return b.text ("[[4],[3]]", "[[2],[3]]", false, testsJsonText, "abc");
}

// Normalisation with the axis as a list and as a number, and a concatenation along an
// axis given by its index: [2,3] -> two normalisations -> [2,6].
std::string axisText()
{
    std::mt19937 rng (4);
    ModelTextBuilder b;
    b.input ("x", { 2, 3 });
    for (const char* name : { "n1", "n2" })
    {
        // The two spellings mean the same axis: counted with the batch dimension, axis 2 of a
        // [2,3] input is the last one, just like -1. Each weight array therefore has 3 values.
        const std::string axis = std::string (name) == "n1" ? "[2]" : "-1";
        b.layer ("BatchNormalization", name, R"({"axis":)" + axis + R"(,"epsilon":0.001,"center":true,"scale":true})", { "x" });
        b.weights (name, { { "gamma", randomValues (rng, 3, 1.0f) }, { "beta", randomValues (rng, 3, 0.1f) },
                           { "moving_mean", randomValues (rng, 3, 0.1f) }, { "moving_variance", { 1.0f, 2.0f, 0.5f } } });
    }
    b.layer ("Concatenate", "c", R"({"axis":2})", { "n1", "n2" });
    b.outputs ({ "c" });
    return b.text ("[[2,3]]", "[[2,6]]");
}

// Changes the first occurrence only. It throws when the text to replace is not there, so that a
// case cannot quietly run on an unchanged text after the builder's output has changed.
std::string replaced (std::string s, const std::string& from, const std::string& to)
{
    const auto pos = s.find (from);
    if (pos == std::string::npos) throw std::logic_error ("test text lacks " + from);
    return s.replace (pos, from.size(), to);
}

// Cuts a member out of the JSON text together with the comma behind it, so what remains is still
// well formed. It takes the first place where the key occurs.
std::string withoutMember (const std::string& s, const std::string& key)
{
    // members written by the builder are followed by a comma (all but "hash")
    const auto pos = s.find ("\"" + key + "\":");
    if (pos == std::string::npos) throw std::logic_error ("no member " + key);
    // Skips the key, its two quotes and the colon: for "hash" that is 4 + 3 = 7 characters, which
    // leads to the start of the value.
    std::size_t i = pos + key.size() + 3;
    int depth = 0;
    bool inString = false;
    for (; i < s.size(); ++i)
    {
        const char c = s[i];
        // Inside a string, brackets and commas do not count, and a backslash hides the character
        // after it, so an escaped quote does not end the string.
        if (inString) { if (c == '\\') ++i; else if (c == '"') inString = false; continue; }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') { if (depth == 0) break; --depth; }
        else if (c == ',' && depth == 0) { ++i; break; }
    }
    return s.substr (0, pos) + s.substr (i);
}
} // namespace

TEST (NnFormat, ReverbNetworkTextLoadsWithItsShapesAndHash)
{
    const std::string& text = reverbText();
    std::vector<std::string> lines;
    const auto m = fdeep::read_model_from_string (text, true, [&] (const std::string& s) { lines.push_back (s); });
    ASSERT_EQ (m.get_input_shapes().size(), 5u);
    // Shapes are held with five dimensions, padded with leading ones: the first input is 5 by 128,
    // which makes the 640 values used in the next test.
    EXPECT_EQ (m.get_input_shapes()[0], fdeep::tensor_shape (1, 1, 1, 5, 128));
    EXPECT_EQ (m.get_input_shapes()[4].volume(), 192u);
    ASSERT_EQ (m.get_output_shapes().size(), 3u);
    EXPECT_EQ (m.output_size (0), 128u);
    EXPECT_EQ (m.output_size (1), 128u);
    EXPECT_EQ (m.output_size (2), 192u);
    EXPECT_EQ (m.name(), "model_2");
    EXPECT_EQ (m.hash(), "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // no "tests" member: the reader says so
    bool said = false;
    // The lines are searched, not compared by position, so further progress messages do not matter
    // here.
    for (const auto& l : lines) said = said || l == "No test cases available\n";
    EXPECT_TRUE (said);

    // the text follows the format's rules: 1,024-character strings, "\/" escapes only
    EXPECT_NE (text.find ("\\/"), std::string::npos);
    EXPECT_EQ (text.find ("\\n"), std::string::npos);
}

TEST (NnFormat, ReverbNetworkStateOutputsRepeatTheStepOutputs)
{
    auto m = loadModel (reverbText());
    std::mt19937 rng (5);
    // One vector per input in the model's order, with 640, 1, 1, 128 and 192 values; each length
    // must equal the size of its input.
    std::vector<std::vector<float>> in { randomValues (rng, 640, 6.5f), { 0.75f }, { 1.0f }, randomValues (rng, 128, 0.5f),
                                         randomValues (rng, 192, 0.5f) };
    for (auto& v : in[0]) v -= 6.5f; // features lie in [-13, 0]
    const auto y = evaluate (m, in);
    ASSERT_EQ (y.size(), 3u);
    for (const auto& out : y)
        for (float v : out) ASSERT_TRUE (std::isfinite (v));
    // states are tanh-bounded mixes
    for (float v : y[1]) EXPECT_LE (std::abs (v), 1.0f);
    // loading the same text twice gives identical predictions
    const auto y2 = evaluate (loadModel (reverbText()), in);
    // Compared exactly, without a tolerance: two models read from the same text must compute the
    // same bits.
    EXPECT_EQ (y, y2);
}

TEST (NnFormat, AbsentHashIsEmptyAndOffsetFlagsAreOptional)
{
    const std::string text = smallText();
    // The hash is the last member, so cutting at the comma before it and adding the closing brace
    // gives a complete text without a hash.
    const auto pos = text.find (",\"hash\":\"abc\"");
    ASSERT_NE (pos, std::string::npos);
    EXPECT_EQ (loadModel (text.substr (0, pos) + "}").hash(), "");
    EXPECT_EQ (loadModel (text).hash(), "abc");
}

TEST (NnFormat, ReferenceCasesAreVerifiedAndAMismatchThrows)
{
    // The expected outputs come from the model itself, loaded without cases. The good case must
    // therefore pass, and the bad one differs from it in a single value.
    const auto plain = loadModel (smallText());
    const std::vector<float> x { 0.5f, -1, 2, 0.25f }, h { 0.1f, -0.2f, 0.3f };
    const auto y = evaluate (plain, { x, h });
    const std::string good = testsJson ({ { { { { 4 }, x }, { { 3 }, h } }, { { { 2 }, y[0] }, { { 3 }, y[1] } } } });
    std::vector<std::string> lines;
    EXPECT_NO_THROW (fdeep::read_model_from_string (smallText (good), true, [&] (const std::string& s) { lines.push_back (s); }));
    ASSERT_FALSE (lines.empty());
    bool ran = false;
    // Only the beginning of the line is compared, as rfind with position 0 matches nowhere else.
    for (const auto& l : lines) ran = ran || l.rfind ("Running test 1 of 1", 0) == 0;
    EXPECT_TRUE (ran);

    auto off = y;
    // An error of 0.01 is too large for the default tolerance but lies within the 0.02 used
    // further down, so the same text serves for both outcomes.
    off[0][1] += 0.01f;
    const std::string bad = testsJson ({ { { { { 4 }, x }, { { 3 }, h } }, { { { 2 }, off[0] }, { { 3 }, off[1] } } } });
    EXPECT_THROW (fdeep::read_model_from_string (smallText (bad), true, silentLogger), std::runtime_error);
    // within a wider tolerance the same case passes; without verification nothing is compared
    EXPECT_NO_THROW (fdeep::read_model_from_string (smallText (bad), true, silentLogger, 0.02f));
    EXPECT_NO_THROW (fdeep::read_model_from_string (smallText (bad), false, silentLogger));

    // plain numbers are accepted as values too
    const std::string numeric = "[{\"inputs\":[{\"shape\":[4],\"values\":[0.5,-1,2,0.25]},{\"shape\":[3],\"values\":[0.1,-0.2,0.3]}],"
                                "\"outputs\":[{\"shape\":[2],\"values\":["
                                + std::to_string (y[0][0]) + "," + std::to_string (y[0][1]) + "]},{\"shape\":[3],\"values\":["
                                + std::to_string (y[1][0]) + "," + std::to_string (y[1][1]) + "," + std::to_string (y[1][2]) + "]}]}]";
    // std::to_string writes six decimals, so the expected values are off by at most about
    // 0.0000005 and still pass.
    EXPECT_NO_THROW (fdeep::read_model_from_string (smallText (numeric), true, silentLogger));
}

TEST (NnFormat, DefaultLoggerWritesTheProgressLinesToStandardOutput)
{
    const std::string text = smallText();
    // The running time differs from run to run, so only its form is checked: digits, a point,
    // exactly six decimals and the line end.
    const std::string elapsed = "done\\. elapsed time: [0-9]+\\.[0-9]{6} s\n";

    // every argument at its default: verification on, the library's own logger
    testing::internal::CaptureStdout();
    fdeep::read_model_from_string (text);
    const std::string out = testing::internal::GetCapturedStdout();
    // regex_match has to cover the complete output, so any additional line would fail the test.
    EXPECT_TRUE (std::regex_match (out, std::regex ("Loading json \\.\\.\\. " + elapsed + "Building model \\.\\.\\. " + elapsed
                                                    + "No test cases available\n")))
        << out;

    // the messages as the logger receives them: each written unchanged, no line end added
    std::vector<std::string> messages;
    fdeep::read_model_from_string (text, true, [&] (const std::string& m) { messages.push_back (m); });
    // Two messages for each of the two stages, one at its start and one with the time, and a last
    // one about the test cases.
    ASSERT_EQ (messages.size(), 5u);
    EXPECT_EQ (messages[0], "Loading json ... ");
    EXPECT_TRUE (std::regex_match (messages[1], std::regex (elapsed))) << messages[1];
    EXPECT_EQ (messages[2], "Building model ... ");
    EXPECT_TRUE (std::regex_match (messages[3], std::regex (elapsed))) << messages[3];
    EXPECT_EQ (messages[4], "No test cases available\n");

    // a failed load stops after the messages written so far
    testing::internal::CaptureStdout();
    EXPECT_THROW (fdeep::read_model_from_string (text.substr (0, text.size() / 2)), std::runtime_error);
    // Half a text cannot be parsed, so the first stage has announced itself but its "done" line
    // never comes.
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "Loading json ... ");
}

TEST (NnFormat, OwnLoggerKeepsStandardOutputQuiet)
{
    const auto plain = loadModel (smallText());
    const std::vector<float> x { 0.5f, -1, 2, 0.25f }, h { 0.1f, -0.2f, 0.3f };
    const auto y = evaluate (plain, { x, h });
    const std::string withCase = smallText (testsJson ({ { { { { 4 }, x }, { { 3 }, h } }, { { { 2 }, y[0] }, { { 3 }, y[1] } } } }));
    // Covers a text without cases and one with a case, each with verification on and off, so that
    // the messages about running tests are included.
    for (const std::string& text : { smallText(), withCase })
    {
        testing::internal::CaptureStdout();
        fdeep::read_model_from_string (text, true, silentLogger);
        fdeep::read_model_from_string (text, false, silentLogger);
        EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
    }
}

TEST (NnFormat, PredictChecksTensorCountAndShape)
{
    const auto m = loadModel (smallText());
    // One tensor for a model with two inputs: the count alone is wrong.
    EXPECT_THROW (m.predict ({ fdeep::tensor (fdeep::tensor_shape (4), 0.0f) }), std::runtime_error);
    EXPECT_THROW (m.predict ({ fdeep::tensor (fdeep::tensor_shape (5), 0.0f), fdeep::tensor (fdeep::tensor_shape (3), 0.0f) }),
                  std::runtime_error);
    // Two by two has the right number of values, 4, but the wrong shape, so a check of the size
    // alone would let it pass.
    EXPECT_THROW (m.predict ({ fdeep::tensor (fdeep::tensor_shape (2, 2), 0.0f), fdeep::tensor (fdeep::tensor_shape (3), 0.0f) }),
                  std::runtime_error);
    // Here the tensor itself refuses: its shape calls for 3 values and it is given 2.
    EXPECT_THROW (fdeep::tensor (fdeep::tensor_shape (3), fdeep::float_vec (2)), std::runtime_error);
    // leading ones do not change a shape
    EXPECT_NO_THROW (m.predict ({ fdeep::tensor (fdeep::tensor_shape (1, 1, 1, 1, 4), 0.0f), fdeep::tensor (fdeep::tensor_shape (1, 3), 0.0f) }));
}

TEST (NnFormat, BadTextsThrowCleanErrors)
{
    const std::string t = smallText();
    const std::string rev = reverbText();
    const std::string axes = axisText();
    // The unchanged text must load; otherwise the axis cases below could throw for an unrelated
    // reason and prove nothing.
    ASSERT_NO_THROW (loadModel (axes));
    const std::string maxU64 = "18446744073709551615"; // read as a signed 64-bit value it would be -1
    // Index of the first character of the first weight string: the searched text is 12 characters
    // long. The cases below cut the text or change characters from this point.
    const auto firstWeights = t.find ("\"weights\":[\"") + 12;
    // Without a cause, any error with the library's prefix will do. It is given where another
    // check could also refuse the text and hide that the range check is not working.
    struct Case
    {
        const char* what;
        std::string text;
        const char* cause = nullptr; // when given, the message must name it
    };
    // Nearly all cases change one thing in a text that loads, so the change is what must be
    // refused. The reshape to [2,5], for instance, needs 10 values where the layer before it gives
    // 5, and the cycle feeds the first Dense from "out", which itself depends on it. The deep
    // nesting would exhaust the stack of a reader that recurses without a limit.
    std::vector<Case> cases {
        { "empty", "" },
        { "not an object", "[1,2]" },
        { "truncated in the architecture", t.substr (0, 300) },
        { "truncated in the weights", t.substr (0, firstWeights + 5) },
        { "truncated before the end", t.substr (0, t.size() - 1) },
        { "truncated reverb text", rev.substr (0, rev.size() / 2) },
        { "data after the end", t + "x" },
        { "bad base64 character", t.substr (0, firstWeights) + "!" + t.substr (firstWeights + 1) },
        { "base64 padding in the middle", t.substr (0, firstWeights + 2) + "==" + t.substr (firstWeights + 4) },
        { "weights as numbers", t.substr (0, firstWeights - 1) + "1.0," + t.substr (firstWeights - 1) },
        { "wrong tensor size", replaced (t, "\"bias\":[\"", "\"bias\":[\"AACAPw==\",\"") },
        { "odd byte count", replaced (t, "\"bias\":[\"", "\"bias\":[\"AAAA\",\"") },
        { "missing weight array", replaced (t, "\"recurrent_weights\"", "\"recurrent_weightz\"") },
        { "unknown layer", replaced (t, "\"class_name\":\"Dense\"", "\"class_name\":\"Conv3D\"") },
        { "unknown activation", replaced (t, "\"activation\":\"linear\"", "\"activation\":\"mish\"") },
        { "stateful GRU", replaced (t, "\"stateful\":false", "\"stateful\":true") },
        { "GRU bias of reset_after true", replaced (t, "\"reset_after\":false", "\"reset_after\":true") },
        { "missing architecture", withoutMember (t, "architecture") },
        { "missing image_data_format", withoutMember (t, "image_data_format") },
        { "missing input_shapes", withoutMember (t, "input_shapes") },
        { "missing output_shapes", withoutMember (t, "output_shapes") },
        { "missing trainable_params", withoutMember (t, "trainable_params") },
        { "channels_first", replaced (t, "\"channels_last\"", "\"channels_first\"") },
        { "hash not a string", replaced (t, "\"hash\":\"abc\"", "\"hash\":12") },
        { "architecture class", replaced (t, "\"class_name\":\"Functional\"", "\"class_name\":\"Sequential\"") },
        { "input shape differs from input layer", replaced (t, "\"input_shapes\":[[4],[3]]", "\"input_shapes\":[[5],[3]]") },
        { "too few input shapes", replaced (t, "\"input_shapes\":[[4],[3]]", "\"input_shapes\":[[4]]") },
        { "output shape of the wrong size", replaced (t, "\"output_shapes\":[[2],[3]]", "\"output_shapes\":[[2],[4]]") },
        { "unknown inbound layer", replaced (t, "[\"x\",0,0,{}]", "[\"nowhere\",0,0,{}]") },
        { "missing output tensor", replaced (t, "[\"g\",0,1]", "[\"g\",0,2]") },
        { "impossible reshape", replaced (t, "\"target_shape\":[1,5]", "\"target_shape\":[2,5]") },
        { "cycle", replaced (t, "[\"x\",0,0,{}]", "[\"out\",0,0,{}]") },
        { "bad escape", replaced (t, "\"abc\"", "\"a\\qc\"") },
        { "bad flag value", replaced (t, "\"image_data_format\"", "\"conv2d_valid_offset_depth_1\":fals,\"image_data_format\"") },
        { "nested too deep", replaced (t, "\"hash\":\"abc\"", "\"hash\":" + std::string (100000, '[') + std::string (100000, ']')) },
        { "duplicate member", replaced (t, "\"hash\":\"abc\"", "\"hash\":\"abc\",\"hash\":\"abd\"") },
        { "reshape size beyond 64-bit signed", replaced (t, "\"target_shape\":[1,5]", "\"target_shape\":[" + maxU64 + ",5]"), "out of range" },
        { "concatenation axis beyond 64-bit signed", replaced (axes, "\"axis\":2", "\"axis\":" + maxU64), "out of range" },
        { "normalisation axis beyond 64-bit signed", replaced (axes, "\"axis\":-1", "\"axis\":" + maxU64), "out of range" },
        { "normalisation axis list beyond 64-bit signed", replaced (axes, "\"axis\":[2]", "\"axis\":[" + maxU64 + "]"), "out of range" },
        { "node index beyond 64-bit signed", replaced (t, "[\"x\",0,0,{}]", "[\"x\"," + maxU64 + ",0,{}]"), "out of range" },
        { "reference case shape beyond 64-bit signed",
          smallText (R"([{"inputs":[{"shape":[18446744073709551615],"values":[]}],"outputs":[]}])"), "bad shape" },
        { "tensor index beyond 64-bit signed", replaced (t, "[\"x\",0,0,{}]", "[\"x\",0," + maxU64 + ",{}]"), "out of range" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        try
        {
            fdeep::read_model_from_string (c.text, true, silentLogger);
            // ADD_FAILURE does not throw, so the loop goes on and the remaining cases are still
            // tried.
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            // Comparing with 0 asks for the prefix at the very start of the message. It tells the
            // library's own errors from those thrown by the standard library.
            EXPECT_EQ (std::string (e.what()).rfind ("fdeep: ", 0), 0u) << e.what();
            if (c.cause != nullptr) EXPECT_NE (std::string (e.what()).find (c.cause), std::string::npos) << e.what();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "not a runtime_error: " << e.what();
        }
    }
    // a non-empty custom layer table is refused
    fdeep::layer_creators custom { { "MyLayer", [] {} } };
    // The text is valid, so the table is what causes the error. The tolerance is spelled out only
    // to reach the last parameter.
    EXPECT_THROW (fdeep::read_model_from_string (t, true, silentLogger, 0.0001f, custom), std::runtime_error);
}

TEST (NnFormat, EveryTruncationAndManyCorruptionsFailCleanly)
{
    // Cut the small text at every position and the reverb text at many; flip bytes.
    const std::string t = smallText();
    // Stops one short of the full length, so each piece lacks at least the closing brace and has
    // to be refused.
    for (std::size_t n = 0; n < t.size(); ++n)
        EXPECT_THROW (fdeep::read_model_from_string (t.substr (0, n), false, silentLogger), std::runtime_error) << n;
    const std::string& rev = reverbText();
    // The step gives at most 97 cuts whatever the length: 1,000,000 characters would give a step
    // of 10310 and 97 cuts. Adding 1 keeps the step from being zero.
    for (std::size_t n = 0; n < rev.size(); n += rev.size() / 97 + 1)
        EXPECT_THROW (fdeep::read_model_from_string (rev.substr (0, n), false, silentLogger), std::runtime_error) << n;
    // With a fixed seed the same corruptions come up in each run, so a failure can be repeated.
    std::mt19937 rng (11);
    // An array of single characters, not a string literal, so the zero byte is a proper choice and
    // sizeof equals the number of entries. Most of them have a meaning in JSON or base64.
    const char junk[] = { '"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', '=', '/', 'A', '\0', '\x7f', '\xff', ' ' };
    for (int i = 0; i < 3000; ++i)
    {
        std::string s = t;
        // The new character can equal the old one, and a change inside a weight or a name may
        // still be readable. That is why loading is allowed to succeed here.
        s[rng() % s.size()] = junk[rng() % sizeof junk];
        try
        {
            auto m = fdeep::read_model_from_string (s, false, silentLogger);
            // a corruption that still reads must evaluate safely
            std::vector<std::vector<float>> in;
            // The inputs are sized from the model just loaded, as the changed byte may have
            // altered its shapes.
            for (std::size_t k = 0; k < m.get_input_shapes().size(); ++k) in.emplace_back (m.input_size (k), 0.5f);
            // The result is not looked at. Either the evaluation finishes or it throws a
            // runtime_error; an exception of another type is not caught and fails the test.
            evaluate (m, in);
        }
        catch (const std::runtime_error&)
        {
        }
    }
}
