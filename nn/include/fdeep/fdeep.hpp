// Quenvald model library: reads Keras models in the frugally-deep JSON text format
// and evaluates them. Public API (kept stable: engines and tests code against it).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quenvald::nn
{
struct graph;
struct workspace_impl;
} // namespace quenvald::nn

namespace fdeep
{
using float_vec = std::vector<float>;

// Five-dimensional shape as the text format stores it: (dim5, dim4, height, width, depth).
// Constructors with fewer arguments fill the leading dimensions with 1 and remember the rank.
struct tensor_shape
{
    tensor_shape() = default;
    explicit tensor_shape (std::size_t depth);
    tensor_shape (std::size_t width, std::size_t depth);
    tensor_shape (std::size_t height, std::size_t width, std::size_t depth);
    tensor_shape (std::size_t dim4, std::size_t height, std::size_t width, std::size_t depth);
    tensor_shape (std::size_t dim5, std::size_t dim4, std::size_t height, std::size_t width, std::size_t depth);

    std::size_t volume() const noexcept { return size_dim_5 * size_dim_4 * height * width * depth; }
    std::size_t rank() const noexcept { return rank_; }
    bool operator== (const tensor_shape& o) const noexcept;
    bool operator!= (const tensor_shape& o) const noexcept { return ! (*this == o); }
    std::string to_string() const;

    std::size_t size_dim_5 = 1, size_dim_4 = 1, height = 1, width = 1, depth = 1;
    std::size_t rank_ = 5;
};

class tensor
{
public:
    tensor() = default;
    tensor (const tensor_shape& shape, float_vec values); // throws if values.size() != volume
    tensor (const tensor_shape& shape, float fill);

    const tensor_shape& shape() const noexcept { return shape_; }
    const float_vec& as_vector() const noexcept { return values_; }
    float_vec& as_vector() noexcept { return values_; }
    const float* data() const noexcept { return values_.data(); }
    float* data() noexcept { return values_.data(); }
    std::size_t size() const noexcept { return values_.size(); }

private:
    tensor_shape shape_;
    float_vec values_;
};

using tensors = std::vector<tensor>;

// Caller-owned working memory for one evaluation at a time. Created from a model
// (which allocates); afterwards predict_into with it allocates nothing.
class workspace
{
public:
    workspace();
    ~workspace();
    workspace (workspace&&) noexcept;
    workspace& operator= (workspace&&) noexcept;

private:
    friend class model;
    std::unique_ptr<quenvald::nn::workspace_impl> impl_;
};

class model
{
public:
    model();
    ~model();
    model (model&&) noexcept;
    model& operator= (model&&) noexcept;
    model (const model&) = delete;
    model& operator= (const model&) = delete;

    // Evaluates the model; inputs in the model's input order, outputs in its output order.
    // Throws std::runtime_error on a wrong tensor count or shape. Re-entrant (own working memory).
    tensors predict (const tensors& inputs) const;

    // Real-time form: no allocation, no exception, no lock. inputs[i] must hold
    // input_size(i) floats, outputs[i] room for output_size(i) floats. Uses the model's
    // own workspace (allocated at load): one evaluation at a time per model object.
    void predict_into (const float* const* inputs, float* const* outputs) noexcept;
    // The same with caller-owned working memory; the model itself is not modified.
    void predict_into (workspace& ws, const float* const* inputs, float* const* outputs) const noexcept;
    workspace make_workspace() const;

    const std::vector<tensor_shape>& get_input_shapes() const noexcept;
    const std::vector<tensor_shape>& get_output_shapes() const noexcept;
    std::size_t input_size (std::size_t i) const noexcept { return get_input_shapes()[i].volume(); }
    std::size_t output_size (std::size_t i) const noexcept { return get_output_shapes()[i].volume(); }
    const std::string& hash() const noexcept;
    const std::string& name() const noexcept;

private:
    friend model read_model (const std::string&, std::size_t, bool, const std::function<void (const std::string&)>&,
                             float, const std::map<std::string, std::function<void()>>&);
    std::unique_ptr<quenvald::nn::graph> graph_;
    std::unique_ptr<quenvald::nn::workspace_impl> own_ws_;
};

// The default logger: writes the message unchanged (no line end added) to standard
// output and flushes it. A completed load with verification and no reference cases
// leaves these lines, <s> being the elapsed seconds with six decimals:
//   Loading json ... done. elapsed time: <s> s
//   Building model ... done. elapsed time: <s> s
//   No test cases available
// Pass a logger of your own (e.g. one that does nothing) to keep standard output quiet.
void cout_logger (const std::string& message);

// Custom layer kinds are not supported: a non-empty map throws.
using layer_creators = std::map<std::string, std::function<void()>>;

model read_model_from_string (const std::string& text,
                              bool verify = true,
                              const std::function<void (const std::string&)>& logger = cout_logger,
                              float verify_epsilon = 0.0001f,
                              const layer_creators& custom_layer_creators = {});

// The same for text from outside: a model whose evaluation needs more than max_working_floats
// floats of working memory (its declared shapes, whatever the size of the text) is refused with
// std::runtime_error before any of that memory is reserved.
model read_model_with_memory_limit (const std::string& text,
                                    std::size_t max_working_floats,
                                    bool verify = true,
                                    const std::function<void (const std::string&)>& logger = cout_logger,
                                    float verify_epsilon = 0.0001f);

model load_model (const std::string& file_path,
                  bool verify = true,
                  const std::function<void (const std::string&)>& logger = cout_logger,
                  float verify_epsilon = 0.0001f,
                  const layer_creators& custom_layer_creators = {});
} // namespace fdeep
