// Building the execution plan: the Keras layer graph is resolved into a flat list of
// steps in dependency order, each with its weights rearranged for the kernels and
// its buffers placed in one workspace.
#include "internal.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <tuple>

namespace fdeep::internal
{
using json = nlohmann::json;

namespace
{
constexpr std::size_t max_floats = std::size_t (1) << 28; // 1 GiB of float32: far beyond any real model

std::size_t checked_mul (std::size_t a, std::size_t b)
{
    if (a != 0 && b > max_floats / a) fail ("tensor too large");
    return a * b;
}

//------------------------------------------------------------------------------
// JSON access with clear errors

const json& member (const json& obj, const char* key, const std::string& where)
{
    if (! obj.is_object()) fail (where + " is not an object");
    const auto it = obj.find (key);
    if (it == obj.end()) fail (where + " lacks \"" + key + "\"");
    return *it;
}

const json* optional_member (const json& obj, const char* key)
{
    if (! obj.is_object()) return nullptr;
    const auto it = obj.find (key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

long long as_int (const json& v, const std::string& what)
{
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float())
    {
        const double d = v.get<double>();
        if (std::isfinite (d) && std::floor (d) == d && std::abs (d) < 1e15) return static_cast<long long> (d);
    }
    fail (what + " must be an integer");
}

std::size_t as_size (const json& v, const std::string& what)
{
    const long long i = as_int (v, what);
    if (i <= 0 || static_cast<unsigned long long> (i) > max_floats) fail (what + " must be a positive size");
    return static_cast<std::size_t> (i);
}

std::size_t get_size (const json& cfg, const char* key, const std::string& where)
{
    return as_size (member (cfg, key, where), where + "." + key);
}

bool get_bool (const json& cfg, const char* key, bool def, const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr) return def;
    if (! v->is_boolean()) fail (where + "." + key + " must be true or false");
    return v->get<bool>();
}

std::string get_string (const json& cfg, const char* key, const std::string& def, const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr) return def;
    if (! v->is_string()) fail (where + "." + key + " must be a string");
    return v->get<std::string>();
}

float get_float (const json& cfg, const char* key, float def, const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr) return def;
    if (! v->is_number()) fail (where + "." + key + " must be a number");
    return static_cast<float> (v->get<double>());
}

// An int or a list of ints of the given length (Keras accepts both for sizes).
std::vector<std::size_t> get_sizes (const json& cfg, const char* key, std::size_t n, std::size_t def,
                                    const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr)
    {
        if (def == 0) fail (where + " lacks \"" + key + "\"");
        return std::vector<std::size_t> (n, def);
    }
    if (v->is_array())
    {
        if (v->size() != n) fail (where + "." + key + " must have " + std::to_string (n) + " entries");
        std::vector<std::size_t> r;
        for (const auto& e : *v) r.push_back (as_size (e, where + "." + key));
        return r;
    }
    return std::vector<std::size_t> (n, as_size (*v, where + "." + key));
}

activation get_activation (const json& cfg, const char* key, const std::string& def, const std::string& where)
{
    const json* v = optional_member (cfg, key);
    if (v == nullptr) return parse_activation (def);
    if (v->is_string()) return parse_activation (v->get<std::string>());
    fail (where + "." + key + " must name an activation");
}

// A shape without the batch axis from a list of positive ints.
dims parse_dims (const json& v, const std::string& what)
{
    if (! v.is_array() || v.empty() || v.size() > 5) fail (what + " must be a list of 1 to 5 sizes");
    dims d;
    for (const auto& e : v) d.push_back (as_size (e, what));
    volume (d);
    return d;
}

//------------------------------------------------------------------------------
// Steps

std::size_t last (const dims& d) { return d.back(); }

struct copy_op final : unary_op
{
    std::size_t n = 0;
    void apply (const float* x, float* y, float*) const noexcept override { std::memcpy (y, x, n * sizeof (float)); }
};

struct activation_op final : unary_op
{
    std::size_t n = 0, channels = 0;
    activation act;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        std::memcpy (y, x, n * sizeof (float));
        apply_activation (act, y, n, channels);
    }
};

struct batchnorm_op final : unary_op
{
    std::size_t positions = 0, channels = 0;
    float_vec scale, shift;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        channel_affine (x, y, positions, channels, scale.data(), shift.data());
    }
};

struct dense_op final : unary_op
{
    std::size_t rows = 0, in_size = 0, units = 0;
    packed_matrix weights; // [in][units]
    float_vec bias;
    activation act;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        for (std::size_t r = 0; r < rows; ++r)
        {
            float* yr = y + r * units;
            if (bias.empty()) std::memset (yr, 0, units * sizeof (float));
            else std::memcpy (yr, bias.data(), units * sizeof (float));
            gemv_acc (x + r * in_size, weights, yr);
        }
        apply_activation (act, y, rows * units, units);
        if (! post_scale.empty()) channel_affine (y, y, rows, units, post_scale.data(), post_shift.data());
    }
    float_vec post_scale, post_shift; // a following normalisation, folded in
};

struct conv_op final : unary_op
{
    std::ptrdiff_t H = 0, W = 0, C = 0, Ho = 0, Wo = 0, F = 0, kh = 0, kw = 0, sh = 1, sw = 1, dh = 1, dw = 1,
                   pad_top = 0, pad_left = 0;
    float_vec taps; // [kh][kw][C][F]
    float_vec bias;
    activation act;

    // One kernel tap over the output columns [lo, hi) of one output row.
    void tap (const float* xrow, float* yrow, std::ptrdiff_t ky, std::ptrdiff_t kx, std::ptrdiff_t lo, std::ptrdiff_t hi) const noexcept
    {
        const std::ptrdiff_t off = kx * dw - pad_left;
        const std::ptrdiff_t ow0 = std::max (lo, off >= 0 ? std::ptrdiff_t (0) : (-off + sw - 1) / sw);
        const std::ptrdiff_t ow1 = std::min (hi, W - 1 - off >= 0 ? (W - 1 - off) / sw + 1 : std::ptrdiff_t (0));
        if (ow0 >= ow1) return;
        const std::size_t f = static_cast<std::size_t> (F);
        gemm_acc (xrow + (ow0 * sw + off) * C, static_cast<std::size_t> (sw * C), static_cast<std::size_t> (ow1 - ow0),
                  static_cast<std::size_t> (C), taps.data() + (ky * kw + kx) * C * F, f, f, yrow + ow0 * F, f);
    }

