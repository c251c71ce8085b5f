// The execution plan: the Keras layer graph is resolved into a flat list of steps in
// dependency order, each built by its layer kind's builder (layers.cpp), with its
// buffers placed in one workspace.
#include "plan.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <deque>

namespace quenvald::nn
{
// Turns a model's JSON into a runnable graph and runs it. build_graph parses the texts and calls
// build, which records the declared inputs, lists one task per layer node, builds the tasks in
// dependency order and locates the outputs. Tensors travel between layers as offsets into one
// workspace, handed out by alloc, so the plan is tied to no memory until run receives it.
// share_workspace rewrites these offsets and must therefore come after everything that allocates
// or records one. gather_packed_weights then moves the matrices the steps own into a single store.
std::unique_ptr<graph> plan_builder::build (const json& arch, const json& input_shapes, const json& output_shapes)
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

    declare_inputs_and_outputs (in_layers, out_layers, input_shapes, output_shapes);
    task_index task_of;
    const std::vector<task> tasks = list_tasks (layers, task_of);
    build_in_dependency_order (tasks, task_of, out_layers);
    place_outputs (out_layers);
    share_workspace();
    // The builder's maps and block list are not cleared, so one plan_builder serves one build; a
    // second would find its input names already listed.
    return std::move (g_);
}

// The declared shapes and the order of the model's inputs.
void plan_builder::declare_inputs_and_outputs (const json& in_layers, const json& out_layers, const json& input_shapes,
                                               const json& output_shapes)
{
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
        // The position in input_layers decides which of the caller's input buffers feeds the
        // layer; input_index looks it up by name.
        input_index_[ref.name] = i;
    }
    // Sized up front because place_input writes by index, in whatever order the input layers are
    // built.
    g_->input_offsets.resize (in_layers.size());
    g_->input_sizes.resize (in_layers.size());
}

// One task per node of each layer (an input layer has one), with its inbound tensors.
std::vector<plan_builder::task> plan_builder::list_tasks (const json& layers, task_index& task_of)
{
    std::vector<task> tasks;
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
            // An input layer is node 0 with nothing inbound, so it is ready at once in
            // build_in_dependency_order.
            task_of[{ lname, 0 }] = tasks.size();
            tasks.push_back ({ &layer, lname, lcls, 0, {} });
            continue;
        }
        if (nodes == nullptr || ! nodes->is_array() || nodes->empty())
            fail ("layer \"" + lname + "\" has no inbound node");
        // A layer applied several times has one inbound node per use. Each becomes its own task
        // with the same JSON, and references tell them apart by the node index k.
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
    // Checks that each listed name is an input layer. The opposite case, an input layer that is
    // not listed, fails in input_index.
    for (const auto& kv : input_index_)
    {
        const auto it = task_of.find ({ kv.first, 0 });
        if (it == task_of.end() || tasks[it->second].cls != "InputLayer")
            fail ("input_layers names \"" + kv.first + "\", which is not an input layer");
    }
    return tasks;
}

// Builds every task once its inbound tensors exist (Kahn's order); what is left over
// lies on a cycle.
void plan_builder::build_in_dependency_order (const std::vector<task>& tasks, const task_index& task_of, const json& out_layers)
{
    // Counts references, not distinct producers. A layer that takes the same tensor twice has
    // pending 2 and appears twice in the producer's dependents, so the two decrements still bring
    // it to 0.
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
    // The counts must be complete before the first layer is built, because sole_producer_of_input
    // reads them during building and later consumers matter too.
    for (const auto& t : tasks)
        for (const auto& r : t.inbound) ++consumers_[{ r.name, r.node, r.tensor }];
    for (const auto& e : out_layers)
    {
        const auto r = parse_ref (e, "output_layers");
        // Adding 2 puts the count past 1 whatever the layers contribute, so the test for exactly
        // one consumer fails for a model output.
        consumers_[{ r.name, r.node, r.tensor }] += 2; // never folded away
    }
    std::deque<std::size_t> ready;
    // Starting in list order and taking from the front makes the step order depend only on the
    // model text.
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (pending[i] == 0) ready.push_back (i);
    std::size_t done = 0;
    while (! ready.empty())
    {
        const std::size_t i = ready.front();
        ready.pop_front();
        const task& t = tasks[i];
        std::vector<tensor_ref> ins;
        // The producers are built by now, so only a tensor index beyond their outputs can still
        // fail here.
        for (const auto& r : t.inbound) ins.push_back (output_of (r));
        // Set before build_layer, since sole_producer_of_input judges the layer being built by it.
        inbound_ = t.inbound;
        produced_[{ t.name, t.node }] = build_layer (*t.layer, t.cls, t.name, ins);
        ++done;
        for (std::size_t d : dependents[i])
            if (--pending[d] == 0) ready.push_back (d);
    }
    // Tasks on a cycle, and those that depend on them, never reach pending 0 and so are never
    // counted in done.
    if (done != tasks.size()) fail ("the layer graph has a cycle");
}

