/*
 * Writes a Keras-style network as one JSON text, with weights drawn from a seeded generator.
 * ModelTextBuilder collects finished JSON pieces for the layers, the weight arrays by layer name,
 * and the input and output lists; text() then joins them without changing the builder.
 * reverbModelText() drives it to produce a complete recurrent network, and testsJson() formats
 * cases that can be handed to text(). The order of the calls matters: it sets the order of layers
 * and inputs in the text and the order in which random numbers are drawn.
 */
#include "nn_model_text.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace quenvald::test
{
std::string base64Encode (const void* data, std::size_t bytes)
{
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = static_cast<const unsigned char*> (data);
    std::string s;
    // Each started group of three bytes takes four characters, so 5 bytes reserve (5 + 2) / 3 * 4
    // = 8.
    s.reserve ((bytes + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes; i += 3)
    {
        // Three bytes form one 24-bit number, cut into four 6-bit indices. Bytes 77, 97, 110 give
        // 19, 22, 5, 46, which is "TWFu". The top index needs no mask because nothing lies above
        // bit 23.
        const unsigned v = (unsigned (p[i]) << 16) | (unsigned (p[i + 1]) << 8) | p[i + 2];
        s += a[v >> 18]; s += a[(v >> 12) & 63]; s += a[(v >> 6) & 63]; s += a[v & 63];
    }
    if (bytes - i == 1)
    {
        // One byte left fills two characters, with zero bits at the end, and two padding signs: 77
        // becomes "TQ==".
        const unsigned v = unsigned (p[i]) << 16;
        s += a[v >> 18]; s += a[(v >> 12) & 63]; s += "==";
    }
    else if (bytes - i == 2)
    {
        // Two bytes left fill three characters and one padding sign: 77, 97 become "TWE=".
        const unsigned v = (unsigned (p[i]) << 16) | (unsigned (p[i + 1]) << 8);
        s += a[v >> 18]; s += a[(v >> 12) & 63]; s += a[(v >> 6) & 63]; s += '=';
    }
    return s;
}

namespace
{
// Adds quotes but escapes nothing, so names must not contain quotes or backslashes.
std::string jsonString (const std::string& s) { return "\"" + s + "\""; }

// One array as the format writes it: strings of 1,024 base64 characters, "/" escaped.
std::string weightStrings (const std::vector<float>& v)
{
    const std::string b64 = base64Encode (v.data(), v.size() * sizeof (float));
    std::string out = "[";
    // 1,024 characters hold 768 bytes, which is 192 whole floats, so each string can be decoded by
    // itself. 300 floats make 1,600 characters, split into 1,024 and 576. An empty array gives
    // "[]".
    for (std::size_t i = 0; i < b64.size(); i += 1024)
    {
        if (i != 0) out += ',';
        out += '"';
        for (char c : b64.substr (i, 1024))
        {
            // Escaping happens after the cut, so a written string may be longer than 1,024
            // characters.
            if (c == '/') out += "\\/";
            else out += c;
        }
        out += '"';
    }
    return out + "]";
}

// Leaves the bracket open, because inbound nodes append ",{}]" while input and output lists append
// just "]". "GRU1:1" becomes ["GRU1",0,1 and a name without a colon refers to tensor 0.
std::string ref (const std::string& entry)
{
    const auto colon = entry.find (':');
    const std::string name = entry.substr (0, colon);
    const std::string tensor = colon == std::string::npos ? "0" : entry.substr (colon + 1);
    return "[" + jsonString (name) + ",0," + tensor;
}

std::string shapeJson (const std::vector<int>& shape)
{
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? "," : "") + std::to_string (shape[i]);
    return s + "]";
}
} // namespace

void ModelTextBuilder::input (const std::string& name, const std::vector<int>& shape)
{
    // The leading null stands for the batch size: { 5, 128 } is written as [null,5,128].
    std::string bis = "[null";
    for (int d : shape) bis += "," + std::to_string (d);
    bis += "]";
    layers.push_back ("{\"class_name\":\"InputLayer\",\"config\":{\"batch_input_shape\":" + bis
                      + ",\"dtype\":\"float32\",\"sparse\":false,\"ragged\":false,\"name\":" + jsonString (name)
                      + "},\"name\":" + jsonString (name) + ",\"inbound_nodes\":[]}");
    inputNames.push_back (name);
}

void ModelTextBuilder::layer (const std::string& cls, const std::string& name, const std::string& config,
                              const std::vector<std::string>& inbound)
{
    std::string cfg = "{\"name\":" + jsonString (name) + ",\"trainable\":true,\"dtype\":\"float32\"";
    // The outer braces are cut off so that the settings can be spliced in after the common keys.
    // An empty string or "{}" adds nothing, not even a comma.
    const std::string inner = config.size() > 2 ? config.substr (1, config.size() - 2) : std::string();
    if (! inner.empty()) cfg += "," + inner;
    cfg += "}";
    std::string nodes = "[[";
    // All inbound entries belong to one node: "a" and "b" give [[["a",0,0,{}],["b",0,0,{}]]].
    for (std::size_t i = 0; i < inbound.size(); ++i) nodes += (i ? "," : "") + ref (inbound[i]) + ",{}]";
    nodes += "]]";
    layers.push_back ("{\"class_name\":" + jsonString (cls) + ",\"config\":" + cfg + ",\"name\":" + jsonString (name)
                      + ",\"inbound_nodes\":" + nodes + "}");
}

// The name is not checked against the layers, and a second call for the same layer would write its
// key twice.
void ModelTextBuilder::weights (const std::string& layerName, std::vector<WeightArray> arrays)
{
    params.emplace_back (layerName, std::move (arrays));
}

void ModelTextBuilder::outputs (const std::vector<std::string>& names) { outputEntries = names; }

// The shapes and tests are inserted as ready JSON without a check, whereas the hash is put in
// quotes here.
std::string ModelTextBuilder::text (const std::string& inputShapes, const std::string& outputShapes, bool offsetFlags,
                                    const std::string& tests, const std::string& hash) const
{
    std::string s = "{\"architecture\":{\"class_name\":" + jsonString (className) + ",\"config\":{\"name\":"
                    + jsonString (modelName) + ",\"layers\":[";
    for (std::size_t i = 0; i < layers.size(); ++i) s += (i ? "," : "") + layers[i];
    s += "],\"input_layers\":[";
    for (std::size_t i = 0; i < inputNames.size(); ++i) s += (i ? "," : "") + ref (inputNames[i]) + "]";
    s += "],\"output_layers\":[";
    for (std::size_t i = 0; i < outputEntries.size(); ++i) s += (i ? "," : "") + ref (outputEntries[i]) + "]";
    s += "]},\"keras_version\":\"2.4.0\",\"backend\":\"tensorflow\"},\"image_data_format\":\"channels_last\",";
    if (offsetFlags)
    {
        // Each flag brings its own trailing comma, which works because "input_shapes" always
        // follows.
        for (const char* f : { "conv2d_valid_offset_depth_1", "conv2d_same_offset_depth_1",
                               "separable_conv2d_valid_offset_depth_1", "separable_conv2d_same_offset_depth_1",
                               "conv2d_valid_offset_depth_2", "conv2d_same_offset_depth_2",
                               "separable_conv2d_valid_offset_depth_2", "separable_conv2d_same_offset_depth_2",
                               "max_pooling_2d_valid_offset", "max_pooling_2d_same_offset",
                               "average_pooling_2d_valid_offset", "average_pooling_2d_same_offset" })
            s += jsonString (f) + ":false,";
    }
    s += "\"input_shapes\":" + inputShapes + ",\"output_shapes\":" + outputShapes + ",\"trainable_params\":{";
    for (std::size_t i = 0; i < params.size(); ++i)
    {
        s += (i ? "," : "") + jsonString (params[i].first) + ":{";
        for (std::size_t k = 0; k < params[i].second.size(); ++k)
            s += (k ? "," : "") + jsonString (params[i].second[k].name) + ":" + weightStrings (params[i].second[k].values);
        s += "}";
    }
    s += "}";
    // With no tests the key is left out altogether instead of being written empty.
    if (! tests.empty()) s += ",\"tests\":" + tests;
    s += ",\"hash\":" + jsonString (hash) + "}";
    return s;
}

std::string testsJson (const std::vector<std::pair<std::vector<ShapedValues>, std::vector<ShapedValues>>>& cases)
{
    auto list = [] (const std::vector<ShapedValues>& ts)
    {
        std::string s = "[";
        for (std::size_t i = 0; i < ts.size(); ++i)
        {
            // Unlike the weights, these values go out as a single string, with "/" unescaped; both
            // spellings are valid JSON.
            const std::string b64 = base64Encode (ts[i].second.data(), ts[i].second.size() * sizeof (float));
            s += std::string (i ? "," : "") + "{\"shape\":" + shapeJson (ts[i].first) + ",\"values\":[\"" + b64 + "\"]}";
        }
        return s + "]";
    };
    std::string s = "[";
    for (std::size_t i = 0; i < cases.size(); ++i)
        s += std::string (i ? "," : "") + "{\"inputs\":" + list (cases[i].first) + ",\"outputs\":" + list (cases[i].second) + "}";
    return s + "]";
}

std::vector<float> randomValues (std::mt19937& rng, std::size_t n, float scale)
{
    std::uniform_real_distribution<float> d (-scale, scale);
    std::vector<float> v (n);
    for (auto& x : v) x = d (rng);
    return v;
}

// A seed gives the same text only with the same standard library, because the standard fixes the
// generator but not the algorithm of the distribution.
std::string reverbModelText (std::uint32_t seed)
{
    std::mt19937 rng (seed);
    ModelTextBuilder b;
    b.modelName = "model_2";
    b.className = "Model";
    auto bn = [&] (const std::string& name, const std::string& in, int c)
    {
        b.layer ("BatchNormalization", name,
                 R"({"axis":-1,"momentum":0.99,"epsilon":0.001,"center":true,"scale":true})", { in });
        // Beta is drawn before gamma, and swapping them would change every later weight. Gamma
        // ends up around 1, between 0.8 and 1.2.
        std::vector<float> beta = randomValues (rng, c, 0.1f), gamma = randomValues (rng, c, 0.2f);
        for (auto& g : gamma) g += 1.0f;
        b.weights (name, { { "moving_mean", std::vector<float> (c, 0.0f) }, { "moving_variance", std::vector<float> (c, 1.0f) },
                           { "beta", beta }, { "gamma", gamma } });
    };
    auto conv2d = [&] (const std::string& name, const std::string& in, int f, int kh, int kw, int cin, const char* pad)
    {
        b.layer ("Conv2D", name,
                 "{\"filters\":" + std::to_string (f) + ",\"kernel_size\":[" + std::to_string (kh) + "," + std::to_string (kw)
                     + "],\"strides\":[1,1],\"padding\":\"" + pad
                     + "\",\"data_format\":\"channels_last\",\"dilation_rate\":[1,1],\"activation\":\"relu\",\"use_bias\":true}",
                 { in });
        // Uniform values in (-s, s) have variance s * s / 3, here one over the number of inputs
        // per filter, which keeps the signal from growing or dying out through the layers. ConvIn2
        // has 3 * 1 * 24 = 72 inputs, so s is about 0.2.
        const float s = std::sqrt (3.0f / float (kh * kw * cin));
        b.weights (name, { { "weights", randomValues (rng, std::size_t (f * kh * kw * cin), s) },
                           { "bias", randomValues (rng, f, 0.05f) } });
    };
    auto conv1d = [&] (const std::string& name, const std::string& in, int f, int k, int cin, const char* act)
    {
        b.layer ("Conv1D", name,
                 "{\"filters\":" + std::to_string (f) + ",\"kernel_size\":[" + std::to_string (k)
                     + "],\"strides\":[1],\"padding\":\"same\",\"data_format\":\"channels_last\",\"dilation_rate\":[1],"
                       "\"activation\":\"" + act + "\",\"use_bias\":true}",
                 { in });
        const float s = std::sqrt (3.0f / float (k * cin));
        b.weights (name, { { "weights", randomValues (rng, std::size_t (f * k * cin), s) }, { "bias", randomValues (rng, f, 0.05f) } });
    };
    auto dense = [&] (const std::string& name, const std::string& in, int units, int nin)
    {
        b.layer ("Dense", name, "{\"units\":" + std::to_string (units) + ",\"activation\":\"relu\",\"use_bias\":true}", { in });
        const float s = std::sqrt (3.0f / float (nin));
        b.weights (name, { { "weights", randomValues (rng, std::size_t (nin * units), s) }, { "bias", randomValues (rng, units, 0.05f) } });
    };
    auto gru = [&] (const std::string& name, const std::vector<std::string>& in, int units, int nin, bool seq)
    {
        b.layer ("GRU", name,
                 std::string ("{\"return_sequences\":") + (seq ? "true" : "false")
                     + ",\"return_state\":true,\"go_backwards\":false,\"stateful\":false,\"unroll\":false,\"units\":"
                     + std::to_string (units)
                     + ",\"activation\":\"tanh\",\"recurrent_activation\":\"hard_sigmoid\",\"use_bias\":true,"
                       "\"dropout\":0.0,\"recurrent_dropout\":0.0,\"implementation\":1,\"reset_after\":false}",
                 in);
        // The factor 3 covers the two gates and the candidate state. GRU1 thus gets 194 * 3 * 128
        // = 74,496 input weights and 384 biases.
        b.weights (name, { { "weights", randomValues (rng, std::size_t (nin * 3 * units), std::sqrt (3.0f / float (nin))) },
                           { "recurrent_weights", randomValues (rng, std::size_t (units * 3 * units), std::sqrt (3.0f / float (units))) },
                           { "bias", randomValues (rng, std::size_t (3 * units), 0.1f) } });
    };

    b.input ("input_8", { 5, 128 });
    b.layer ("Reshape", "reshape_7", R"({"target_shape":[5,128,1]})", { "input_8" });
    bn ("norm1", "reshape_7", 1);
    // Without padding, a kernel of height 3 removes two rows, so ConvIn1 and ConvIn2 take the 5
    // rows to 3 and then to 1, while the width stays 128.
    conv2d ("ConvIn1", "norm1", 24, 3, 1, 1, "valid");
    bn ("norm2", "ConvIn1", 24);
    conv2d ("ConvIn2", "norm2", 32, 3, 1, 24, "valid");
    bn ("norm3", "ConvIn2", 32);
    conv2d ("ConvIn3", "norm3", 32, 1, 3, 32, "same");
    bn ("norm4", "ConvIn3", 32);
    conv2d ("ConvIn4", "norm4", 16, 1, 1, 32, "same");
    bn ("norm5", "ConvIn4", 16);
    b.layer ("Flatten", "flatten_2", R"({"data_format":"channels_last"})", { "norm5" });
    // 2048 is 1 row * 128 columns * 16 channels from ConvIn4. The sizes passed to these helpers
    // are worked out by hand and must follow a change to an earlier layer.
    dense ("DenseBeforeGru", "flatten_2", 192, 2048);
    b.layer ("Reshape", "reshape_8", R"({"target_shape":[1,192]})", { "DenseBeforeGru" });
    b.input ("input_9", { 1, 1 });
    b.input ("input_10", { 1, 1 });
    b.layer ("Concatenate", "concatenate_6", R"({"axis":-1})", { "reshape_8", "input_9", "input_10" });
    b.input ("input_11", { 128 });
    // 194 is 192 + 1 + 1 from the concatenation. The second inbound entry is the initial state, so
    // input_11 has as many values as the layer has units.
    gru ("GRU1", { "concatenate_6", "input_11" }, 128, 194, true);
    b.layer ("Concatenate", "concatenate_7", R"({"axis":-1})", { "GRU1", "reshape_8", "input_9", "input_10" });
    b.input ("input_12", { 192 });
    // 322 is 128 from GRU1 plus 192 + 1 + 1.
    gru ("GRU2s", { "concatenate_7", "input_12" }, 192, 322, false);
    dense ("Dense", "GRU2s", 192, 192);
    b.layer ("Reshape", "reshape_9", R"({"target_shape":[64,3]})", { "Dense" });
    conv1d ("ConvOut1", "reshape_9", 32, 3, 3, "relu");
    // Doubles the 64 steps to 128, so the single channel of ConvOut4 flattens to 128 values.
    b.layer ("UpSampling1D", "up_sampling1d_2", R"({"size":2})", { "ConvOut1" });
    conv1d ("ConvOut3", "up_sampling1d_2", 16, 3, 32, "tanh");
    conv1d ("ConvOut4", "ConvOut3", 1, 1, 16, "linear");
    b.layer ("Flatten", "birds", R"({"data_format":"channels_last"})", { "ConvOut4" });
    // Tensor 0 of a recurrent layer is its output and tensor 1 its final state, so the second and
    // third outputs can be fed back as input_11 and input_12.
    b.outputs ({ "birds", "GRU1:1", "GRU2s:1" });

    // The layer order of the weight object follows the layer list.
    std::vector<std::pair<std::string, std::vector<WeightArray>>> ordered;
    // Only the names listed here keep their weights; a new layer with weights must be added or its
    // arrays are dropped without a message.
    for (const char* n : { "norm1", "ConvIn1", "norm2", "ConvIn2", "norm3", "ConvIn3", "norm4", "ConvIn4", "norm5",
                           "DenseBeforeGru", "GRU1", "GRU2s", "Dense", "ConvOut1", "ConvOut3", "ConvOut4" })
        for (auto& p : b.params)
            if (p.first == n) ordered.push_back (p);
    b.params = ordered;
    // One shape per input and output, in the order they were registered, filled up with leading
    // ones to five numbers: { 5, 128 } becomes [1,1,1,5,128].
    return b.text ("[[1,1,1,5,128],[1,1,1,1,1],[1,1,1,1,1],[1,1,1,1,128],[1,1,1,1,192]]",
                   "[[1,1,1,1,128],[1,1,1,1,128],[1,1,1,1,192]]", true, {},
                   "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
}
} // namespace quenvald::test
