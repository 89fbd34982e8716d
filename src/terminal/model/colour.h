#pragma once

#include <cstdint>

namespace terminal::model {

// An RGBA colour of the terminal model. The model stays free of the GUI
// toolkit; the accessors mirror wxColour so a window converts it in one line
// (wxColour(c.Red(), c.Green(), c.Blue(), c.Alpha())). A default-constructed
// colour is "not set" (IsOk() is false).
class Colour {
public:
    constexpr Colour() = default;
    constexpr Colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255)
        : red_(red), green_(green), blue_(blue), alpha_(alpha), ok_(true) {}

    constexpr bool IsOk() const { return ok_; }
    constexpr std::uint8_t Red() const { return red_; }
    constexpr std::uint8_t Green() const { return green_; }
    constexpr std::uint8_t Blue() const { return blue_; }
    constexpr std::uint8_t Alpha() const { return alpha_; }

    constexpr bool operator==(const Colour&) const = default;

private:
    std::uint8_t red_ = 0;
    std::uint8_t green_ = 0;
    std::uint8_t blue_ = 0;
    std::uint8_t alpha_ = 0;
    bool ok_ = false;
};

}  // namespace terminal::model