    bool gather = false; // few input channels: lay out the kernel's inputs per position first

    // Per output position, the kh·kw·C inputs its kernel sees (zeros in the padding),
    // filled tap by tap over the range of output columns that tap reaches.
    void columns (const float* x, float* cols) const noexcept
    {
        const std::ptrdiff_t kc = kh * kw * C;
        for (std::ptrdiff_t oh = 0; oh < Ho; ++oh)
        {
            float* rowcols = cols + oh * Wo * kc;
            for (std::ptrdiff_t ky = 0; ky < kh; ++ky)
            {
                const std::ptrdiff_t ih = oh * sh + ky * dh - pad_top;
                for (std::ptrdiff_t kx = 0; kx < kw; ++kx)
                {
                    float* d = rowcols + (ky * kw + kx) * C;
                    const std::ptrdiff_t off = kx * dw - pad_left;
                    std::ptrdiff_t ow0 = 0, ow1 = 0;
                    if (ih >= 0 && ih < H)
                    {
                        ow0 = std::min (Wo, off >= 0 ? std::ptrdiff_t (0) : (-off + sw - 1) / sw);
                        ow1 = std::max (ow0, std::min (Wo, W - 1 - off >= 0 ? (W - 1 - off) / sw + 1 : std::ptrdiff_t (0)));
                    }
                    for (std::ptrdiff_t ow = 0; ow < ow0; ++ow)
                        for (std::ptrdiff_t c = 0; c < C; ++c) d[ow * kc + c] = 0.0f;
                    if (ow1 > ow0)
                    {
                        const float* s = x + (ih * W + ow0 * sw + off) * C;
                        for (std::ptrdiff_t ow = ow0; ow < ow1; ++ow, s += sw * C)
                            for (std::ptrdiff_t c = 0; c < C; ++c) d[ow * kc + c] = s[c];
                    }
                    for (std::ptrdiff_t ow = ow1; ow < Wo; ++ow)
                        for (std::ptrdiff_t c = 0; c < C; ++c) d[ow * kc + c] = 0.0f;
                }
            }
        }
    }

    void apply (const float* x, float* y, float* scratch) const noexcept override
    {
        const std::size_t f = static_cast<std::size_t> (F);
        const std::size_t n_out = static_cast<std::size_t> (Ho * Wo);
        std::memset (y, 0, n_out * f * sizeof (float));
        if (gather)
        {
            const std::size_t kc = static_cast<std::size_t> (kh * kw * C);
            columns (x, scratch);
            gemm_acc (scratch, kc, n_out, kc, taps.data(), f, f, y, f);
            epilogue (y, n_out);
            return;
        }

        // Output columns whose whole kernel row lies inside the input: with unit stride
        // and dilation the kw·C inputs of such a column are contiguous, so the row of
        // taps is one product with K = kw·C. The columns near the edges go tap by tap.
        std::ptrdiff_t in_lo = Wo, in_hi = Wo;
        if (sw == 1 && dw == 1 && kw > 1)
        {
            in_lo = std::min (Wo, pad_left);
            in_hi = std::max (in_lo, std::min (Wo, W - kw + pad_left + 1));
        }
        for (std::ptrdiff_t oh = 0; oh < Ho; ++oh)
        {
            float* yrow = y + oh * Wo * F;
            for (std::ptrdiff_t ky = 0; ky < kh; ++ky)
            {
                const std::ptrdiff_t ih = oh * sh + ky * dh - pad_top;
                if (ih < 0 || ih >= H) continue;
                const float* xrow = x + ih * W * C;
                if (in_hi > in_lo)
                {
                    gemm_acc (xrow + (in_lo - pad_left) * C, static_cast<std::size_t> (C), static_cast<std::size_t> (in_hi - in_lo),
                              static_cast<std::size_t> (kw * C), taps.data() + ky * kw * C * F, f, f, yrow + in_lo * F, f);
                    for (std::ptrdiff_t kx = 0; kx < kw; ++kx)
                    {
                        tap (xrow, yrow, ky, kx, 0, in_lo);
                        tap (xrow, yrow, ky, kx, in_hi, Wo);
                    }
                }
                else
                    for (std::ptrdiff_t kx = 0; kx < kw; ++kx) tap (xrow, yrow, ky, kx, 0, Wo);
            }
        }
        epilogue (y, n_out);
    }

    void epilogue (float* y, std::size_t n_out) const noexcept
    {
        bias_activation (y, n_out, static_cast<std::size_t> (F), bias.empty() ? nullptr : bias.data(), act,
                         post_scale.empty() ? nullptr : post_scale.data(), post_scale.empty() ? nullptr : post_shift.data());
    }
    float_vec post_scale, post_shift; // a following normalisation, folded in
};

struct upsampling1d_op final : unary_op
{
    std::size_t steps = 0, channels = 0, size = 2;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        for (std::size_t i = 0; i < steps; ++i)
            for (std::size_t r = 0; r < size; ++r)
                std::memcpy (y + (i * size + r) * channels, x + i * channels, channels * sizeof (float));
    }
};

struct cropping1d_op final : unary_op
{
    std::size_t begin = 0, steps_out = 0, channels = 0;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        std::memcpy (y, x + begin * channels, steps_out * channels * sizeof (float));
    }
};

struct time_distributed_op final : unary_op
{
    std::unique_ptr<unary_op> inner;
    std::size_t steps = 0, in_slice = 0, out_slice = 0;
    void apply (const float* x, float* y, float* scratch) const noexcept override
    {
        for (std::size_t t = 0; t < steps; ++t) inner->apply (x + t * in_slice, y + t * out_slice, scratch);
    }
};

