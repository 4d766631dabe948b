// Reads the X11 CLIPBOARD selection as a requestor: the owner's TARGETS and the
// bytes of any one target, with INCR transfers for large data. Every wait for
// the owner is bounded, so a dead owner cannot hang the command.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "paste_platform.h"

namespace nubrel {

class X11Selection {
  public:
    // Null when no X display can be reached (also when the server refuses us).
    static std::unique_ptr<X11Selection> Connect();
    ~X11Selection();
    X11Selection(const X11Selection&) = delete;
    X11Selection& operator=(const X11Selection&) = delete;

    bool HasOwner();
    // Target names in the owner's order, each once, without the protocol's own
    // targets (TARGETS, TIMESTAMP, MULTIPLE, ...). Empty when the owner does
    // not answer.
    std::vector<std::string> Targets();
    // The owner's data for one target; empty when it refuses, stops answering,
    // takes longer than a read may, or sends more than is left of the
    // transfer limit, which holds for all reads of the run together.
    Bytes Read(const std::string& target);

  private:
    using Clock = std::chrono::steady_clock;
    explicit X11Selection(Display* display);
    bool WaitForEvent(int type, XEvent* event);
    bool ReadProperty(Atom property, Atom* type, int* format, Bytes* data, std::uint64_t limit);
    Bytes ReadWithin(const std::string& target, std::uint64_t limit);
    Bytes ReadIncrementally(Atom property, std::uint64_t limit);
    void DiscardPropertyEvents();

    Display* display_;
    Window window_;
    Atom clipboard_;
    Atom transferProperty_;
    Atom incr_;
    Time time_ = CurrentTime;
    // Set once the owner has let a wait run out: later requests would only wait again.
    bool ownerSilent_ = false;
    // Every wait ends by the deadline of the read in progress, and every read
    // by the deadline of the run.
    Clock::time_point runDeadline_;
    Clock::time_point readDeadline_;
    std::uint64_t transferred_ = 0;  // bytes read so far in this run
};

}  // namespace nubrel
