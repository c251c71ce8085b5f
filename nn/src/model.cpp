// The public face of the model library: shapes, tensors, loading, verification and
// evaluation.
#include "internal.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <iostream>
#include <sstream>

namespace quenvald::nn
{
// Turns model text into a planned graph and runs it on float buffers. The loading functions all
// end in read_model, which scans the text, checks the required members, builds the graph, reserves
// its workspace and, on request, replays the stored tests through predict. A model keeps its
// graph_ together with own_ws_, the memory used by the predict_into overload that takes no
// workspace; the other overload writes to the caller's workspace, and predict makes a temporary
// one. Throwing functions report through nn::fail, while the noexcept ones return early when
// something is absent.
workspace_impl::workspace_impl (std::size_t floats)
{
    constexpr std::size_t align = 16; // 64 bytes
    // The 16 extra floats leave room for base to move up to a 64-byte boundary and still have the
    // requested number of floats behind it. storage keeps the original pointer, the one that has
    // to be deleted; base points into that block and must not be freed.
    storage.reset (new float[floats + align]);
    auto addr = reinterpret_cast<std::uintptr_t> (storage.get());
    // Adding 63 and clearing the low six bits rounds up to a multiple of 64: an address ending in
    // 0x10 moves to 0x40, and one already ending in 0x40 stays put.
    const std::uintptr_t aligned = (addr + align * sizeof (float) - 1) & ~(std::uintptr_t (align * sizeof (float)) - 1);
    base = reinterpret_cast<float*> (aligned);
    size = floats;
    std::memset (base, 0, floats * sizeof (float));
}
} // namespace quenvald::nn