struct concat_op final : op
{
    std::vector<std::size_t> ins, widths;
    std::size_t out = 0, rows = 0, width = 0;
    void run (float* ws) const noexcept override
    {
        for (std::size_t r = 0; r < rows; ++r)
        {
            float* y = ws + out + r * width;
            for (std::size_t i = 0; i < ins.size(); ++i)
            {
                std::memcpy (y, ws + ins[i] + r * widths[i], widths[i] * sizeof (float));
                y += widths[i];
            }
        }
    }
};

struct gru_op final : op
{
    std::size_t in = 0, state_in = 0, out = 0, state_out = 0;
    bool has_state_in = false, return_sequences = false, return_state = false, reset_after = false, go_backwards = false;
    std::size_t steps = 0, in_size = 0, units = 0;
    std::size_t xw = 0, hu = 0, h = 0, rh = 0; // scratch
    packed_matrix w, u, u_zr, u_c;            // [in][3u]; [u][3u] (reset_after) or its z|r and candidate blocks
    float_vec bias_in, bias_rec;               // 3u each (recurrent only with reset_after)
    activation act, ract;

    void run (float* ws) const noexcept override
    {
        const std::size_t n3 = 3 * units;
        float* hv = ws + h;
        float* xwv = ws + xw;
        float* huv = ws + hu;
        float* rhv = ws + rh;
        if (has_state_in) std::memcpy (hv, ws + state_in, units * sizeof (float));
        else std::memset (hv, 0, units * sizeof (float));

        for (std::size_t t = 0; t < steps; ++t)
        {
            if (bias_in.empty()) std::memset (xwv + t * n3, 0, n3 * sizeof (float));
            else std::memcpy (xwv + t * n3, bias_in.data(), n3 * sizeof (float));
            gemv_acc (ws + in + t * in_size, w, xwv + t * n3);
        }

        for (std::size_t s = 0; s < steps; ++s)
        {
            const std::size_t t = go_backwards ? steps - 1 - s : s;
            const float* x3 = xwv + t * n3;
            if (reset_after)
            {
                if (bias_rec.empty()) std::memset (huv, 0, n3 * sizeof (float));
                else std::memcpy (huv, bias_rec.data(), n3 * sizeof (float));
                gemv_acc (hv, u, huv);
                for (std::size_t i = 0; i < 2 * units; ++i) rhv[i] = x3[i] + huv[i];
            }
            else
            {
                std::memset (huv, 0, n3 * sizeof (float));
                gemv_acc (hv, u_zr, huv);
                for (std::size_t i = 0; i < 2 * units; ++i) rhv[i] = x3[i] + huv[i];
            }
            // rhv[0..2u) now holds the gate inputs z | r
            apply_activation (ract, rhv, 2 * units, 2 * units);
            float* z = rhv;
            float* r = rhv + units;
            float* c = huv + 2 * units;
            if (reset_after)
            {
                for (std::size_t i = 0; i < units; ++i) c[i] = x3[2 * units + i] + r[i] * c[i];
            }
            else
            {
                // the reset gate acts on the state before the recurrent product
                float* rh_state = huv; // z/r part of huv is no longer needed
                for (std::size_t i = 0; i < units; ++i) rh_state[i] = r[i] * hv[i];
                std::memcpy (c, x3 + 2 * units, units * sizeof (float));
                gemv_acc (rh_state, u_c, c);
            }
            apply_activation (act, c, units, units);
            for (std::size_t i = 0; i < units; ++i) hv[i] = z[i] * hv[i] + (1.0f - z[i]) * c[i];
            if (return_sequences) std::memcpy (ws + out + s * units, hv, units * sizeof (float));
        }
        if (! return_sequences) std::memcpy (ws + out, hv, units * sizeof (float));
        if (return_state) std::memcpy (ws + state_out, hv, units * sizeof (float));
    }
};

//------------------------------------------------------------------------------

struct tensor_ref
{
    std::size_t offset = 0;
    dims shape;
};

struct unary_build
{
    std::unique_ptr<unary_op> op;
    dims out;
    std::size_t scratch = 0;
};

class builder
{
public:
    explicit builder (const model_text& text) : text_ (text) {}

