#pragma once

#include <fdeep/fdeep.hpp>

#include <memory>
#include <utility>

namespace quenvald
{
// What a network holder hands to its audio thread: a built network, shared by every holder that
// loaded the same text (SharedNetworks), with working memory of this holder's own, so that
// several holders (instances, channels, bands) evaluate the one network at the same time.
// `Network` is fdeep::model itself or a product's record that keeps one in `model`.
//
// Made off the audio thread (the workspace allocates); predict() is for the audio thread (no
// allocation, no lock).
template <typename Network>
struct NetworkWithWorkspace
{
    explicit NetworkWithWorkspace (std::shared_ptr<Network> n)
        : network (std::move (n)), ws (modelOf (*network).make_workspace())
    {
    }

    void predict (const float* const* inputs, float* const* outputs) noexcept
    {
        modelOf (*network).predict_into (ws, inputs, outputs);
    }

    std::shared_ptr<Network> network;
    fdeep::workspace ws;

private:
    static const fdeep::model& modelOf (const fdeep::model& m) noexcept { return m; }

    template <typename Record>
    static const fdeep::model& modelOf (const Record& r) noexcept
    {
        return *r.model;
    }
};
} // namespace quenvald