namespace fdeep
{
namespace nn = quenvald::nn;

//==============================================================================
tensor_shape::tensor_shape (std::size_t d) : depth (d), rank_ (1) {}
// Arguments run from the outermost axis to the innermost, so depth comes last in each constructor.
// rank_ records how many sizes were given, which to_string needs to decide how many to print.
tensor_shape::tensor_shape (std::size_t w, std::size_t d) : width (w), depth (d), rank_ (2) {}
tensor_shape::tensor_shape (std::size_t h, std::size_t w, std::size_t d) : height (h), width (w), depth (d), rank_ (3) {}
tensor_shape::tensor_shape (std::size_t d4, std::size_t h, std::size_t w, std::size_t d)
    : size_dim_4 (d4), height (h), width (w), depth (d), rank_ (4)
{
}
tensor_shape::tensor_shape (std::size_t d5, std::size_t d4, std::size_t h, std::size_t w, std::size_t d)
    : size_dim_5 (d5), size_dim_4 (d4), height (h), width (w), depth (d), rank_ (5)
{
}

// rank_ is left out of the comparison, so shapes made by different constructors are equal when all
// five sizes agree.
bool tensor_shape::operator== (const tensor_shape& o) const noexcept
{
    return size_dim_5 == o.size_dim_5 && size_dim_4 == o.size_dim_4 && height == o.height && width == o.width
           && depth == o.depth;
}

std::string tensor_shape::to_string() const
{
    const std::size_t all[5] = { size_dim_5, size_dim_4, height, width, depth };
    // A rank of 0 or above 5 prints all five sizes. Otherwise only the last r entries appear: with
    // rank 3 the loop starts at index 2 and prints height, width and depth.
    const std::size_t r = rank_ == 0 || rank_ > 5 ? 5 : rank_;
    std::string s = "(";
    for (std::size_t i = 5 - r; i < 5; ++i) s += (i != 5 - r ? ", " : "") + std::to_string (all[i]);
    return s + ")";
}

// The vector is moved into values_ first, so the check has to read values_ and not the parameter,
// which has been moved from by then.
tensor::tensor (const tensor_shape& shape, float_vec values) : shape_ (shape), values_ (std::move (values))
{
    if (values_.size() != shape_.volume())
        nn::fail ("tensor of shape " + shape_.to_string() + " needs " + std::to_string (shape_.volume())
                        + " values, got " + std::to_string (values_.size()));
}

tensor::tensor (const tensor_shape& shape, float fill) : shape_ (shape), values_ (shape.volume(), fill) {}

// The special members of workspace and model are defaulted here, where internal.hpp has made the
// implementation types complete; a std::unique_ptr needs the complete type to delete what it owns.
workspace::workspace() = default;
workspace::~workspace() = default;
workspace::workspace (workspace&&) noexcept = default;
workspace& workspace::operator= (workspace&&) noexcept = default;

model::model() = default;
model::~model() = default;
model::model (model&&) noexcept = default;
model& model::operator= (model&&) noexcept = default;

namespace
{
const std::vector<tensor_shape>& no_shapes()
{
    // Static, because the getters return references and a local object would be gone before the
    // caller could read it.
    static const std::vector<tensor_shape> none;
    return none;
}
const std::string& no_string()
{
    static const std::string none;
    return none;
}
} // namespace

// These four getters also work on a model without a graph, giving an empty list or string.
// Otherwise the reference points into the graph, so it must not be used after the graph is
// destroyed or replaced.
const std::vector<tensor_shape>& model::get_input_shapes() const noexcept { return graph_ ? graph_->input_shapes : no_shapes(); }
const std::vector<tensor_shape>& model::get_output_shapes() const noexcept { return graph_ ? graph_->output_shapes : no_shapes(); }
const std::string& model::hash() const noexcept { return graph_ ? graph_->hash : no_string(); }
const std::string& model::name() const noexcept { return graph_ ? graph_->name : no_string(); }

workspace model::make_workspace() const
{
    if (! graph_) nn::fail ("the model is empty");
    workspace ws;
    // The size comes from this model's plan, and predict_into compares it again with the model it
    // is called on.
    ws.impl_ = std::make_unique<nn::workspace_impl> (graph_->workspace_floats);
    return ws;
}

void model::predict_into (const float* const* inputs, float* const* outputs) noexcept
{
    // Being noexcept, this cannot report an empty model: it returns and leaves the output buffers
    // untouched. Calls on one model share own_ws_, so they must not overlap in time.
    if (! graph_ || ! own_ws_) return;
    graph_->run (own_ws_->base, inputs, outputs);
}

void model::predict_into (workspace& ws, const float* const* inputs, float* const* outputs) const noexcept
{
    // A workspace made by another model is accepted when it has at least as many floats as this
    // plan needs. A smaller one makes the call return without writing any output, as the steps
    // would otherwise run past its end.
    if (! graph_ || ! ws.impl_ || ws.impl_->size < graph_->workspace_floats) return;
    graph_->run (ws.impl_->base, inputs, outputs);
}

tensors model::predict (const tensors& inputs) const
{
    if (! graph_) nn::fail ("the model is empty");
    const auto& shapes = graph_->input_shapes;
    if (inputs.size() != shapes.size())
        nn::fail ("predict: the model takes " + std::to_string (shapes.size()) + " input tensors, got "
                        + std::to_string (inputs.size()));
    std::vector<const float*> in (inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        // The value count is checked as well as the shape because run receives bare pointers and
        // has no length to check against.
        if (inputs[i].shape() != shapes[i] || inputs[i].size() != shapes[i].volume())
            nn::fail ("predict: input " + std::to_string (i) + " has shape " + inputs[i].shape().to_string()
                            + ", the model expects " + shapes[i].to_string());
        in[i] = inputs[i].data();
    }
    tensors result;
    std::vector<float*> out;
    result.reserve (graph_->output_shapes.size());
    for (const auto& s : graph_->output_shapes) result.emplace_back (s, 0.0f);
    // Addresses are collected in a second loop, once result holds every output tensor, so no later
    // insertion can move a tensor whose data pointer is already stored.
    for (auto& t : result) out.push_back (t.data());
    // A workspace local to the call keeps predict const and leaves own_ws_ alone, at the price of
    // one allocation per call.
    nn::workspace_impl ws (graph_->workspace_floats);
    graph_->run (ws.base, in.data(), out.data());
    return result;
}

void cout_logger (const std::string& message)
{
    std::cout << message << std::flush;
}

//==============================================================================
namespace
{
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

// "done. elapsed time: <seconds, six decimals> s\n", whatever the C locale's decimal mark.
std::string elapsed_since (clock_type::time_point start)
{
    const double s = std::chrono::duration<double> (clock_type::now() - start).count();
    // Whole microseconds let the text be made from integers. For 2.05 s, us is 2050000, which
    // splits into 2 and 50000, and the %06 padding prints 2.050000.
    const long long us = std::llround (std::max (0.0, s) * 1e6);
    char buf[64];
    std::snprintf (buf, sizeof buf, "done. elapsed time: %lld.%06lld s\n", us / 1000000, us % 1000000);
    return buf;
}

// The span must hold exactly one JSON value, since parse rejects trailing text. The label what
// ends up in the message, so the user learns which member was malformed.
json parse_span (const nn::text_span& span, const char* what)
{
    try
    {
        return json::parse (span.begin, span.end);
    }
    catch (const json::exception& e)
    {
        nn::fail (std::string ("malformed \"") + what + "\": " + e.what());
    }
}

tensor read_test_tensor (const json& t, const std::string& what)
{
    if (! t.is_object()) nn::fail ("tests: " + what + " must be an object");
    const auto sh = t.find ("shape");
    const auto vals = t.find ("values");
    if (sh == t.end() || vals == t.end() || ! sh->is_array() || ! vals->is_array())
        nn::fail ("tests: " + what + " needs \"shape\" and \"values\" lists");
    std::vector<std::size_t> d;
    // Floating-point sizes such as 3.0 are refused here as well, because the parser does not store
    // them as unsigned integers.
    for (const auto& e : *sh)
    {
        // sizes are positive, so read unsigned: no large value can wrap to a small one
        if (! e.is_number_unsigned() || e.get<std::uint64_t>() == 0 || e.get<std::uint64_t>() > (std::uint64_t (1) << 28))
            nn::fail ("tests: " + what + " has a bad shape");
        d.push_back (static_cast<std::size_t> (e.get<std::uint64_t>()));
    }
    const tensor_shape shape = nn::make_tensor_shape (d);
    float_vec v;
    // The first element decides the encoding of the whole list: strings mean base64 data, anything
    // else is read as plain numbers. An empty list takes the numeric branch and yields no values.
    if (! vals->empty() && (*vals)[0].is_string())
    {
        nn::byte_buffer bytes;
        for (const auto& s : *vals)
        {
            if (! s.is_string()) nn::fail ("tests: " + what + " mixes strings and numbers");
            // All strings are decoded into the same buffer and converted to floats only after the
            // loop, so one tensor can be spread over several strings.
            nn::decode_base64 (s.get<std::string>(), bytes);
        }
        const nn::weight_array w = bytes.take_floats ("tests " + what);
        v = w.to_vec();
    }
    else
    {
        for (const auto& e : *vals)
        {
            // JSON has no literal for NaN, so null stands for it; close_enough then demands a NaN
            // from the model at that position.
            if (e.is_number()) v.push_back (static_cast<float> (e.get<double>()));
            else if (e.is_null()) v.push_back (std::nanf (""));
            else nn::fail ("tests: " + what + " values must be numbers or base64 strings");
        }
    }
    if (v.size() != shape.volume())
        nn::fail ("tests: " + what + " holds " + std::to_string (v.size()) + " values for shape " + shape.to_string());
    return tensor (shape, std::move (v));
}

bool close_enough (float got, float want, float eps)
{
    // NaN compares unequal to everything, itself included, so it needs its own test. An expected
    // infinity must be matched exactly, sign included, because the difference of two equal
    // infinities is NaN.
    if (std::isnan (want)) return std::isnan (got);
    if (std::isinf (want)) return got == want;
    const float diff = std::abs (got - want);
    // Either tolerance is enough: the absolute one serves values near zero, the relative one large
    // values. With eps 0.01 and want 200, the relative limit is about 2, so 201.5 passes, while
    // with want 0 only the limit of 0.01 counts. A NaN result for a finite want fails both
    // comparisons.
    return diff <= eps || diff <= eps * std::abs (want);
}

// Replays each stored case through predict and stops at the first mismatch by throwing. log may be
// empty, so it is tested before each use.
void run_tests (const model& m, const json& tests, float eps, const std::function<void (const std::string&)>& log)
{
    if (! tests.is_array()) nn::fail ("\"tests\" must be a list");
    if (tests.empty())
    {
        if (log) log ("No test cases available\n");
        return;
    }
    for (std::size_t i = 0; i < tests.size(); ++i)
    {
        // The clock starts before the test tensors are read, so the logged time covers decoding
        // and comparing as well as the prediction.
        const auto start = clock_type::now();
        if (log) log ("Running test " + std::to_string (i + 1) + " of " + std::to_string (tests.size()) + " ... ");
        const json& tc = tests[i];
        const std::string name = "test " + std::to_string (i + 1);
        if (! tc.is_object() || ! tc.contains ("inputs") || ! tc.contains ("outputs") || ! tc["inputs"].is_array()
            || ! tc["outputs"].is_array())
            nn::fail ("tests: " + name + " needs \"inputs\" and \"outputs\" lists");
        tensors ins, want;
        for (std::size_t k = 0; k < tc["inputs"].size(); ++k)
            ins.push_back (read_test_tensor (tc["inputs"][k], name + " input " + std::to_string (k)));
        for (std::size_t k = 0; k < tc["outputs"].size(); ++k)
            want.push_back (read_test_tensor (tc["outputs"][k], name + " output " + std::to_string (k)));
        const tensors got = m.predict (ins);
        if (got.size() != want.size())
            nn::fail ("tests: " + name + " lists " + std::to_string (want.size()) + " outputs, the model gives "
                            + std::to_string (got.size()));
        for (std::size_t k = 0; k < got.size(); ++k)
        {
            // Only the number of values is compared, not the shape: an expected output listed as
            // (6) matches a model output of (2, 3).
            if (got[k].size() != want[k].size())
                nn::fail ("tests: " + name + " output " + std::to_string (k) + " has "
                                + std::to_string (want[k].size()) + " values, the model gives " + std::to_string (got[k].size()));
            for (std::size_t j = 0; j < got[k].size(); ++j)
            {
                const float g = got[k].data()[j], w = want[k].data()[j];
                if (! close_enough (g, w, eps))
                {
                    char buf[160];
                    // Nine significant digits are enough to tell any two different floats apart,
                    // so a tiny mismatch still shows in the message.
                    std::snprintf (buf, sizeof buf, "output %zu value %zu: expected %.9g, got %.9g (tolerance %g)", k, j,
                                   static_cast<double> (w), static_cast<double> (g), static_cast<double> (eps));
                    nn::fail ("verification failed in " + name + ": " + buf);
                }
            }
        }
        if (log) log (elapsed_since (start));
    }
}
} // namespace

// Reads a model, refusing one that needs more working memory than max_working_floats.
model read_model (const std::string& text, std::size_t max_working_floats, bool verify,
                  const std::function<void (const std::string&)>& logger, float verify_epsilon,
                  const layer_creators& custom_layer_creators)
{
    if (! custom_layer_creators.empty()) nn::fail ("custom layer kinds are not supported");
    auto log = [&] (const std::string& s)
    {
        if (logger) logger (s);
    };
    try
    {
        auto start = clock_type::now();
        log ("Loading json ... ");
        nn::model_text mt = nn::scan_model_text (text);
        if (! mt.architecture.present()) nn::fail ("the model text lacks \"architecture\"");
        if (! mt.image_data_format.present()) nn::fail ("the model text lacks \"image_data_format\"");
        if (! mt.input_shapes.present()) nn::fail ("the model text lacks \"input_shapes\"");
        if (! mt.output_shapes.present()) nn::fail ("the model text lacks \"output_shapes\"");
        if (! mt.has_trainable_params) nn::fail ("the model text lacks \"trainable_params\"");
        // The parsed values are thrown away; the call is made for its error, so that malformed
        // JSON in these members still refuses the model.
        for (const auto& span : mt.others) parse_span (span, "member");
        {
            const json fmt = parse_span (mt.image_data_format, "image_data_format");
            if (! fmt.is_string() || fmt.get<std::string>() != "channels_last")
                nn::fail ("image_data_format must be \"channels_last\", not " + fmt.dump());
        }
        std::string hash;
        // The hash is optional. When it is absent the string stays empty, and model::hash()
        // returns that empty string.
        if (mt.hash.present())
        {
            const json h = parse_span (mt.hash, "hash");
            if (! h.is_string()) nn::fail ("\"hash\" must be a string");
            hash = h.get<std::string>();
        }
        log (elapsed_since (start));

        start = clock_type::now();
        log ("Building model ... ");
        model m;
        m.graph_ = nn::build_graph (mt);
        m.graph_->hash = std::move (hash);
        // Checked on the plan, before the working memory is reserved.
        if (m.graph_->workspace_floats > max_working_floats)
            nn::fail ("the model needs " + std::to_string (m.graph_->workspace_floats) + " floats of working memory, more than "
                      + std::to_string (max_working_floats) + " allowed");
        m.own_ws_ = std::make_unique<nn::workspace_impl> (m.graph_->workspace_floats);
        log (elapsed_since (start));

        // Verification comes last because predict needs the finished graph. A failing test throws,
        // so the caller gets no model; a text without tests is only logged and still loads.
        if (verify)
        {
            if (! mt.tests.present()) log ("No test cases available\n");
            else run_tests (m, parse_span (mt.tests, "tests"), verify_epsilon, logger);
        }
        return m;
    }
    catch (const nlohmann::json::exception& e)
    {
        // Catches JSON errors raised outside parse_span, such as a wrong type met while the graph
        // is built, so that they too are reported through nn::fail.
        nn::fail (std::string ("malformed model text: ") + e.what());
    }
}

model read_model_from_string (const std::string& text, bool verify, const std::function<void (const std::string&)>& logger,
                              float verify_epsilon, const layer_creators& custom_layer_creators)
{
    // No size_t can exceed this limit, so the memory check in read_model never refuses a model
    // loaded this way.
    return read_model (text, std::numeric_limits<std::size_t>::max(), verify, logger, verify_epsilon, custom_layer_creators);
}

model read_model_with_memory_limit (const std::string& text, std::size_t max_working_floats, bool verify,
                                    const std::function<void (const std::string&)>& logger, float verify_epsilon)
{
    return read_model (text, max_working_floats, verify, logger, verify_epsilon, {});
}

model load_model (const std::string& file_path, bool verify, const std::function<void (const std::string&)>& logger,
                  float verify_epsilon, const layer_creators& custom_layer_creators)
{
    // Binary mode hands the bytes to the parser unchanged, with no newline translation on
    // platforms that do it.
    std::ifstream in (file_path, std::ios::binary);
    if (! in) nn::fail ("cannot open model file \"" + file_path + "\"");
    std::ostringstream ss;
    ss << in.rdbuf();
    return read_model_from_string (ss.str(), verify, logger, verify_epsilon, custom_layer_creators);
}
} // namespace fdeep