    std::unique_ptr<graph> build (const json& arch, const json& input_shapes, const json& output_shapes)
    {
        g_ = std::make_unique<graph>();
        const std::string cls = get_string (arch, "class_name", "", "architecture");
        if (cls != "Model" && cls != "Functional")
            fail ("architecture.class_name must be \"Model\" or \"Functional\", not \"" + cls + "\"");
        const json& cfg = member (arch, "config", "architecture");
        g_->name = get_string (cfg, "name", "", "architecture.config");
        const json& layers = member (cfg, "layers", "architecture.config");
        if (! layers.is_array()) fail ("architecture.config.layers must be a list");
        const json& in_layers = member (cfg, "input_layers", "architecture.config");
        const json& out_layers = member (cfg, "output_layers", "architecture.config");
        if (! in_layers.is_array() || ! out_layers.is_array()) fail ("input_layers and output_layers must be lists");
        if (in_layers.empty() || out_layers.empty()) fail ("a model needs at least one input and one output");

        // declared shapes
        if (! input_shapes.is_array() || input_shapes.size() != in_layers.size())
            fail ("input_shapes must list one shape per model input");
        if (! output_shapes.is_array() || output_shapes.size() != out_layers.size())
            fail ("output_shapes must list one shape per model output");
        for (std::size_t i = 0; i < input_shapes.size(); ++i)
            g_->input_shapes.push_back (make_tensor_shape (parse_dims (input_shapes[i], "input_shapes[" + std::to_string (i) + "]")));
        for (std::size_t i = 0; i < output_shapes.size(); ++i)
            g_->output_shapes.push_back (make_tensor_shape (parse_dims (output_shapes[i], "output_shapes[" + std::to_string (i) + "]")));

        // input order
        for (std::size_t i = 0; i < in_layers.size(); ++i)
        {
            const auto ref = parse_ref (in_layers[i], "input_layers");
            if (input_index_.count (ref.name) != 0) fail ("input layer \"" + ref.name + "\" listed twice");
            input_index_[ref.name] = i;
        }
        g_->input_offsets.resize (in_layers.size());
        g_->input_sizes.resize (in_layers.size());

        // tasks: one per (layer, node)
        struct task
        {
            const json* layer;
            std::string name, cls;
            std::size_t node;
            std::vector<ref> inbound;
        };
        std::vector<task> tasks;
        std::map<std::pair<std::string, std::size_t>, std::size_t> task_of;
        std::map<std::string, std::size_t> layer_seen;
        for (const auto& layer : layers)
        {
            const std::string lcls = get_string (layer, "class_name", "", "layer");
            const json& lcfg = member (layer, "config", "layer");
            std::string lname = get_string (layer, "name", "", "layer");
            if (lname.empty()) lname = get_string (lcfg, "name", "", "layer.config");
            if (lname.empty()) fail ("a layer has no name");
            if (layer_seen[lname]++ != 0) fail ("two layers are named \"" + lname + "\"");
            const json* nodes = optional_member (layer, "inbound_nodes");
            if (lcls == "InputLayer")
            {
                if (nodes != nullptr && ! nodes->is_array()) fail ("layer \"" + lname + "\": inbound_nodes must be a list");
                if (nodes != nullptr && ! nodes->empty()) fail ("input layer \"" + lname + "\" has inbound nodes");
                task_of[{ lname, 0 }] = tasks.size();
                tasks.push_back ({ &layer, lname, lcls, 0, {} });
                continue;
            }
            if (nodes == nullptr || ! nodes->is_array() || nodes->empty())
                fail ("layer \"" + lname + "\" has no inbound node");
            for (std::size_t k = 0; k < nodes->size(); ++k)
            {
                const json& node = (*nodes)[k];
                if (! node.is_array() || node.empty()) fail ("layer \"" + lname + "\": an inbound node must be a non-empty list");
                task t { &layer, lname, lcls, k, {} };
                for (const auto& e : node) t.inbound.push_back (parse_ref (e, "layer \"" + lname + "\" inbound"));
                task_of[{ lname, k }] = tasks.size();
                tasks.push_back (std::move (t));
            }
        }
        for (const auto& kv : input_index_)
        {
            const auto it = task_of.find ({ kv.first, 0 });
            if (it == task_of.end() || tasks[it->second].cls != "InputLayer")
                fail ("input_layers names \"" + kv.first + "\", which is not an input layer");
        }

        // dependency order (Kahn)
        std::vector<std::size_t> pending (tasks.size(), 0);
        std::vector<std::vector<std::size_t>> dependents (tasks.size());
        for (std::size_t i = 0; i < tasks.size(); ++i)
        {
            for (const auto& r : tasks[i].inbound)
            {
                const auto it = task_of.find ({ r.name, r.node });
                if (it == task_of.end())
                    fail ("layer \"" + tasks[i].name + "\" refers to unknown layer/node \"" + r.name + "\"/" + std::to_string (r.node));
                dependents[it->second].push_back (i);
                ++pending[i];
            }
        }
        for (const auto& t : tasks)
            for (const auto& r : t.inbound) ++consumers_[{ r.name, r.node, r.tensor }];
        for (const auto& e : out_layers)
        {
            const auto r = parse_ref (e, "output_layers");
            consumers_[{ r.name, r.node, r.tensor }] += 2; // never folded away
        }
        std::deque<std::size_t> ready;
        for (std::size_t i = 0; i < tasks.size(); ++i)
            if (pending[i] == 0) ready.push_back (i);
        std::size_t done = 0;
        while (! ready.empty())
        {
            const std::size_t i = ready.front();
            ready.pop_front();
            const task& t = tasks[i];
            std::vector<tensor_ref> ins;
            for (const auto& r : t.inbound) ins.push_back (output_of (r));
            inbound_ = t.inbound;
            produced_[{ t.name, t.node }] = build_layer (*t.layer, t.cls, t.name, ins);
            ++done;
            for (std::size_t d : dependents[i])
                if (--pending[d] == 0) ready.push_back (d);
        }
        if (done != tasks.size()) fail ("the layer graph has a cycle");

        // outputs
        for (std::size_t i = 0; i < out_layers.size(); ++i)
        {
            const auto r = parse_ref (out_layers[i], "output_layers");
            const tensor_ref t = output_of (r);
            const std::size_t n = volume (t.shape);
            if (g_->output_shapes[i].volume() != n)
                fail ("output_shapes[" + std::to_string (i) + "] " + g_->output_shapes[i].to_string()
                      + " does not match the computed output shape " + dims_to_string (t.shape));
            g_->output_offsets.push_back (t.offset);
            g_->output_sizes.push_back (n);
        }
        g_->workspace_floats = ws_;
        return std::move (g_);
    }

private:
    struct ref
    {
        std::string name;
        std::size_t node = 0, tensor = 0;
    };

    static ref parse_ref (const json& e, const std::string& where)
    {
        if (! e.is_array() || e.size() < 3 || ! e[0].is_string()) fail (where + ": entries must be [name, node, tensor, ...]");
        ref r;
        r.name = e[0].get<std::string>();
        const long long node = as_int (e[1], where + " node index");
        const long long tensor = as_int (e[2], where + " tensor index");
        if (node < 0 || tensor < 0 || node > 1000000 || tensor > 1000000) fail (where + ": bad node or tensor index");
        r.node = static_cast<std::size_t> (node);
        r.tensor = static_cast<std::size_t> (tensor);
        return r;
    }

    tensor_ref output_of (const ref& r) const
    {
        const auto it = produced_.find ({ r.name, r.node });
        if (it == produced_.end()) fail ("unknown layer/node \"" + r.name + "\"/" + std::to_string (r.node));
        if (r.tensor >= it->second.size())
            fail ("layer \"" + r.name + "\" has no output tensor " + std::to_string (r.tensor));
        return it->second[r.tensor];
    }

