#pragma once

#include <cstddef>
#include <memory>

class wxWebView;

namespace platform {

// Keys typed into a web view before its page can take them (the page is
// still loading, or its script has not set up its input yet) would reach a
// page with nothing to receive them and be lost, while the keys after them
// arrive. From its creation a HeldKeys keeps every key press and release the
// page area gets, in order, until Release hands them to the page as if typed
// then, or Discard drops them all. Either ends the holding. GUI thread only.
class HeldKeys {
public:
    // At most this many key events wait; later ones are dropped (a page that
    // takes this long to start has failed).
    static constexpr std::size_t kMaxHeld = 4096;

    explicit HeldKeys(wxWebView* view);
    ~HeldKeys();
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;

    bool Holding() const;
    std::size_t Count() const;
    // Of those, the key presses but a modifier's own (Shift, Ctrl...): the
    // page says it is done with each of these, not with those.
    std::size_t Presses() const;
    // Whether a key was dropped for want of room.
    bool Overflowed() const;
    void Release();
    void Discard();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
