// Building the execution plan: reading the architecture's values, the plan builder that
// places tensors in the workspace, and the table of layer builders (one per Keras layer
// class) that turn a layer into steps.
#pragma once

#include "internal.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quenvald::nn
{
using json = nlohmann::json;

constexpr std::size_t max_floats = std::size_t (1) << 28; // 1 GiB of float32: far beyond any real model

// a * b, refusing products beyond max_floats.
std::size_t checked_mul (std::size_t a, std::size_t b);

//==============================================================================
// Values of the architecture, read with clear errors (all throw through fail()).

const json& member (const json& obj, const char* key, const std::string& where);
const json* optional_member (const json& obj, const char* key); // null when absent or null

// An integer (a float with an integral value is accepted); refuses values outside the
// signed 64-bit range, so that no large unsigned value turns into a negative one.
long long as_int (const json& v, const std::string& what);
// A size: an integer from 1 to max_floats.
std::size_t as_size (const json& v, const std::string& what);

std::size_t get_size (const json& cfg, const char* key, const std::string& where);
bool get_bool (const json& cfg, const char* key, bool def, const std::string& where);
std::string get_string (const json& cfg, const char* key, const std::string& def, const std::string& where);
float get_float (const json& cfg, const char* key, float def, const std::string& where);
// An int or a list of n ints (Keras accepts both for sizes); def 0 means required.
std::vector<std::size_t> get_sizes (const json& cfg, const char* key, std::size_t n, std::size_t def,
                                    const std::string& where);
activation get_activation (const json& cfg, const char* key, const std::string& def, const std::string& where);
// A shape without the batch axis from a list of 1 to 5 positive ints.
dims parse_dims (const json& v, const std::string& what);

//==============================================================================
// Layers and the plan builder

// A tensor in the workspace.
struct tensor_ref
{
    std::size_t offset = 0;
    dims shape;
};

// A step that maps one tensor to one tensor, before it is placed in the workspace.
struct unary_step
{
    std::unique_ptr<unary_op> op;
    dims out;
    std::size_t scratch = 0; // floats of scratch memory the step needs
};

class plan_builder;

// One layer (or one node of a layer used several times) to be built.
struct layer_call
{
    plan_builder& plan;
    const std::string& class_name;
    const json& config;
    const std::string& name;
    std::string where;         // "layer \"<name>\"", for messages
    std::string weights_owner; // inside TimeDistributed: the wrapper, whose arrays the inner layer uses

    // The layer's weight array with exactly n values (throws if missing or of another size).
    const weight_array& weights (const char* array, std::size_t n) const;
};

// Builds a layer from its input tensors; returns its output tensors in Keras order.
using layer_builder = std::vector<tensor_ref> (*) (const layer_call& call, const std::vector<tensor_ref>& inputs);
// Builds the step of a layer of one input and one output for an input of the given shape
// (what TimeDistributed wraps); the data_format check is done by the caller.
using step_builder = unary_step (*) (const layer_call& call, const dims& in);

struct layer_kind
{
    layer_builder build;
    step_builder step; // null for layers that cannot be wrapped by TimeDistributed
};

// The builders of the supported layer classes; null for an unknown class.
const layer_kind* find_layer_kind (const std::string& class_name);

class plan_builder
{
public:
    explicit plan_builder (const model_text& text) : text_ (text) {}

    std::unique_ptr<graph> build (const json& arch, const json& input_shapes, const json& output_shapes);

    // For the layer builders.
    std::size_t alloc (std::size_t n); // floats of workspace, 64-byte aligned
    const weight_array* find_weights (const std::string& layer, const char* array) const;
    const weight_array& weights (const std::string& layer, const char* array, std::size_t expected) const;
    // Where the model input named so is listed in input_layers; throws when it is not.
    std::size_t input_index (const std::string& name) const;
    const tensor_shape& declared_input_shape (std::size_t index) const { return g_->input_shapes[index]; }
    void place_input (std::size_t index, std::size_t offset, std::size_t size);
    // Appends a step of the given layer.
    void add_op (std::unique_ptr<op> step, const std::string& layer);
    // Places a one-input step after its input and appends it; returns its output.
    tensor_ref add_step (unary_step step, const tensor_ref& in, const std::string& layer);
    // The step added last when it is the only consumer of the current layer's single input
    // and produced it as its first output; else null.
    op* sole_producer_of_input();

private:
    struct ref
    {
        std::string name;
        std::size_t node = 0, tensor = 0;
    };
    // One node of one layer, to be built once its inbound tensors exist.
    struct task
    {
        const json* layer;
        std::string name, cls;
        std::size_t node;
        std::vector<ref> inbound;
    };
    using task_index = std::map<std::pair<std::string, std::size_t>, std::size_t>; // (layer, node) -> task

    void declare_inputs_and_outputs (const json& in_layers, const json& out_layers, const json& input_shapes,
                                     const json& output_shapes);
    std::vector<task> list_tasks (const json& layers, task_index& task_of);
    void build_in_dependency_order (const std::vector<task>& tasks, const task_index& task_of, const json& out_layers);
    void place_outputs (const json& out_layers);
    void share_workspace();
    static ref parse_ref (const json& e, const std::string& where);
    tensor_ref output_of (const ref& r) const;
    std::vector<tensor_ref> build_layer (const json& layer, const std::string& cls, const std::string& name,
                                         const std::vector<tensor_ref>& ins);

    const model_text& text_;
    std::unique_ptr<graph> g_;
    std::size_t ws_ = 0;
    struct block
    {
        std::size_t offset, size;
    };
    std::vector<block> blocks_; // every alloc(), in rising offsets
    std::map<std::string, std::size_t> input_index_;
    std::map<std::pair<std::string, std::size_t>, std::vector<tensor_ref>> produced_;
    std::map<std::tuple<std::string, std::size_t, std::size_t>, std::size_t> consumers_;
    std::vector<ref> inbound_;   // the inbound tensors of the layer being built
    std::string last_op_layer_; // the layer whose step was added last
};
} // namespace quenvald::nn