    std::size_t alloc (std::size_t n)
    {
        const std::size_t off = ws_;
        const std::size_t rounded = (n + 15) / 16 * 16;
        if (rounded > max_floats - ws_) fail ("model needs too much working memory");
        ws_ += rounded;
        return off;
    }

    const weight_array* find_weights (const std::string& layer, const char* array) const
    {
        const auto l = text_.weights.find (layer);
        if (l == text_.weights.end()) return nullptr;
        const auto a = l->second.find (array);
        if (a == l->second.end()) return nullptr;
        return &a->second;
    }

    const weight_array& weights (const std::string& layer, const char* array, std::size_t expected) const
    {
        const weight_array* v = find_weights (layer, array);
        if (v == nullptr) fail ("layer \"" + layer + "\" lacks its weight array \"" + array + "\"");
        if (v->size() != expected)
            fail ("layer \"" + layer + "\": weight array \"" + array + "\" holds " + std::to_string (v->size())
                  + " values, expected " + std::to_string (expected));
        return *v;
    }

    std::vector<tensor_ref> build_layer (const json& layer, const std::string& cls, const std::string& name,
                                         const std::vector<tensor_ref>& ins)
    {
        const json& cfg = member (layer, "config", "layer \"" + name + "\"");
        const std::string where = "layer \"" + name + "\"";

        if (cls == "InputLayer")
        {
            const auto it = input_index_.find (name);
            if (it == input_index_.end()) fail ("input layer \"" + name + "\" is not listed in input_layers");
            const json* shape = optional_member (cfg, "batch_input_shape");
            if (shape == nullptr) shape = optional_member (cfg, "batch_shape");
            if (shape == nullptr || ! shape->is_array() || shape->size() < 2) fail (where + " lacks batch_input_shape");
            const json rest (json::array_t (shape->begin() + 1, shape->end()));
            const dims d = parse_dims (rest, where + ".batch_input_shape");
            const std::size_t i = it->second;
            if (make_tensor_shape (d) != g_->input_shapes[i])
                fail ("input_shapes[" + std::to_string (i) + "] " + g_->input_shapes[i].to_string()
                      + " does not match input layer \"" + name + "\" " + dims_to_string (d));
            const std::size_t off = alloc (volume (d));
            g_->input_offsets[i] = off;
            g_->input_sizes[i] = volume (d);
            return { { off, d } };
        }

        if (cls == "GRU") return build_gru (cfg, name, ins);
        if (cls == "Concatenate") return { build_concat (cfg, name, ins) };

        if (ins.size() != 1) fail (where + " (" + cls + ") takes exactly one input");
        const tensor_ref& in = ins[0];

        if (cls == "Reshape")
        {
            const json& target = member (cfg, "target_shape", where);
            if (! target.is_array() || target.empty() || target.size() > 5) fail (where + ": bad target_shape");
            dims d;
            std::ptrdiff_t unknown = -1;
            std::size_t known = 1;
            for (std::size_t i = 0; i < target.size(); ++i)
            {
                const long long v = as_int (target[i], where + ".target_shape");
                if (v == -1 && unknown < 0) { unknown = static_cast<std::ptrdiff_t> (i); d.push_back (1); continue; }
                d.push_back (as_size (target[i], where + ".target_shape"));
                known = checked_mul (known, d.back());
            }
            const std::size_t n = volume (in.shape);
            if (unknown >= 0)
            {
                if (n % known != 0) fail (where + ": cannot reshape " + dims_to_string (in.shape));
                d[static_cast<std::size_t> (unknown)] = n / known;
            }
            if (volume (d) != n)
                fail (where + ": cannot reshape " + dims_to_string (in.shape) + " to " + dims_to_string (d));
            return { { in.offset, d } };
        }
        if (cls == "Flatten") return { { in.offset, dims { volume (in.shape) } } };

        unary_build b = build_unary (cls, cfg, name, in.shape);
        if (cls == "BatchNormalization" && fold_normalisation (static_cast<const batchnorm_op&> (*b.op), in))
            return { in };
        const std::size_t out = alloc (volume (b.out));
        b.op->in = in.offset;
        b.op->out = out;
        b.op->scratch = b.scratch != 0 ? alloc (b.scratch) : 0;
        g_->ops.push_back (std::move (b.op));
        last_op_layer_ = name;
        return { { out, b.out } };
    }

    // A normalisation whose input comes only from a convolution or dense layer just
    // built is applied in that layer's last pass over its output, in place.
    bool fold_normalisation (const batchnorm_op& bn, const tensor_ref& in)
    {
        if (inbound_.size() != 1 || g_->ops.empty() || inbound_[0].name != last_op_layer_ || inbound_[0].tensor != 0)
            return false;
        const auto n = consumers_.find ({ inbound_[0].name, inbound_[0].node, inbound_[0].tensor });
        if (n == consumers_.end() || n->second != 1) return false;
        op* producer = g_->ops.back().get();
        auto fold = [&] (auto* p)
        {
            if (p == nullptr || p->out != in.offset || ! p->post_scale.empty()) return false;
            p->post_scale = bn.scale;
            p->post_shift = bn.shift;
            return true;
        };
        return fold (dynamic_cast<conv_op*> (producer)) || fold (dynamic_cast<dense_op*> (producer));
    }

