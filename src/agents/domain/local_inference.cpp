/*
 * Turns the settings of a locally served model into one line of text and back. Decode fills a
 * fresh object, runs Valid on it and falls back to the defaults when anything is off. Encode does
 * not call Valid, so settings outside the ranges can be written but come back as the defaults.
 */
#include "agents/domain/local_inference.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace agents::domain {

bool LocalInference::Valid() const {
    return num_ctx >= 2048 && num_ctx <= 262144 &&
           std::isfinite(temperature) && temperature >= 0.0 && temperature <= 2.0 &&
           std::isfinite(top_p) && top_p > 0.0 && top_p <= 1.0 &&
           top_k >= 1 && top_k <= 1000 &&
           num_predict >= 1 && num_predict <= num_ctx &&
           seed >= 0;
}

std::string LocalInference::Encode() const {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Seventeen significant digits bring a double back exactly, so a decoded copy compares equal
    // to the original.
    out.precision(17);
    out << "v1 " << num_ctx << ' ' << temperature << ' ' << top_p << ' ' << top_k << ' '
        << num_predict << ' ' << seed << ' ' << (think ? 1 : 0);
    return out.str();
}

LocalInference LocalInference::Decode(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::string version;
    LocalInference parsed;
    int think = -1;
    in >> version >> parsed.num_ctx >> parsed.temperature >> parsed.top_p >> parsed.top_k >>
        parsed.num_predict >> parsed.seed >> think;
    if (!in || version != "v1" || (think != 0 && think != 1)) return {};
    parsed.think = think == 1;
    if (!parsed.Valid()) return {};
    in >> std::ws;
    // White space at the end passes; an eighth value does not.
    if (!in.eof()) return {};
    return parsed;
}

}  // namespace agents::domain