// Where each model output is read from, checked against its declared shape.
void plan_builder::place_outputs (const json& out_layers)
{
    for (std::size_t i = 0; i < out_layers.size(); ++i)
    {
        const auto r = parse_ref (out_layers[i], "output_layers");
        const tensor_ref t = output_of (r);
        const std::size_t n = volume (t.shape);
        // Only the number of values is compared: a declared [2,3] accepts a computed [6].
        if (g_->output_shapes[i].volume() != n)
            fail ("output_shapes[" + std::to_string (i) + "] " + g_->output_shapes[i].to_string()
                  + " does not match the computed output shape " + dims_to_string (t.shape));
        g_->output_offsets.push_back (t.offset);
        g_->output_sizes.push_back (n);
    }
}

// Each buffer is in use from the first step that touches it to the last one (a model input
// from before the first step, an output until after the last). Buffers whose times of use do
// not overlap share memory: each is placed, in the order the steps first use them, at the
// lowest offset clear of every buffer placed so far that is in use at the same time. Every step
// writes a buffer before it reads it, so what a buffer held before does not matter. The
// workspace shrinks to the most the steps hold at once (roughly); the values are unchanged.
void plan_builder::share_workspace()
{
    const std::size_t n = blocks_.size();
    // Finds the block that contains an offset, which may point into its middle: with blocks at 0
    // and 32, offset 40 gives the second. The binary search needs blocks_ sorted by offset, which
    // holds because alloc only moves upwards.
    const auto block_of = [this] (std::size_t offset) {
        const auto it = std::upper_bound (blocks_.begin(), blocks_.end(), offset,
                                          [] (std::size_t o, const block& b) { return o < b.offset; });
        return static_cast<std::size_t> (it - blocks_.begin()) - 1;
    };

    const long never = std::numeric_limits<long>::max();
    // A block nothing touches keeps first at never and gets no memory. The start value -2 for last
    // lies below every real time, including the -1 of the model inputs.
    std::vector<long> first (n, never), last (n, -2);
    const auto use = [&] (std::size_t offset, long when) {
        const std::size_t b = block_of (offset);
        first[b] = std::min (first[b], when);
        last[b] = std::max (last[b], when);
    };

    // Pointers to the offset fields themselves, so they can be rewritten at the end. Neither the
    // steps nor the offset vectors may be reallocated until then.
    std::vector<std::size_t*> fields;
    for (std::size_t i = 0; i < g_->ops.size(); ++i)
    {
        const std::size_t before = fields.size();
        // A step must report every workspace offset it uses. One left out would neither keep its
        // buffer reserved during the step nor be moved to the new place.
        g_->ops[i]->workspace_offsets (fields);
        for (std::size_t f = before; f < fields.size(); ++f) use (*fields[f], static_cast<long> (i));
    }
    // All inputs share time -1 because run copies them in together before the first step, so no
    // two input blocks overlap, even if no step reads one of them.
    for (auto& o : g_->input_offsets) { use (o, -1); fields.push_back (&o); }
    // All outputs share the time after the last step, which keeps later steps from overwriting a
    // result before run copies it out.
    for (auto& o : g_->output_offsets) { use (o, static_cast<long> (g_->ops.size())); fields.push_back (&o); }

    std::vector<std::size_t> order;
    for (std::size_t b = 0; b < n; ++b)
        if (first[b] != never) order.push_back (b);
    // Stable, so blocks first used at the same time keep their allocation order and the layout is
    // reproducible.
    std::stable_sort (order.begin(), order.end(), [&] (std::size_t a, std::size_t b) { return first[a] < first[b]; });

    std::vector<std::size_t> base (n, 0), placed;
    std::size_t top = 0;
    for (const std::size_t b : order)
    {
        std::vector<std::size_t> busy; // placed buffers in use at the same time
        // Both ends count as in use. A buffer last read at step 4 and one first written at step 4
        // therefore clash, which keeps a step's output off its input.
        for (const std::size_t p : placed)
            if (first[p] <= last[b] && first[b] <= last[p]) busy.push_back (p);
        // The lowest free place is either 0 or directly behind a busy block, so no other offsets
        // need trying. The end of the highest busy block clears them all, so the search below
        // always finds a place.
        std::vector<std::size_t> candidates { 0 };
        for (const std::size_t p : busy) candidates.push_back (base[p] + blocks_[p].size);
        std::sort (candidates.begin(), candidates.end());
        for (const std::size_t c : candidates)
        {
            // Half-open ranges, so blocks may touch. With busy blocks at 0 to 32 and 64 to 96, a
            // block of 32 fits at 32, but one of 48 would reach 80 and goes to 96.
            const bool clear = std::none_of (busy.begin(), busy.end(), [&] (std::size_t p) {
                return c < base[p] + blocks_[p].size && base[p] < c + blocks_[b].size;
            });
            if (clear) { base[b] = c; break; }
        }
        top = std::max (top, base[b] + blocks_[b].size);
        placed.push_back (b);
    }

    // New offsets are computed for all fields before any is written: a field reported twice would
    // otherwise be translated a second time from its already moved value. The distance from the
    // start of the block is kept.
    std::vector<std::size_t> moved (fields.size());
    for (std::size_t f = 0; f < fields.size(); ++f)
    {
        const std::size_t b = block_of (*fields[f]);
        moved[f] = base[b] + (*fields[f] - blocks_[b].offset);
    }
    for (std::size_t f = 0; f < fields.size(); ++f) *fields[f] = moved[f];
    g_->workspace_floats = top;
}