    unary_build build_unary (const std::string& cls, const json& cfg, const std::string& name, const dims& in,
                             const std::string& weights_owner = {})
    {
        const std::string where = "layer \"" + name + "\"";
        const std::string& wname = name;
        unary_build b;
        const std::string df = get_string (cfg, "data_format", "channels_last", where);
        if (df != "channels_last") fail (where + ": data_format must be channels_last");

        auto lookup = [&] (const char* array, std::size_t n) -> const weight_array&
        {
            if (! weights_owner.empty() && find_weights (wname, array) == nullptr) return weights (weights_owner, array, n);
            return weights (wname, array, n);
        };

        if (cls == "Reshape" || cls == "Flatten")
        {
            // only reached inside TimeDistributed: copy with the new shape
            dims d { volume (in) };
            if (cls == "Reshape")
            {
                const json& target = member (cfg, "target_shape", where);
                d = parse_dims (target, where + ".target_shape");
                if (volume (d) != volume (in)) fail (where + ": cannot reshape " + dims_to_string (in));
            }
            auto op = std::make_unique<copy_op>();
            op->n = volume (in);
            b.op = std::move (op);
            b.out = d;
            return b;
        }
        if (cls == "Activation" || cls == "LeakyReLU" || cls == "ReLU")
        {
            auto op = std::make_unique<activation_op>();
            if (cls == "Activation") op->act = get_activation (cfg, "activation", "linear", where);
            else if (cls == "ReLU") op->act.kind = activation_kind::relu;
            else
            {
                op->act.kind = activation_kind::leaky_relu;
                // a missing slope means 1.0 (the reader this format comes from behaves so)
                op->act.alpha = optional_member (cfg, "alpha") != nullptr ? get_float (cfg, "alpha", 1.0f, where)
                                                                         : get_float (cfg, "negative_slope", 1.0f, where);
            }
            op->n = volume (in);
            op->channels = last (in);
            b.op = std::move (op);
            b.out = in;
            return b;
        }
        if (cls == "BatchNormalization")
        {
            const json* axis = optional_member (cfg, "axis");
            long long ax = -1;
            if (axis != nullptr)
            {
                if (axis->is_array())
                {
                    if (axis->size() != 1) fail (where + ": only one normalisation axis is supported");
                    ax = as_int ((*axis)[0], where + ".axis");
                }
                else ax = as_int (*axis, where + ".axis");
            }
            if (ax != -1 && ax != static_cast<long long> (in.size()))
                fail (where + ": only the last axis can be normalised");
            const std::size_t c = last (in);
            const float eps = get_float (cfg, "epsilon", 0.001f, where);
            auto op = std::make_unique<batchnorm_op>();
            op->channels = c;
            op->positions = volume (in) / c;
            const float_vec mean = lookup ("moving_mean", c).to_vec();
            const weight_array& var = lookup ("moving_variance", c);
            const float_vec beta = get_bool (cfg, "center", true, where) ? lookup ("beta", c).to_vec() : float_vec (c, 0.0f);
            const float_vec gamma = get_bool (cfg, "scale", true, where) ? lookup ("gamma", c).to_vec() : float_vec (c, 1.0f);
            // y = (x - mean) * gamma / sqrt(var + eps) + beta, as one multiply-add per value
            op->scale.resize (c);
            op->shift.resize (c);
            for (std::size_t i = 0; i < c; ++i)
            {
                const double s = double (gamma[i]) / std::sqrt (double (var[i]) + double (eps));
                op->scale[i] = static_cast<float> (s);
                op->shift[i] = static_cast<float> (double (beta[i]) - double (mean[i]) * s);
            }
            b.op = std::move (op);
            b.out = in;
            return b;
        }
        if (cls == "Dense")
        {
            const std::size_t units = get_size (cfg, "units", where);
            const std::size_t k = last (in);
            auto op = std::make_unique<dense_op>();
            op->in_size = k;
            op->units = units;
            op->rows = volume (in) / k;
            pack_matrix (lookup ("weights", checked_mul (k, units)).begin(), k, units, units, op->weights);
            if (get_bool (cfg, "use_bias", true, where)) op->bias = lookup ("bias", units).to_vec();
            op->act = get_activation (cfg, "activation", "linear", where);
            b.out = in;
            b.out.back() = units;
            volume (b.out);
            b.op = std::move (op);
            return b;
        }
        if (cls == "Conv1D" || cls == "Conv2D")
        {
            const bool two = cls == "Conv2D";
            if (in.size() != (two ? 3u : 2u))
                fail (where + ": " + cls + " needs an input of rank " + (two ? "3" : "2") + ", got " + dims_to_string (in));
            const std::size_t nk = two ? 2 : 1;
            const std::size_t filters = get_size (cfg, "filters", where);
            const auto ks = get_sizes (cfg, "kernel_size", nk, 0, where);
            const auto st = get_sizes (cfg, "strides", nk, 1, where);
            const auto dl = get_sizes (cfg, "dilation_rate", nk, 1, where);
            const json* groups = optional_member (cfg, "groups");
            if (groups != nullptr && as_int (*groups, where + ".groups") != 1) fail (where + ": grouped convolution is not supported");
            const std::string padding = get_string (cfg, "padding", "valid", where);
            const std::size_t H = two ? in[0] : 1, W = two ? in[1] : in[0], C = in.back();
            const std::size_t kh = two ? ks[0] : 1, kw = two ? ks[1] : ks[0];
            const std::size_t sh = two ? st[0] : 1, sw = two ? st[1] : st[0];
            const std::size_t dh = two ? dl[0] : 1, dw = two ? dl[1] : dl[0];
            if ((sh != 1 && dh != 1) || (sw != 1 && dw != 1)) fail (where + ": strides and dilation together are not supported");

            auto extent = [&] (std::size_t size, std::size_t k, std::size_t s, std::size_t d, std::size_t& out, std::size_t& pad_before)
            {
                const std::size_t span = checked_mul (d, k - 1) + 1;
                if (padding == "valid")
                {
                    if (size < span) fail (where + ": input " + dims_to_string (in) + " is smaller than the kernel");
                    out = (size - span) / s + 1;
                    pad_before = 0;
                }
                else if (padding == "same")
                {
                    out = (size + s - 1) / s;
                    const std::size_t needed = (out - 1) * s + span;
                    const std::size_t total = needed > size ? needed - size : 0;
                    pad_before = total / 2;
                }
                else if (padding == "causal" && ! two)
                {
                    pad_before = span - 1;
                    out = (size + pad_before - span) / s + 1;
                }
                else fail (where + ": unsupported padding \"" + padding + "\"");
            };
            std::size_t Ho = 1, Wo = 1, pt = 0, pl = 0;
            if (two) extent (H, kh, sh, dh, Ho, pt);
            extent (W, kw, sw, dw, Wo, pl);

            const std::size_t per_filter = checked_mul (checked_mul (kh, kw), C);
            const weight_array& wv = lookup ("weights", checked_mul (filters, per_filter));
            auto op = std::make_unique<conv_op>();
            auto sd = [] (std::size_t v) { return static_cast<std::ptrdiff_t> (v); };
            op->H = sd (H); op->W = sd (W); op->C = sd (C); op->Ho = sd (Ho); op->Wo = sd (Wo); op->F = sd (filters);
            op->kh = sd (kh); op->kw = sd (kw); op->sh = sd (sh); op->sw = sd (sw); op->dh = sd (dh); op->dw = sd (dw);
            op->pad_top = sd (pt); op->pad_left = sd (pl);
            op->gather = C < 8 && kh * kw > 1;
            if (op->gather) b.scratch = checked_mul (checked_mul (Ho, Wo), per_filter);
            op->taps.resize (wv.size());
            for (std::size_t f = 0; f < filters; ++f)
                for (std::size_t y = 0; y < kh; ++y)
                    for (std::size_t x = 0; x < kw; ++x)
                        for (std::size_t c = 0; c < C; ++c)
                            op->taps[((y * kw + x) * C + c) * filters + f] = wv[((f * kh + y) * kw + x) * C + c];
            if (get_bool (cfg, "use_bias", true, where)) op->bias = lookup ("bias", filters).to_vec();
            op->act = get_activation (cfg, "activation", "linear", where);
            b.out = two ? dims { Ho, Wo, filters } : dims { Wo, filters };
            volume (b.out);
            b.op = std::move (op);
            return b;
        }
        if (cls == "UpSampling1D")
        {
            if (in.size() != 2) fail (where + ": UpSampling1D needs an input of rank 2");
            auto op = std::make_unique<upsampling1d_op>();
            const json* size = optional_member (cfg, "size");
            op->size = size == nullptr ? 2 : as_size (*size, where + ".size");
            op->steps = in[0];
            op->channels = in[1];
            b.out = { checked_mul (in[0], op->size), in[1] };
            volume (b.out);
            b.op = std::move (op);
            return b;
        }
        if (cls == "Cropping1D")
        {
            if (in.size() != 2) fail (where + ": Cropping1D needs an input of rank 2");
            const json* cr = optional_member (cfg, "cropping");
            std::size_t a = 1, z = 1;
            if (cr != nullptr)
            {
                auto nonneg = [&] (const json& v)
                {
                    const long long i = as_int (v, where + ".cropping");
                    if (i < 0 || i > static_cast<long long> (max_floats)) fail (where + ": bad cropping");
                    return static_cast<std::size_t> (i);
                };
                if (cr->is_array())
                {
                    if (cr->size() != 2) fail (where + ": cropping must be two values");
                    a = nonneg ((*cr)[0]);
                    z = nonneg ((*cr)[1]);
                }
                else a = z = nonneg (*cr);
            }
            if (a + z >= in[0]) fail (where + ": cropping removes every step");
            auto op = std::make_unique<cropping1d_op>();
            op->begin = a;
            op->steps_out = in[0] - a - z;
            op->channels = in[1];
            b.out = { op->steps_out, in[1] };
            b.op = std::move (op);
            return b;
        }
        if (cls == "TimeDistributed")
        {
            if (! weights_owner.empty()) fail (where + ": nested TimeDistributed is not supported");
            if (in.size() < 2) fail (where + ": TimeDistributed needs an input of rank 2 or more");
            const json& inner = member (cfg, "layer", where);
            const std::string icls = get_string (inner, "class_name", "", where + ".layer");
            const json& icfg = member (inner, "config", where + ".layer");
            std::string iname = get_string (icfg, "name", "", where + ".layer.config");
            if (iname.empty()) iname = name;
            if (icls == "GRU" || icls == "Concatenate" || icls == "InputLayer" || icls == "TimeDistributed")
                fail (where + ": TimeDistributed cannot wrap " + icls);
            const dims slice (in.begin() + 1, in.end());
            unary_build ib = build_unary (icls, icfg, iname, slice, name);
            dims out { in[0] };
            out.insert (out.end(), ib.out.begin(), ib.out.end());
            if (out.size() > 5) fail (where + ": output rank too high");
            volume (out);
            for (const char* key : { "td_input_len", "td_output_len" })
            {
                const weight_array* v = find_weights (name, key);
                if (v == nullptr) continue;
                const std::size_t expect = std::string (key) == "td_input_len" ? in.size() : out.size();
                if (v->size() != 1 || ! (v->front() >= 0.0f) || static_cast<std::size_t> (v->front()) != expect)
                    fail (where + ": \"" + key + "\" does not match the layer's shapes");
            }
            auto op = std::make_unique<time_distributed_op>();
            op->steps = in[0];
            op->in_slice = volume (slice);
            op->out_slice = volume (ib.out);
            op->inner = std::move (ib.op);
            b.scratch = ib.scratch;
            b.out = out;
            b.op = std::move (op);
            return b;
        }
        fail (where + ": unsupported layer class \"" + cls + "\"");
    }

