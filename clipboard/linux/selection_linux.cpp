#include "selection_linux.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "helper_contract.h"
#include "transfer_limit_linux.h"

namespace nubrel {

namespace {

// How long the owner may leave a request, or an INCR transfer between two
// chunks, without an answer. Owners that convert on request (encoding a big
// image as PNG, say) can take a few seconds.
constexpr int kOwnerTimeoutMs = 10000;
// How long one target's whole transfer may take, and all reads of a run
// together: an owner that trickles its data cannot hold the command longer.
constexpr auto kReadTimeout = std::chrono::seconds(20);
constexpr auto kRunTimeout = std::chrono::seconds(40);

// 32-bit units per XGetWindowProperty call: 4 MiB of data at a time.
constexpr long kPropertyChunkUnits = 1L << 20;

int IgnoreProtocolError(Display*, XErrorEvent*) { return 0; }

// A lost connection can only happen while the clipboard is being read (the
// display is closed before any file is written), so it means no image.
int ConnectionLost(Display*) {
    const char* message = messages::kNoImage;
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, std::strlen(message));
    _exit(ToInt(ExitCode::kNoImage));
}

bool IsProtocolTarget(const std::string& name) {
    for (const char* own : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE",
                            "INSERT_SELECTION", "INSERT_PROPERTY", "INCR"}) {
        if (name == own) return true;
    }
    return false;
}

struct EventFilter {
    Window window;
    int type;
    Atom property;
};

Bool MatchesFilter(Display*, XEvent* event, XPointer argument) {
    const auto* filter = reinterpret_cast<const EventFilter*>(argument);
    if (event->type != filter->type) return False;
    if (event->type == SelectionNotify) return event->xselection.requestor == filter->window;
    return event->xproperty.window == filter->window && event->xproperty.atom == filter->property &&
           event->xproperty.state == PropertyNewValue;
}

}  // namespace

std::unique_ptr<X11Selection> X11Selection::Connect() {
    // Xlib prints the server's refusal ("No protocol specified", ...) on standard
    // error before it fails; xcb fails silently, so it tries first and keeps the
    // command's output to its one line.
    xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(probe) == 0;
    xcb_disconnect(probe);
    if (!reachable) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    return std::unique_ptr<X11Selection>(new X11Selection(display));
}

