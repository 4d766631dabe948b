// Serves the X11 CLIPBOARD selection as its owner: TARGETS, TIMESTAMP and the
// offered targets' bytes, large ones through INCR transfers, until another
// client takes the selection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "paste_platform.h"

namespace nubrel {

struct SelectionOffer {
    std::string target;
    Bytes data;
};

class X11SelectionOwner {
  public:
    // Connects and takes CLIPBOARD; null when no display can be reached or the
    // server did not make us the owner.
    static std::unique_ptr<X11SelectionOwner> TakeClipboard(std::vector<SelectionOffer> offers);
    ~X11SelectionOwner();
    X11SelectionOwner(const X11SelectionOwner&) = delete;
    X11SelectionOwner& operator=(const X11SelectionOwner&) = delete;

    // Answers requests until another client owns CLIPBOARD (or the display
    // goes away).
    void ServeUntilCleared();

  private:
    struct State;
    explicit X11SelectionOwner(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace nubrel