plan_builder::ref plan_builder::parse_ref (const json& e, const std::string& where)
{
    // Entries after the third are ignored.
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

tensor_ref plan_builder::output_of (const ref& r) const
{
    const auto it = produced_.find ({ r.name, r.node });
    if (it == produced_.end()) fail ("unknown layer/node \"" + r.name + "\"/" + std::to_string (r.node));
    // This can only be checked once the producer is built, since the number of its outputs is not
    // known earlier.
    if (r.tensor >= it->second.size())
        fail ("layer \"" + r.name + "\" has no output tensor " + std::to_string (r.tensor));
    return it->second[r.tensor];
}

std::vector<tensor_ref> plan_builder::build_layer (const json& layer, const std::string& cls, const std::string& name,
                                                   const std::vector<tensor_ref>& ins)
{
    const std::string where = "layer \"" + name + "\"";
    const json& cfg = member (layer, "config", where);
    const layer_kind* kind = find_layer_kind (cls);
    if (kind == nullptr) fail (where + ": unsupported layer class \"" + cls + "\"");
    // The kind's builder receives this plan_builder, through which it can allocate buffers, fetch
    // weights and add steps, and returns the tensors later layers will refer to.
    return kind->build (layer_call { *this, cls, cfg, name, where, {} }, ins);
}

// Reserves n floats, rounded up to a multiple of 16 (64 bytes): 20 becomes 32. Offsets thus stay
// 64-byte aligned relative to the workspace start. They are provisional until share_workspace
// runs.
std::size_t plan_builder::alloc (std::size_t n)
{
    const std::size_t off = ws_;
    const std::size_t rounded = (n + 15) / 16 * 16;
    // Written as a subtraction so that the sum cannot wrap; ws_ stays within max_floats because of
    // this very test.
    if (rounded > max_floats - ws_) fail ("model needs too much working memory");
    ws_ += rounded;
    blocks_.push_back ({ off, rounded });
    return off;
}

// Returns nullptr when the layer or the array is missing, for arrays a layer may do without;
// weights is the variant that fails.
const weight_array* plan_builder::find_weights (const std::string& layer, const char* array) const
{
    const auto l = text_.weights.find (layer);
    if (l == text_.weights.end()) return nullptr;
    const auto a = l->second.find (array);
    if (a == l->second.end()) return nullptr;
    return &a->second;
}

// The exact count is enforced here, so a caller can index the array by the shape it computed.
const weight_array& plan_builder::weights (const std::string& layer, const char* array, std::size_t expected) const
{
    const weight_array* v = find_weights (layer, array);
    if (v == nullptr) fail ("layer \"" + layer + "\" lacks its weight array \"" + array + "\"");
    if (v->size() != expected)
        fail ("layer \"" + layer + "\": weight array \"" + array + "\" holds " + std::to_string (v->size())
              + " values, expected " + std::to_string (expected));
    return *v;
}

std::size_t plan_builder::input_index (const std::string& name) const
{
    const auto it = input_index_.find (name);
    if (it == input_index_.end()) fail ("input layer \"" + name + "\" is not listed in input_layers");
    return it->second;
}

void plan_builder::place_input (std::size_t index, std::size_t offset, std::size_t size)
{
    g_->input_offsets[index] = offset;
    g_->input_sizes[index] = size;
}

void plan_builder::add_op (std::unique_ptr<op> step, const std::string& layer)
{
    g_->ops.push_back (std::move (step));
    // Names the layer that owns ops.back(). A layer that adds no step leaves it unchanged, and
    // sole_producer_of_input depends on that.
    last_op_layer_ = layer;
}

tensor_ref plan_builder::add_step (unary_step step, const tensor_ref& in, const std::string& layer)
{
    // Must come before the return, which moves step.out away.
    const std::size_t out = alloc (volume (step.out));
    step.op->in = in.offset;
    step.op->out = out;
    step.op->scratch = step.scratch != 0 ? alloc (step.scratch) : 0;
    // Offset 0 is also a valid place in the workspace, so a separate flag has to say whether there
    // is a scratch buffer.
    step.op->has_scratch = step.scratch != 0;
    add_op (std::move (step.op), layer);
    return { out, std::move (step.out) };
}

// Gives a layer under construction the latest step, so that it can be merged into it. This needs a
// single inbound tensor, tensor 0 of the layer that added that step, with no other consumer. If a
// different layer has added a step in between, the result is nullptr.
op* plan_builder::sole_producer_of_input()
{
    if (inbound_.size() != 1 || g_->ops.empty() || inbound_[0].name != last_op_layer_ || inbound_[0].tensor != 0)
        return nullptr;
    const auto n = consumers_.find ({ inbound_[0].name, inbound_[0].node, inbound_[0].tensor });
    if (n == consumers_.end() || n->second != 1) return nullptr;
    return g_->ops.back().get();
}

//==============================================================================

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

// ws must hold workspace_floats floats. Inputs and outputs follow the order of input_layers and
// output_layers, each with the recorded number of values. The steps must run in list order: shared
// memory is overwritten as soon as its last reader is done.
void graph::run (float* ws, const float* const* inputs, float* const* outputs) const noexcept
{
    for (std::size_t i = 0; i < input_offsets.size(); ++i)
        std::memcpy (ws + input_offsets[i], inputs[i], input_sizes[i] * sizeof (float));
    for (const auto& o : ops) o->run (ws);
    for (std::size_t i = 0; i < output_offsets.size(); ++i)
        std::memcpy (outputs[i], ws + output_offsets[i], output_sizes[i] * sizeof (float));
}

void gather_packed_weights (graph& g)
{
    std::vector<packed_matrix*> matrices;
    for (const auto& o : g.ops) o->packed_matrices (matrices);

    // Each matrix starts on a 64-byte boundary, in the order the steps run.
    auto rounded = [] (std::size_t n) { return (n + 15) / 16 * 16; };
    std::size_t total = 0;
    // Only matrices that own their memory are counted. The copy loop has to skip and round in the
    // same way, or it would run past the store.
    for (const auto* m : matrices)
        if (m->own != nullptr) total += rounded (m->floats);
    if (total == 0) return;

    auto store = std::make_unique<weight_store> (total);
    std::size_t at = 0;
    for (auto* m : matrices)
    {
        if (m->own == nullptr) continue;
        float* to = store->data + at;
        // Copy first, then redirect values, then release own: the source may be the memory that
        // own frees.
        std::memcpy (to, m->values, m->floats * sizeof (float));
        m->values = to;
        m->own.reset();
        at += rounded (m->floats);
    }
    // The matrices now point into the store, so the graph has to keep it for as long as its steps
    // run.
    g.weights = std::move (store);
}

std::unique_ptr<graph> build_graph (const model_text& text)
{
    try
    {
        const json arch = json::parse (text.architecture.begin, text.architecture.end);
        const json in_shapes = json::parse (text.input_shapes.begin, text.input_shapes.end);
        const json out_shapes = json::parse (text.output_shapes.begin, text.output_shapes.end);
        // The builder and the parsed JSON are gone when this function returns, so a step must not
        // keep pointers into either.
        plan_builder b (text);
        auto g = b.build (arch, in_shapes, out_shapes);
        gather_packed_weights (*g);
        return g;
    }
    catch (const json::exception& e)
    {
        // Library errors, from the parser or from a value of the wrong type, are reported through
        // fail like the other model errors.
        fail (std::string ("malformed model text: ") + e.what());
    }
}
} // namespace quenvald::nn