    tensor_ref build_concat (const json& cfg, const std::string& name, const std::vector<tensor_ref>& ins)
    {
        const std::string where = "layer \"" + name + "\"";
        if (ins.empty()) fail (where + ": Concatenate needs inputs");
        const std::size_t rank = ins[0].shape.size();
        const json* axis = optional_member (cfg, "axis");
        const long long ax = axis == nullptr ? -1 : as_int (*axis, where + ".axis");
        if (ax != -1 && ax != static_cast<long long> (rank)) fail (where + ": only concatenation along the last axis is supported");
        auto op = std::make_unique<concat_op>();
        dims out = ins[0].shape;
        out.back() = 0;
        for (const auto& t : ins)
        {
            if (t.shape.size() != rank || ! std::equal (t.shape.begin(), t.shape.end() - 1, ins[0].shape.begin()))
                fail (where + ": inputs " + dims_to_string (ins[0].shape) + " and " + dims_to_string (t.shape)
                      + " cannot be concatenated");
            op->ins.push_back (t.offset);
            op->widths.push_back (t.shape.back());
            out.back() += t.shape.back();
        }
        op->width = out.back();
        op->rows = volume (out) / op->width;
        op->out = alloc (volume (out));
        const std::size_t off = op->out;
        g_->ops.push_back (std::move (op));
        last_op_layer_ = name;
        return { off, out };
    }

