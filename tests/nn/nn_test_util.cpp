/*
 * Builds, loads and runs small models for the network tests. A layer description becomes model
 * text, frugally-deep turns the text into a model, and the model's outputs come back as plain
 * float vectors that can be measured against expected values.
 */
#include "nn_test_util.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quenvald::test
{
fdeep::model loadModel (const std::string& text, bool verify)
{
    return fdeep::read_model_from_string (text, verify, silentLogger);
}

std::string shapeList (const std::vector<std::vector<int>>& shapes)
{
    std::string s = "[";
    for (std::size_t i = 0; i < shapes.size(); ++i)
    {
        // The shapes {4,8} and {3} give [[4,8],[3]], and an empty list gives [].
        s += i ? ",[" : "[";
        for (std::size_t k = 0; k < shapes[i].size(); ++k) s += (k ? "," : "") + std::to_string (shapes[i][k]);
        s += "]";
    }
    return s + "]";
}

std::string singleLayerText (const std::string& cls, const std::string& config, const std::vector<int>& inShape,
                             const std::vector<int>& outShape, std::vector<WeightArray> weights)
{
    ModelTextBuilder b;
    b.input ("in", inShape);
    b.layer (cls, "L", config, { "in" });
    if (! weights.empty()) b.weights ("L", std::move (weights));
    b.outputs ({ "L" });
    return b.text (shapeList ({ inShape }), shapeList ({ outShape }));
}

std::vector<std::vector<float>> evaluate (const fdeep::model& m, const std::vector<std::vector<float>>& inputs)
{
    fdeep::tensors ins;
    // Inputs are paired with the model's input shapes by position, so there may be no more of them
    // than the model has.
    for (std::size_t i = 0; i < inputs.size(); ++i) ins.emplace_back (m.get_input_shapes()[i], inputs[i]);
    std::vector<std::vector<float>> out;
    for (const auto& t : m.predict (ins)) out.push_back (t.as_vector());
    return out;
}

double maxRelError (const std::vector<float>& a, const std::vector<float>& b)
{
    // An infinite error fails every finite limit, so a wrong length cannot pass as a small
    // difference.
    if (a.size() != b.size()) return INFINITY;
    double e = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        e = std::max (e, std::abs (double (a[i]) - double (b[i])) / std::max (1.0, std::abs (double (b[i]))));
    return e;
}
} // namespace quenvald::test
