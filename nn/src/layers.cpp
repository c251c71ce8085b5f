// The layer builders: one per Keras layer class, registered by class name. Each reads
// its layer's configuration and weights, rearranges the weights for the kernels and
// hands its steps to the plan builder.
#include "plan.hpp"
#include "steps.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace quenvald::nn
{
// n is the element count the caller derived from its configuration. A layer wrapped by
// TimeDistributed carries a non-empty weights_owner: its arrays are looked up under its own name
// first, and an array not found there is requested under the wrapper's name. The choice is made
// per array, so one layer may draw from both names.
const weight_array& layer_call::weights (const char* array, std::size_t n) const
{
    if (! weights_owner.empty() && plan.find_weights (name, array) == nullptr) return plan.weights (weights_owner, array, n);
    return plan.weights (name, array, n);
}

namespace
{
// Returns a reference into ins, so the result is valid only as long as the caller's vector.
const tensor_ref& single_input (const layer_call& c, const std::vector<tensor_ref>& ins)
{
    if (ins.size() != 1) fail (c.where + " (" + c.class_name + ") takes exactly one input");
    return ins[0];
}

// Every step builder is reached through here: the layouts other than channels_last are refused.
unary_step make_step (step_builder build, const layer_call& c, const dims& in)
{
    // A layer without data_format passes, because the default is the accepted value. The check
    // therefore costs nothing for layers such as Dense that may have no such setting.
    const std::string df = get_string (c.config, "data_format", "channels_last", c.where);
    if (df != "channels_last") fail (c.where + ": data_format must be channels_last");
    return build (c, in);
}

// The builder of a layer that is one step from one input to one output.
template <step_builder Step>
std::vector<tensor_ref> one_step_layer (const layer_call& c, const std::vector<tensor_ref>& ins)
{
    // Step is a template argument, so each instance is a plain function that fits the table in
    // find_layer_kind. The same step builder can then also stand in the table's second column,
    // where TimeDistributed picks it up.
    const tensor_ref& in = single_input (c, ins);
    return { c.plan.add_step (make_step (Step, c, in.shape), in, c.name) };
}

// n is taken from the input alone, so callers must pass an out of equal volume: step_reshape
// checks this and step_flatten has it by construction.
unary_step copy_step (const dims& in, dims out)
{
    auto op = std::make_unique<copy_op>();
    op->n = volume (in);
    return { std::move (op), std::move (out) };
}

// Shared by the three activation layers; the shape is unchanged. For an input of [10, 4], n is 40
// and channels is 4.
unary_step activation_step (const dims& in, activation act)
{
    auto op = std::make_unique<activation_op>();
    op->act = act;
    op->n = volume (in);
    op->channels = last (in);
    return { std::move (op), in };
}

//------------------------------------------------------------------------------
// InputLayer

std::vector<tensor_ref> build_input_layer (const layer_call& c, const std::vector<tensor_ref>&)
{
    // An input layer adds no step. It reserves storage for the tensor, tells the plan where input
    // i goes and hands that place on to the layers that read it.
    const std::size_t i = c.plan.input_index (c.name);
    const json* shape = optional_member (c.config, "batch_input_shape");
    if (shape == nullptr) shape = optional_member (c.config, "batch_shape");
    // At least two entries are needed: the batch size, which is dropped below, and one real axis.
    if (shape == nullptr || ! shape->is_array() || shape->size() < 2) fail (c.where + " lacks batch_input_shape");
    const json rest (json::array_t (shape->begin() + 1, shape->end()));
    const dims d = parse_dims (rest, c.where + ".batch_input_shape");
    // The shape the caller declared must equal the model's own, compared without the batch axis,
    // since the storage reserved next is sized from d.
    if (make_tensor_shape (d) != c.plan.declared_input_shape (i))
        fail ("input_shapes[" + std::to_string (i) + "] " + c.plan.declared_input_shape (i).to_string()
              + " does not match input layer \"" + c.name + "\" " + dims_to_string (d));
    const std::size_t off = c.plan.alloc (volume (d));
    c.plan.place_input (i, off, volume (d));
    return { { off, d } };
}

//------------------------------------------------------------------------------
// Reshape and Flatten: views of their input; inside TimeDistributed, copies.

std::vector<tensor_ref> build_reshape (const layer_call& c, const std::vector<tensor_ref>& ins)
{
    // No data moves: the result keeps the input's offset under new dimensions, so whatever is
    // written to one tensor shows in the other.
    const tensor_ref& in = single_input (c, ins);
    const json& target = member (c.config, "target_shape", c.where);
    if (! target.is_array() || target.empty() || target.size() > 5) fail (c.where + ": bad target_shape");
    dims d;
    // Index of the axis given as -1, or -1 while none has been seen. known gathers the product of
    // the other axes.
    std::ptrdiff_t unknown = -1;
    std::size_t known = 1;
    for (std::size_t i = 0; i < target.size(); ++i)
    {
        const long long v = as_int (target[i], c.where + ".target_shape");
        // The 1 holds the unknown axis's place so that later axes keep their positions; it is
        // overwritten once the loop is done. Only the first -1 takes this branch, a second one
        // goes on to as_size like an ordinary value.
        if (v == -1 && unknown < 0) { unknown = static_cast<std::ptrdiff_t> (i); d.push_back (1); continue; }
        d.push_back (as_size (target[i], c.where + ".target_shape"));
        known = checked_mul (known, d.back());
    }
    const std::size_t n = volume (in.shape);
    // With an input of [6, 4] and a target of [-1, 8], n is 24 and known is 8, so the unknown axis
    // becomes 3 and the result is [3, 8]. A target of [-1, 7] is refused because 24 is not a
    // multiple of 7.
    if (unknown >= 0)
    {
        if (n % known != 0) fail (c.where + ": cannot reshape " + dims_to_string (in.shape));
        d[static_cast<std::size_t> (unknown)] = n / known;
    }
    // This matters when the target has no -1; otherwise the division above has already made the
    // volumes agree.
    if (volume (d) != n) fail (c.where + ": cannot reshape " + dims_to_string (in.shape) + " to " + dims_to_string (d));
    return { { in.offset, d } };
}

// Used for a Reshape inside TimeDistributed, where in is one slice. A copy is needed there because
// a step has its own output, whereas build_reshape only renames a place in the plan. No axis is
// worked out from the others here.
unary_step step_reshape (const layer_call& c, const dims& in)
{
    const json& target = member (c.config, "target_shape", c.where);
    dims d = parse_dims (target, c.where + ".target_shape");
    if (volume (d) != volume (in)) fail (c.where + ": cannot reshape " + dims_to_string (in));
    return copy_step (in, std::move (d));
}

// A view like that of build_reshape: [6, 4] becomes [24] at the same offset.
std::vector<tensor_ref> build_flatten (const layer_call& c, const std::vector<tensor_ref>& ins)
{
    const tensor_ref& in = single_input (c, ins);
    return { { in.offset, dims { volume (in.shape) } } };
}

unary_step step_flatten (const layer_call&, const dims& in) { return copy_step (in, dims { volume (in) }); }

//------------------------------------------------------------------------------
// Activation, ReLU, LeakyReLU

unary_step step_activation (const layer_call& c, const dims& in)
{
    // A layer without an activation entry becomes linear.
    return activation_step (in, get_activation (c.config, "activation", "linear", c.where));
}

// Nothing is read from the configuration: only the kind is set and the other activation fields
// keep their defaults.
unary_step step_relu (const layer_call&, const dims& in)
{
    activation a;
    a.kind = activation_kind::relu;
    return activation_step (in, a);
}

unary_step step_leaky_relu (const layer_call& c, const dims& in)
{
    activation a;
    a.kind = activation_kind::leaky_relu;
    // a missing slope means 1.0 (the reader this format comes from behaves so)
    a.alpha = optional_member (c.config, "alpha") != nullptr ? get_float (c.config, "alpha", 1.0f, c.where)
                                                            : get_float (c.config, "negative_slope", 1.0f, c.where);
    return activation_step (in, a);
}

//------------------------------------------------------------------------------
// BatchNormalization (last axis): folded into the convolution or Dense layer that alone
// feeds it where there is one.

unary_step step_batch_normalization (const layer_call& c, const dims& in)
{
    const json* axis = optional_member (c.config, "axis");
    // -1 stands for the last axis and is also what a missing entry means. The axis may be a plain
    // number or a list holding one.
    long long ax = -1;
    if (axis != nullptr)
    {
        if (axis->is_array())
        {
            if (axis->size() != 1) fail (c.where + ": only one normalisation axis is supported");
            ax = as_int ((*axis)[0], c.where + ".axis");
        }
        else ax = as_int (*axis, c.where + ".axis");
    }
    // The configured axis counts the batch axis while in does not, so the last axis equals
    // in.size(), not in.size() - 1. For an input of [10, 4] both 2 and -1 are accepted.
    if (ax != -1 && ax != static_cast<long long> (in.size())) fail (c.where + ": only the last axis can be normalised");
    const std::size_t ch = last (in);
    const float eps = get_float (c.config, "epsilon", 0.001f, c.where);
    auto op = std::make_unique<batchnorm_op>();
    op->channels = ch;
    // How many groups of ch values there are: an input of [10, 4] has 4 channels and 10 positions.
    op->positions = volume (in) / ch;
    const float_vec mean = c.weights ("moving_mean", ch).to_vec();
    const weight_array& var = c.weights ("moving_variance", ch);
    // With center or scale off, the array is not looked up; zeros for beta and ones for gamma
    // leave the formula below unchanged.
    const float_vec beta = get_bool (c.config, "center", true, c.where) ? c.weights ("beta", ch).to_vec() : float_vec (ch, 0.0f);
    const float_vec gamma = get_bool (c.config, "scale", true, c.where) ? c.weights ("gamma", ch).to_vec() : float_vec (ch, 1.0f);
    // y = (x - mean) * gamma / sqrt(var + eps) + beta, as one multiply-add per value
    op->scale.resize (ch);
    op->shift.resize (ch);
    // With gamma 2, var + eps 4, mean 3 and beta 1, s is 1 and shift is 1 - 3 = -2. An x of 5
    // gives 3, the same as (5 - 3) * 2 / 2 + 1. The work is done in double, and shift uses s
    // before it is rounded to float.
    for (std::size_t i = 0; i < ch; ++i)
    {
        const double s = double (gamma[i]) / std::sqrt (double (var[i]) + double (eps));
        op->scale[i] = static_cast<float> (s);
        op->shift[i] = static_cast<float> (double (beta[i]) - double (mean[i]) * s);
    }
    return { std::move (op), in };
}

// Applies the normalisation in the last pass of the step that produced its input, in place.
bool fold_into_producer (const batchnorm_op& bn, const tensor_ref& in, plan_builder& plan)
{
    // A null result means no single step can take the normalisation over, and the caller then adds
    // a step of its own.
    op* producer = plan.sole_producer_of_input();
    if (producer == nullptr) return false;
    auto fold = [&] (auto* p)
    {
        // The producer must write at the very offset being normalised and must not hold a
        // normalisation yet: post_scale has room for one pair, and a second would overwrite the
        // first. p is null when the cast in the return line finds another kind of step.
        if (p == nullptr || p->out != in.offset || ! p->post_scale.empty()) return false;
        p->post_scale = bn.scale;
        p->post_shift = bn.shift;
        return true;
    };
    // The two casts try each foldable kind in turn; any other producer gives false and is left
    // untouched.
    return fold (dynamic_cast<conv_op*> (producer)) || fold (dynamic_cast<dense_op*> (producer));
}

std::vector<tensor_ref> build_batch_normalization (const layer_call& c, const std::vector<tensor_ref>& ins)
{
    const tensor_ref& in = single_input (c, ins);
    // The step is built in full even when it will be folded, so configuration checks and weight
    // reading are the same on both paths.
    unary_step s = make_step (step_batch_normalization, c, in.shape);
    // The cast holds because step_batch_normalization always returns a batchnorm_op. After a fold
    // the built step is dropped and the input tensor itself is returned, since the producer now
    // writes normalised values there.
    if (fold_into_producer (static_cast<const batchnorm_op&> (*s.op), in, c.plan)) return { in };
    return { c.plan.add_step (std::move (s), in, c.name) };
}

//------------------------------------------------------------------------------
// Dense (on the last axis)

unary_step step_dense (const layer_call& c, const dims& in)
{
    const std::size_t units = get_size (c.config, "units", c.where);
    const std::size_t k = last (in);
    auto op = std::make_unique<dense_op>();
    op->in_size = k;
    op->units = units;
    // Leading axes are treated as one run of rows. An input of [10, 8] with 4 units has 10 rows of
    // 8 values and gives [10, 4].
    op->rows = volume (in) / k;
    // The stored matrix has k rows of units columns, one row per input value. The row stride and
    // the column count are both units because the whole matrix is packed in one piece.
    pack_matrix (c.weights ("weights", checked_mul (k, units)).begin(), k, units, units, op->weights);
    // Without use_bias the bias vector stays as constructed and no bias array is requested.
    if (get_bool (c.config, "use_bias", true, c.where)) op->bias = c.weights ("bias", units).to_vec();
    op->act = get_activation (c.config, "activation", "linear", c.where);
    dims out = in;
    out.back() = units;
    volume (out);
    return { std::move (op), std::move (out) };
}

//------------------------------------------------------------------------------
// Conv1D and Conv2D

unary_step convolution_step (const layer_call& c, const dims& in, bool two)
{
    // One builder serves both layers: a Conv1D is treated as a Conv2D over an image one row high,
    // with kernel height, vertical stride and vertical dilation all 1. Only the rank checks,
    // causal padding and the output shape differ.
    const std::string& where = c.where;
    if (in.size() != (two ? 3u : 2u))
        fail (where + ": " + (two ? "Conv2D" : "Conv1D") + " needs an input of rank " + (two ? "3" : "2") + ", got "
              + dims_to_string (in));
    const json& cfg = c.config;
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
    // The test is made axis by axis: a vertical stride of 2 with a horizontal dilation of 2
    // passes, both on the same axis do not.
    if ((sh != 1 && dh != 1) || (sw != 1 && dw != 1)) fail (where + ": strides and dilation together are not supported");

    // Works out the output length and the leading padding along one axis. Trailing padding is not
    // returned; it is whatever the output length implies.
    auto extent = [&] (std::size_t size, std::size_t k, std::size_t s, std::size_t d, std::size_t& out, std::size_t& pad_before)
    {
        // The distance a dilated kernel covers: 3 taps at dilation 2 span 5 positions.
        const std::size_t span = checked_mul (d, k - 1) + 1;
        if (padding == "valid")
        {
            // This must come before the subtraction below, which is unsigned and would wrap for an
            // input shorter than the span. With size 10, span 5 and stride 1 the output has 6
            // positions.
            if (size < span) fail (where + ": input " + dims_to_string (in) + " is smaller than the kernel");
            out = (size - span) / s + 1;
            pad_before = 0;
        }
        else if (padding == "same")
        {
            // The output length is size / s rounded up. For size 10, kernel 3 and stride 2, out is
            // 5, needed is 4 * 2 + 3 = 11 and total is 1, so pad_before is 0: when the padding is
            // odd, the extra position goes at the end.
            out = (size + s - 1) / s;
            const std::size_t needed = (out - 1) * s + span;
            const std::size_t total = needed > size ? needed - size : 0;
            pad_before = total / 2;
        }
        else if (padding == "causal" && ! two)
        {
            // All padding goes in front, so an output never sees a later input. With size 10, span
            // 5 and stride 1, pad_before is 4 and out is (10 + 4 - 5) + 1 = 10. Conv2D does not
            // accept this mode.
            pad_before = span - 1;
            out = (size + pad_before - span) / s + 1;
        }
        else fail (where + ": unsupported padding \"" + padding + "\"");
    };
    std::size_t Ho = 1, Wo = 1, pt = 0, pl = 0;
    // For Conv1D this is skipped, leaving Ho at 1 and pt at 0.
    if (two) extent (H, kh, sh, dh, Ho, pt);
    extent (W, kw, sw, dw, Wo, pl);

    unary_step b;
    // Weights in one filter: one per kernel position and input channel.
    const std::size_t per_filter = checked_mul (checked_mul (kh, kw), C);
    const weight_array& wv = c.weights ("weights", checked_mul (filters, per_filter));
    auto op = std::make_unique<conv_op>();
    auto sd = [] (std::size_t v) { return static_cast<std::ptrdiff_t> (v); };
    op->H = sd (H); op->W = sd (W); op->C = sd (C); op->Ho = sd (Ho); op->Wo = sd (Wo); op->F = sd (filters);
    op->kh = sd (kh); op->kw = sd (kw); op->sh = sd (sh); op->sw = sd (sw); op->dh = sd (dh); op->dw = sd (dw);
    op->pad_top = sd (pt); op->pad_left = sd (pl);
    op->gather = C < 8 && kh * kw > 1;
    // The scratch area has room for one whole kernel window of inputs per output position. For a
    // Conv1D with 96 output steps, kernel 5 and 1 channel that is 96 * 5 = 480 values.
    if (op->gather) b.scratch = checked_mul (checked_mul (Ho, Wo), per_filter);
    op->taps.resize (wv.size());
    // Reorders the weights from filter-first to filter-last, so that the values of all filters for
    // one tap lie side by side. With 2 filters, kernel 1 x 3 and 4 channels, the tap x = 1, ch = 2
    // is read at 6 for filter 0 and 18 for filter 1, and lands at 12 and 13.
    for (std::size_t f = 0; f < filters; ++f)
        for (std::size_t y = 0; y < kh; ++y)
            for (std::size_t x = 0; x < kw; ++x)
                for (std::size_t ch = 0; ch < C; ++ch)
                    op->taps[((y * kw + x) * C + ch) * filters + f] = wv[((f * kh + y) * kw + x) * C + ch];
    if (get_bool (cfg, "use_bias", true, where)) op->bias = c.weights ("bias", filters).to_vec();
    op->act = get_activation (cfg, "activation", "linear", where);
    // The row axis of height 1 was internal to the builder, so Conv1D leaves it out of its output
    // shape.
    b.out = two ? dims { Ho, Wo, filters } : dims { Wo, filters };
    volume (b.out);
    b.op = std::move (op);
    return b;
}

unary_step step_conv1d (const layer_call& c, const dims& in) { return convolution_step (c, in, false); }
unary_step step_conv2d (const layer_call& c, const dims& in) { return convolution_step (c, in, true); }

//------------------------------------------------------------------------------
// UpSampling1D and Cropping1D

unary_step step_upsampling1d (const layer_call& c, const dims& in)
{
    if (in.size() != 2) fail (c.where + ": UpSampling1D needs an input of rank 2");
    auto op = std::make_unique<upsampling1d_op>();
    const json* size = optional_member (c.config, "size");
    // A missing size means 2. An input of [10, 3] then becomes [20, 3].
    op->size = size == nullptr ? 2 : as_size (*size, c.where + ".size");
    op->steps = in[0];
    op->channels = in[1];
    dims out { checked_mul (in[0], op->size), in[1] };
    volume (out);
    return { std::move (op), std::move (out) };
}

unary_step step_cropping1d (const layer_call& c, const dims& in)
{
    if (in.size() != 2) fail (c.where + ": Cropping1D needs an input of rank 2");
    const json* cr = optional_member (c.config, "cropping");
    // A missing entry crops one step at each end; a single number applies to both ends, and a pair
    // gives begin and end in that order.
    std::size_t a = 1, z = 1;
    if (cr != nullptr)
    {
        auto nonneg = [&] (const json& v)
        {
            const long long i = as_int (v, c.where + ".cropping");
            // Zero is allowed, unlike a crop below it. The range is checked while the value is
            // still signed, because a negative number would turn into a huge size in the cast.
            if (i < 0 || i > static_cast<long long> (max_floats)) fail (c.where + ": bad cropping");
            return static_cast<std::size_t> (i);
        };
        if (cr->is_array())
        {
            if (cr->size() != 2) fail (c.where + ": cropping must be two values");
            a = nonneg ((*cr)[0]);
            z = nonneg ((*cr)[1]);
        }
        else a = z = nonneg (*cr);
    }
    // At least one step must remain, which also keeps the unsigned subtraction below from
    // wrapping. Cropping [2, 3] from 10 steps starts at step 2 and leaves 5.
    if (a + z >= in[0]) fail (c.where + ": cropping removes every step");
    auto op = std::make_unique<cropping1d_op>();
    op->begin = a;
    op->steps_out = in[0] - a - z;
    op->channels = in[1];
    dims out { op->steps_out, in[1] };
    return { std::move (op), std::move (out) };
}

//------------------------------------------------------------------------------
// TimeDistributed: the wrapped layer's step over each slice of the first axis, with the
// wrapped layer's weights stored under its own name or the wrapper's.

unary_step step_time_distributed (const layer_call& c, const dims& in)
{
    // One axis is iterated over and at least one must be left for the slice.
    if (in.size() < 2) fail (c.where + ": TimeDistributed needs an input of rank 2 or more");
    const json& inner = member (c.config, "layer", c.where);
    const std::string icls = get_string (inner, "class_name", "", c.where + ".layer");
    const json& icfg = member (inner, "config", c.where + ".layer");
    std::string iname = get_string (icfg, "name", "", c.where + ".layer.config");
    // A wrapped layer without a name takes the wrapper's, so its weights are looked up under that
    // name.
    if (iname.empty()) iname = c.name;
    const layer_kind* kind = find_layer_kind (icls);
    if (kind == nullptr) fail ("layer \"" + iname + "\": unsupported layer class \"" + icls + "\"");
    // Kinds with no step builder are refused here. TimeDistributed is itself one of them, so
    // wrappers do not nest.
    if (kind->step == nullptr) fail (c.where + ": TimeDistributed cannot wrap " + icls);

    // The last field is weights_owner: it turns on the fallback to the wrapper's name in
    // layer_call::weights.
    const layer_call wrapped { c.plan, icls, icfg, iname, "layer \"" + iname + "\"", c.name };
    const dims slice (in.begin() + 1, in.end());
    // The wrapped layer is built once, for a single slice, and serves every step. For an input of
    // [10, 28, 1] around a Flatten, the slice is [28, 1], the inner output [28] and the whole
    // output [10, 28].
    unary_step ib = make_step (kind->step, wrapped, slice);
    dims out { in[0] };
    out.insert (out.end(), ib.out.begin(), ib.out.end());
    if (out.size() > 5) fail (c.where + ": output rank too high");
    volume (out);
    // These two entries are optional. Where present, each must be a single number equal to the
    // rank of the input or output, counted without the batch axis.
    for (const char* key : { "td_input_len", "td_output_len" })
    {
        const weight_array* v = c.plan.find_weights (c.name, key);
        if (v == nullptr) continue;
        const std::size_t expect = std::string (key) == "td_input_len" ? in.size() : out.size();
        // The negated comparison also rejects NaN, and it comes before the cast because a negative
        // or NaN value must not be converted to an unsigned type.
        if (v->size() != 1 || ! (v->front() >= 0.0f) || static_cast<std::size_t> (v->front()) != expect)
            fail (c.where + ": \"" + key + "\" does not match the layer's shapes");
    }
    auto op = std::make_unique<time_distributed_op>();
    op->steps = in[0];
    op->in_slice = volume (slice);
    op->out_slice = volume (ib.out);
    op->inner = std::move (ib.op);
    // The scratch request is passed on as the inner step made it, sized for one slice and not
    // multiplied by the number of steps.
    return { std::move (op), std::move (out), ib.scratch };
}

//------------------------------------------------------------------------------
// Concatenate (last axis)

std::vector<tensor_ref> build_concatenate (const layer_call& c, const std::vector<tensor_ref>& ins)
{
    if (ins.empty()) fail (c.where + ": Concatenate needs inputs");
    const std::size_t rank = ins[0].shape.size();
    const json* axis = optional_member (c.config, "axis");
    const long long ax = axis == nullptr ? -1 : as_int (*axis, c.where + ".axis");
    // As in BatchNormalization, the configured axis counts the batch axis, so the last one equals
    // rank.
    if (ax != -1 && ax != static_cast<long long> (rank)) fail (c.where + ": only concatenation along the last axis is supported");
    auto op = std::make_unique<concat_op>();
    dims out = ins[0].shape;
    // The last axis starts at 0 and grows by each input's width. Inputs of [4, 3] and [4, 5] give
    // widths 3 and 5, an output of [4, 8] and 4 rows.
    out.back() = 0;
    for (const auto& t : ins)
    {
        // Everything but the last axis must match the first input. The rank test comes first so
        // that std::equal does not run past the end of the first shape.
        if (t.shape.size() != rank || ! std::equal (t.shape.begin(), t.shape.end() - 1, ins[0].shape.begin()))
            fail (c.where + ": inputs " + dims_to_string (ins[0].shape) + " and " + dims_to_string (t.shape)
                  + " cannot be concatenated");
        op->ins.push_back (t.offset);
        op->widths.push_back (t.shape.back());
        out.back() += t.shape.back();
    }
    op->width = out.back();
    op->rows = volume (out) / op->width;
    op->out = c.plan.alloc (volume (out));
    // The offset is saved before op is moved into the plan, after which it can no longer be read
    // through op.
    const std::size_t off = op->out;
    c.plan.add_op (std::move (op), c.name);
    return { { off, out } };
}

//------------------------------------------------------------------------------
// GRU: an input [steps, features] and an optional initial state; the output, then the
// final state when return_state is set.

std::vector<tensor_ref> build_gru (const layer_call& c, const std::vector<tensor_ref>& ins)
{
    const std::string& where = c.where;
    const json& cfg = c.config;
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
    // The three weight blocks of a GRU lie side by side in each row, so each row is 3 * u wide.
    const std::size_t u = op->units, n3 = checked_mul (3, u);
    pack_matrix (c.weights ("weights", checked_mul (op->in_size, n3)).begin(), op->in_size, n3, n3, op->w);
    const weight_array& rec = c.weights ("recurrent_weights", checked_mul (u, n3));
    // With reset_after the recurrent product can be taken for all three blocks at once. Otherwise
    // the candidate's product needs the state already scaled by the reset gate, so the matrix is
    // split: the first 2 * u columns go to u_zr and the last u to u_c. Both calls keep the row
    // stride n3 because they read from the same stored rows.
    if (op->reset_after) pack_matrix (rec.begin(), u, n3, n3, op->u);
    else
    {
        pack_matrix (rec.begin(), u, n3, 2 * u, op->u_zr);
        pack_matrix (rec.begin() + 2 * u, u, n3, u, op->u_c);
    }
    if (get_bool (cfg, "use_bias", true, where))
    {
        // The reset_after form has separate biases for the input and recurrent products, stored
        // one after the other. With 4 units the array holds 24 values, 12 for each; the other form
        // has just 12.
        if (op->reset_after)
        {
            const weight_array& b = c.weights ("bias", 2 * n3);
            op->bias_in.assign (b.begin(), b.begin() + static_cast<std::ptrdiff_t> (n3));
            op->bias_rec.assign (b.begin() + static_cast<std::ptrdiff_t> (n3), b.end());
        }
        else op->bias_in = c.weights ("bias", n3).to_vec();
    }
    if (ins.size() == 2)
    {
        // Only the volume is compared, so a state of [1, u] is accepted as well as [u].
        if (volume (ins[1].shape) != u)
            fail (where + ": initial state " + dims_to_string (ins[1].shape) + " does not match " + std::to_string (u) + " units");
        op->has_state_in = true;
        op->state_in = ins[1].offset;
    }
    op->in = ins[0].offset;
    // Without return_sequences the output is a single state of u values and has no step axis.
    const dims out0 = op->return_sequences ? dims { op->steps, u } : dims { u };
    op->out = c.plan.alloc (volume (out0));
    // Work areas that live in the plan's storage: xw has a row of n3 values for every step, while
    // hu, h and rh hold values for one step at a time.
    op->xw = c.plan.alloc (checked_mul (op->steps, n3));
    op->hu = c.plan.alloc (n3);
    op->h = c.plan.alloc (u);
    op->rh = c.plan.alloc (2 * u);
    // result copies the offsets out of op, so it must be filled before op is moved into the plan.
    std::vector<tensor_ref> result { { op->out, out0 } };
    if (op->return_state)
    {
        op->state_out = c.plan.alloc (u);
        result.push_back ({ op->state_out, dims { u } });
    }
    c.plan.add_op (std::move (op), c.name);
    return result;
}
} // namespace

// Each entry pairs the builder used in the main graph with the step builder used inside
// TimeDistributed; a null second entry means the layer cannot be wrapped. An unknown class name
// gives a null pointer, which the caller must test.
const layer_kind* find_layer_kind (const std::string& class_name)
{
    // The table is static and never changed, so returned pointers into it stay valid after the
    // call.
    static const std::map<std::string, layer_kind> kinds {
        { "InputLayer", { build_input_layer, nullptr } },
        { "Reshape", { build_reshape, step_reshape } },
        { "Flatten", { build_flatten, step_flatten } },
        { "Activation", { one_step_layer<step_activation>, step_activation } },
        { "ReLU", { one_step_layer<step_relu>, step_relu } },
        { "LeakyReLU", { one_step_layer<step_leaky_relu>, step_leaky_relu } },
        { "BatchNormalization", { build_batch_normalization, step_batch_normalization } },
        { "Dense", { one_step_layer<step_dense>, step_dense } },
        { "Conv1D", { one_step_layer<step_conv1d>, step_conv1d } },
        { "Conv2D", { one_step_layer<step_conv2d>, step_conv2d } },
        { "UpSampling1D", { one_step_layer<step_upsampling1d>, step_upsampling1d } },
        { "Cropping1D", { one_step_layer<step_cropping1d>, step_cropping1d } },
        { "TimeDistributed", { one_step_layer<step_time_distributed>, nullptr } },
        { "Concatenate", { build_concatenate, nullptr } },
        { "GRU", { build_gru, nullptr } },
    };
    const auto it = kinds.find (class_name);
    return it == kinds.end() ? nullptr : &it->second;
}
} // namespace quenvald::nn