    std::vector<tensor_ref> build_gru (const json& cfg, const std::string& name, const std::vector<tensor_ref>& ins)
    {
        const std::string where = "layer \"" + name + "\"";
        if (ins.empty() || ins.size() > 2) fail (where + ": GRU takes an input and at most one initial state");
        if (get_bool (cfg, "stateful", false, where)) fail (where + ": stateful recurrent layers are not supported");
        const dims& in = ins[0].shape;
        if (in.size() != 2) fail (where + ": GRU needs an input of shape [steps, features], got " + dims_to_string (in));
        auto op = std::make_unique<gru_op>();
        op->units = get_size (cfg, "units", where);
        op->steps = in[0];
        op->in_size = in[1];
        op->act = get_activation (cfg, "activation", "tanh", where);
        op->ract = get_activation (cfg, "recurrent_activation", "hard_sigmoid", where);
        op->reset_after = get_bool (cfg, "reset_after", false, where);
        op->return_sequences = get_bool (cfg, "return_sequences", false, where);
        op->return_state = get_bool (cfg, "return_state", false, where);
        op->go_backwards = get_bool (cfg, "go_backwards", false, where);
        const std::size_t u = op->units, n3 = checked_mul (3, u);
        pack_matrix (weights (name, "weights", checked_mul (op->in_size, n3)).begin(), op->in_size, n3, n3, op->w);
        const weight_array& rec = weights (name, "recurrent_weights", checked_mul (u, n3));
        if (op->reset_after) pack_matrix (rec.begin(), u, n3, n3, op->u);
        else
        {
            pack_matrix (rec.begin(), u, n3, 2 * u, op->u_zr);
            pack_matrix (rec.begin() + 2 * u, u, n3, u, op->u_c);
        }
        if (get_bool (cfg, "use_bias", true, where))
        {
            if (op->reset_after)
            {
                const weight_array& b = weights (name, "bias", 2 * n3);
                op->bias_in.assign (b.begin(), b.begin() + static_cast<std::ptrdiff_t> (n3));
                op->bias_rec.assign (b.begin() + static_cast<std::ptrdiff_t> (n3), b.end());
            }
            else op->bias_in = weights (name, "bias", n3).to_vec();
        }
        if (ins.size() == 2)
        {
            if (volume (ins[1].shape) != u)
                fail (where + ": initial state " + dims_to_string (ins[1].shape) + " does not match " + std::to_string (u) + " units");
            op->has_state_in = true;
            op->state_in = ins[1].offset;
        }
        op->in = ins[0].offset;
        const dims out0 = op->return_sequences ? dims { op->steps, u } : dims { u };
        op->out = alloc (volume (out0));
        op->xw = alloc (checked_mul (op->steps, n3));
        op->hu = alloc (n3);
        op->h = alloc (u);
        op->rh = alloc (2 * u);
        std::vector<tensor_ref> result { { op->out, out0 } };
        if (op->return_state)
        {
            op->state_out = alloc (u);
            result.push_back ({ op->state_out, dims { u } });
        }
        g_->ops.push_back (std::move (op));
        last_op_layer_ = name;
        return result;
    }

    const model_text& text_;
    std::unique_ptr<graph> g_;
    std::size_t ws_ = 0;
    std::map<std::string, std::size_t> input_index_;
    std::map<std::pair<std::string, std::size_t>, std::vector<tensor_ref>> produced_;
    std::map<std::tuple<std::string, std::size_t, std::size_t>, std::size_t> consumers_;
    std::vector<ref> inbound_;
    std::string last_op_layer_; // the layer whose step was added last
};
} // namespace

std::size_t volume (const dims& d)
{
    std::size_t n = 1;
    for (std::size_t v : d) n = checked_mul (n, v);
    return n;
}

std::string dims_to_string (const dims& d)
{
    std::string s = "[";
    for (std::size_t i = 0; i < d.size(); ++i) s += (i ? "," : "") + std::to_string (d[i]);
    return s + "]";
}

tensor_shape make_tensor_shape (const std::vector<std::size_t>& d)
{
    switch (d.size())
    {
        case 1: return tensor_shape (d[0]);
        case 2: return tensor_shape (d[0], d[1]);
        case 3: return tensor_shape (d[0], d[1], d[2]);
        case 4: return tensor_shape (d[0], d[1], d[2], d[3]);
        case 5: return tensor_shape (d[0], d[1], d[2], d[3], d[4]);
        default: fail ("shapes must have 1 to 5 dimensions");
    }
}

void graph::run (float* ws, const float* const* inputs, float* const* outputs) const noexcept
{
    for (std::size_t i = 0; i < input_offsets.size(); ++i)
        std::memcpy (ws + input_offsets[i], inputs[i], input_sizes[i] * sizeof (float));
    for (const auto& o : ops) o->run (ws);
    for (std::size_t i = 0; i < output_offsets.size(); ++i)
        std::memcpy (outputs[i], ws + output_offsets[i], output_sizes[i] * sizeof (float));
}

std::unique_ptr<graph> build_graph (const model_text& text)
{
    try
    {
        const json arch = json::parse (text.architecture.begin, text.architecture.end);
        const json in_shapes = json::parse (text.input_shapes.begin, text.input_shapes.end);
        const json out_shapes = json::parse (text.output_shapes.begin, text.output_shapes.end);
        builder b (text);
        return b.build (arch, in_shapes, out_shapes);
    }
    catch (const json::exception& e)
    {
        fail (std::string ("malformed model text: ") + e.what());
    }
}
} // namespace fdeep::internal