X11Selection::X11Selection(Display* display)
    : display_(display),
      runDeadline_(Clock::now() + kRunTimeout),
      readDeadline_(std::min(Clock::now() + kReadTimeout, runDeadline_)) {
    XSetErrorHandler(IgnoreProtocolError);
    XSetIOErrorHandler(ConnectionLost);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    transferProperty_ = XInternAtom(display_, "NUBREL_CLIPBOARD_TRANSFER", False);
    incr_ = XInternAtom(display_, "INCR", False);

    // Requests carry a real server time, as owners may refuse CurrentTime: an
    // empty append to our own property brings a PropertyNotify with the time.
    XChangeProperty(display_, window_, transferProperty_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    if (WaitForEvent(PropertyNotify, &event)) time_ = event.xproperty.time;
    XDeleteProperty(display_, window_, transferProperty_);
    DiscardPropertyEvents();
}

X11Selection::~X11Selection() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

bool X11Selection::HasOwner() { return XGetSelectionOwner(display_, clipboard_) != None; }

bool X11Selection::WaitForEvent(int type, XEvent* event) {
    EventFilter filter{window_, type, transferProperty_};
    const auto deadline =
        std::min(Clock::now() + std::chrono::milliseconds(kOwnerTimeoutMs), readDeadline_);
    for (;;) {
        // Also flushes our pending requests when nothing matches yet.
        if (XCheckIfEvent(display_, event, MatchesFilter, reinterpret_cast<XPointer>(&filter)))
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        const int ready = poll(&connection, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) XEventsQueued(display_, QueuedAfterReading);
    }
}

void X11Selection::DiscardPropertyEvents() {
    XEvent event;
    while (XCheckTypedWindowEvent(display_, window_, PropertyNotify, &event)) {
    }
}

bool X11Selection::ReadProperty(Atom property, Atom* type, int* format, Bytes* data,
                                std::uint64_t limit) {
    data->clear();
    long offset = 0;  // in 32-bit units, whatever the format
    for (;;) {
        unsigned long items = 0;
        unsigned long bytesAfter = 0;
        unsigned char* chunk = nullptr;
        // With delete set the server removes the property once the last piece is
        // read, which is also the owner's signal during an INCR transfer.
        if (XGetWindowProperty(display_, window_, property, offset, kPropertyChunkUnits, True,
                               AnyPropertyType, type, format, &items, &bytesAfter,
                               &chunk) != Success) {
            return false;
        }
        if (*type == None) {  // no such property
            if (chunk != nullptr) XFree(chunk);
            return false;
        }
        const std::uint64_t unitBytes = *format == 16 ? 2 : *format == 32 ? 4 : 1;
        bool kept = items * unitBytes <= limit - std::min<std::uint64_t>(limit, data->size());
        if (kept && *format == 8) {
            kept = AppendWithinLimit(data, chunk, items, limit);
        } else if (kept && *format == 16) {
            const auto* values = reinterpret_cast<const short*>(chunk);  // Xlib widens to short
            for (unsigned long i = 0; kept && i < items; ++i) {
                const auto value = static_cast<std::uint16_t>(values[i]);
                kept = AppendWithinLimit(data, reinterpret_cast<const unsigned char*>(&value), 2,
                                         limit);
            }
        } else if (kept && *format == 32) {
            const auto* values = reinterpret_cast<const long*>(chunk);  // Xlib widens to long
            for (unsigned long i = 0; kept && i < items; ++i) {
                const auto value = static_cast<std::uint32_t>(values[i]);
                kept = AppendWithinLimit(data, reinterpret_cast<const unsigned char*>(&value), 4,
                                         limit);
            }
        }
        if (!kept) {
            if (chunk != nullptr) XFree(chunk);
            return false;
        }
        if (chunk != nullptr) XFree(chunk);
        if (bytesAfter == 0) return true;
        offset += kPropertyChunkUnits;
    }
}

Bytes X11Selection::ReadIncrementally(Atom property, std::uint64_t limit) {
    // Reading the INCR property deleted it, which asked the owner for the first
    // chunk; each chunk read and deleted asks for the next; an empty one ends it.
    Bytes result;
    Bytes chunk;
    for (;;) {
        XEvent event;
        if (!WaitForEvent(PropertyNotify, &event)) {
            ownerSilent_ = true;
            return {};
        }
        Atom type;
        int format;
        if (!ReadProperty(property, &type, &format, &chunk, limit)) return {};
        if (chunk.empty()) {
            result.shrink_to_fit();  // room up to the limit may have been taken
            return result;
        }
        // An owner that never ends its chunks is cut off at the transfer limit.
        if (!AppendWithinLimit(&result, chunk.data(), chunk.size(), limit)) {
            ownerSilent_ = true;
            return {};
        }
    }
}

Bytes X11Selection::Read(const std::string& target) {
    if (ownerSilent_ || target.empty()) return {};
    readDeadline_ = std::min(Clock::now() + kReadTimeout, runDeadline_);
    const std::uint64_t limit = kMaxTransferBytes - std::min(transferred_, kMaxTransferBytes);
    Bytes data = ReadWithin(target, limit);
    // What was read counts against the run's limit even when it is released;
    // a read cut off at the limit leaves nothing for later ones.
    transferred_ += data.empty() && ownerSilent_ ? limit : data.size();
    return data;
}

Bytes X11Selection::ReadWithin(const std::string& target, std::uint64_t limit) {
    const Atom targetAtom = XInternAtom(display_, target.c_str(), False);
    XDeleteProperty(display_, window_, transferProperty_);
    DiscardPropertyEvents();
    XConvertSelection(display_, clipboard_, targetAtom, transferProperty_, window_, time_);
    XEvent event;
    if (!WaitForEvent(SelectionNotify, &event)) {
        ownerSilent_ = true;
        return {};
    }
    if (event.xselection.property == None) return {};  // the owner refused this target
    // The owner's PropertyNotify for this reply came before SelectionNotify; it
    // must not be mistaken for the first INCR chunk.
    DiscardPropertyEvents();
    Atom type;
    int format;
    Bytes data;
    if (!ReadProperty(transferProperty_, &type, &format, &data, limit)) return {};
    if (type == incr_) return ReadIncrementally(transferProperty_, limit);
    data.shrink_to_fit();
    return data;
}

std::vector<std::string> X11Selection::Targets() {
    const Bytes data = Read("TARGETS");
    std::vector<Atom> atoms;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        std::uint32_t value;
        std::memcpy(&value, data.data() + i, 4);
        if (value != None) atoms.push_back(value);
    }
    // An owner may list a target many times; each is read once.
    std::unordered_set<Atom> seen;
    atoms.erase(std::remove_if(atoms.begin(), atoms.end(),
                               [&seen](Atom atom) { return !seen.insert(atom).second; }),
                atoms.end());
    std::vector<std::string> names;
    if (atoms.empty()) return names;
    std::vector<char*> atomNames(atoms.size(), nullptr);
    // Unknown atoms leave their name null (the error is ignored above).
    XGetAtomNames(display_, atoms.data(), static_cast<int>(atoms.size()), atomNames.data());
    for (char* name : atomNames) {
        if (name == nullptr) continue;
        std::string text = name;
        XFree(name);
        if (!IsProtocolTarget(text)) names.push_back(text);
    }
    return names;
}

}  // namespace nubrel
