#pragma once

#include <string>

namespace agents::domain {

// Options of an agent that runs a model served locally. The first six field
// names are also the option keys the local model server receives.
struct LocalInference {
    int num_ctx = 8192;        // 2048 .. 262144
    double temperature = 0.7;  // finite, 0 .. 2
    double top_p = 0.9;        // finite, (0, 1]
    int top_k = 40;            // 1 .. 1000
    int num_predict = 2048;    // 1 .. num_ctx
    int seed = 0;              // >= 0
    bool think = true;

    bool Valid() const;

    // One-line text form: "v1 <num_ctx> <temperature> <top_p> <top_k>
    // <num_predict> <seed> <think>", doubles with 17 significant digits.
    std::string Encode() const;

    // Parses the text form; anything but a complete, valid version-1 line
    // gives the defaults.
    static LocalInference Decode(const std::string& text);

    bool operator==(const LocalInference&) const = default;
};

}  // namespace agents::domain
