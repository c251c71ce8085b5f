#pragma once

#include <memory>
#include <string>

namespace fdeep { class model; }

namespace tarnavel
{
// One built network of the speech chain (denoise or equaliser). Built once off the audio thread
// and shared, read-only, by the holders of every engine; each holder evaluates it with its own
// working memory.
struct SpeechNetwork
{
    enum class Kind { denoise, equaliser };

    SpeechNetwork (fdeep::model&& m, Kind k);
    ~SpeechNetwork();

    std::unique_ptr<fdeep::model> model;
    Kind kind;
    int gru1Size = 0; // sizes of the recurrent states the network takes and returns
    int gru2Size = 0;
    std::string name; // the model's own name ("functional_1", "model_2", ...)
};

// Builds a network from a model text (silently: nothing is written to standard output) and
// checks its inputs and outputs against the architecture of `kind`:
//   denoise:   inputs [3,128] bands, [1] level, GRU1 state, GRU2s state;
//              outputs [128] attenuations, GRU1 state, GRU2s state, [128] speech presence
//   equaliser: inputs [128] bands, GRU1 state, GRU2s state;
//              outputs [128] attenuations, GRU1 state, GRU2s state
// with state sizes of at most 128 and 256 (denoise) or 128 and 192 (equaliser), each output
// state the size of its input. Throws std::exception on any failure. Never on the audio thread.
std::shared_ptr<const SpeechNetwork> buildSpeechNetwork (const std::string& text, SpeechNetwork::Kind kind);
} // namespace tarnavel
