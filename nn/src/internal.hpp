// Internal pieces of the model library (namespace quenvald::nn): text reading, the
// execution plan and the kernels. The public API is fdeep.hpp.
#pragma once

#include "fdeep/fdeep.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenvald::nn
{
using fdeep::float_vec;
using fdeep::tensor;
using fdeep::tensor_shape;

// Throws std::runtime_error with the message after "fdeep: ".
[[noreturn]] void fail (const std::string& message);

//==============================================================================
// Text reading

// One weight array of "trainable_params", decoded (float32 values).
struct weight_array
{
    std::unique_ptr<float[]> data;
    std::size_t count = 0;
    std::size_t size() const noexcept { return count; }
    const float* begin() const noexcept { return data.get(); }
    const float* end() const noexcept { return data.get() + count; }
    float operator[] (std::size_t i) const noexcept { return data[i]; }
    float front() const noexcept { return data[0]; }
    float_vec to_vec() const { return float_vec (begin(), end()); }
};
using weight_arrays = std::map<std::string, weight_array>;   // array name -> values
using layer_weights = std::map<std::string, weight_arrays>;  // layer name -> arrays

// Growable buffer of decoded bytes, float-aligned, that does not clear what it adds.
struct byte_buffer
{
    std::unique_ptr<float[]> storage;
    std::size_t size = 0, capacity = 0; // in bytes
    std::uint8_t* bytes() noexcept { return reinterpret_cast<std::uint8_t*> (storage.get()); }
    void reserve_more (std::size_t extra);
    // Hands the bytes over as float32 values (throws if not a whole number of them).
    weight_array take_floats (const std::string& what);
};

// Decodes base64 (standard alphabet, "=" padding optional) and appends the bytes.
// Throws on a character outside the alphabet or bad padding.
void decode_base64 (const char* begin, const char* end, byte_buffer& out);
void decode_base64 (const std::string& s, byte_buffer& out);

// Growable character buffer that does not clear what it adds.
struct char_buffer
{
    std::unique_ptr<char[]> data;
    std::size_t size = 0, capacity = 0;
    void reserve_more (std::size_t extra);
};

// Appends the content of the JSON string that starts at p (just after its opening
// quote) to out with the escapes undone; only ASCII may result. Returns the position
// after the closing quote.
const char* unescape_json_string (const char* p, const char* end, char_buffer& out);

// The top-level members of a model text. Spans point into the text.
struct text_span
{
    const char* begin = nullptr;
    const char* end = nullptr;
    bool present() const noexcept { return begin != nullptr; }
};

struct model_text
{
    text_span architecture, image_data_format, input_shapes, output_shapes, hash, tests;
    std::vector<text_span> others; // members that are carried but not consulted
    bool has_trainable_params = false;
    layer_weights weights;
};

// Splits the text into its members; decodes "trainable_params" on the way.
model_text scan_model_text (const std::string& text);

//==============================================================================
// Kernels

enum class activation_kind
{
    linear, relu, tanh, sigmoid, hard_sigmoid, softmax, elu, selu, softplus, softsign, swish, exponential, leaky_relu, gelu
};

struct activation
{
    activation_kind kind = activation_kind::linear;
    float alpha = 0.0f; // leaky_relu slope
};

activation parse_activation (const std::string& name);

// In place over n values; `channels` is the length of the last axis (softmax).
void apply_activation (const activation& a, float* data, std::size_t n, std::size_t channels) noexcept;

// y[r][c] = act(y[r][c] + bias[c]) · scale[c] + shift[c] in place; bias may be null, and
// scale/shift are null when no normalisation is folded in.
void bias_activation (float* y, std::size_t rows, std::size_t channels, const float* bias, const activation& a,
                      const float* scale = nullptr, const float* shift = nullptr) noexcept;

// Y[m][n] += sum_k X[m][k] * W[k][n]  for m < M, n < N; strides in floats.
void gemm_acc (const float* x, std::size_t ldx, std::size_t M, std::size_t K,
               const float* w, std::size_t ldw, std::size_t N,
               float* y, std::size_t ldy) noexcept;

// A [K][N] matrix repacked in column panels of 64 (the last padded to a multiple of 8)
// so that a matrix-vector product streams through memory once, front to back.
struct packed_matrix
{
    struct panel
    {
        std::size_t offset, column, valid, width;
    };
    std::size_t K = 0, N = 0;
    std::vector<panel> panels;
    std::size_t floats = 0;    // packed values, panels one after another
    float* values = nullptr;   // in `own`, or in the model's weight store once gathered there
    std::unique_ptr<float[]> own;
};
void pack_matrix (const float* w, std::size_t K, std::size_t ldw, std::size_t N, packed_matrix& out);

// One piece of memory holding every packed matrix of a model. A matrix-vector product reads
// each weight once, so a model evaluated at every hop streams all its packed weights from
// memory each time; in one piece of a megabyte or more the store is placed on 2 MB boundaries
// and offered to the kernel for huge pages (Linux), so the stream is not broken into 4 KB pages,
// each with its own address translation and a stop of the hardware's prefetch.
struct weight_store
{
    explicit weight_store (std::size_t floats);
    ~weight_store();
    weight_store (const weight_store&) = delete;
    weight_store& operator= (const weight_store&) = delete;
    float* data = nullptr;
    std::size_t bytes = 0;
    bool mapped = false;
};

// y[n] += sum_k x[k] * W[k][n]
void gemv_acc (const float* x, const packed_matrix& m, float* y) noexcept;

// y[p][c] = x[p][c] * scale[c] + shift[c]
void channel_affine (const float* x, float* y, std::size_t positions, std::size_t channels, const float* scale,
                     const float* shift) noexcept;

// Whether the vector kernels (AVX2/FMA) are in use; tests can switch them off.
bool simd_available() noexcept;
void set_simd_enabled (bool enabled) noexcept;

//==============================================================================
// Execution plan

// Shape of a tensor inside the graph, without the batch axis (rank 1..5).
using dims = std::vector<std::size_t>;
std::size_t volume (const dims& d);
std::string dims_to_string (const dims& d);

// One step of the plan. Offsets are in floats into the workspace.
struct op
{
    virtual ~op() = default;
    virtual void run (float* ws) const noexcept = 0;
    // The packed matrices this step reads (gathered into the model's weight store).
    virtual void packed_matrices (std::vector<packed_matrix*>&) {}
    // The members holding the workspace offsets this step reads or writes (the plan moves
    // buffers whose uses do not overlap onto the same memory).
    virtual void workspace_offsets (std::vector<std::size_t*>& out) = 0;
};

// A layer that maps one tensor to one tensor; can be wrapped by TimeDistributed.
struct unary_op : op
{
    std::size_t in = 0, out = 0, scratch = 0;
    bool has_scratch = false;
    void run (float* ws) const noexcept override { apply (ws + in, ws + out, ws + scratch); }
    void workspace_offsets (std::vector<std::size_t*>& offsets) override
    {
        offsets.push_back (&in);
        offsets.push_back (&out);
        if (has_scratch) offsets.push_back (&scratch);
    }
    virtual void apply (const float* x, float* y, float* scratch) const noexcept = 0;
};

struct graph
{
    std::string name, hash;
    std::vector<tensor_shape> input_shapes, output_shapes;
    std::vector<std::size_t> input_offsets, input_sizes;
    std::vector<std::size_t> output_offsets, output_sizes;
    std::unique_ptr<weight_store> weights; // every step's packed matrices
    std::vector<std::unique_ptr<op>> ops;
    std::size_t workspace_floats = 0;

    void run (float* ws, const float* const* inputs, float* const* outputs) const noexcept;
};

// Builds the plan from the parsed architecture and the weights.
std::unique_ptr<graph> build_graph (const model_text& text);

// Moves the packed matrices of every step into one weight store owned by the graph (the values
// are copied unchanged).
void gather_packed_weights (graph& g);

tensor_shape make_tensor_shape (const std::vector<std::size_t>& d);

// Working memory of one evaluation, 64-byte aligned and zeroed.
struct workspace_impl
{
    explicit workspace_impl (std::size_t floats);
    std::unique_ptr<float[]> storage;
    float* base = nullptr;
    std::size_t size = 0;
};
} // namespace quenvald::nn
