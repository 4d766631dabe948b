/*
 * Builds a connection, a window, the atoms and the offers into one State, then answers other
 * clients from a single event loop. The loop hands each SelectionRequest to Answer, which writes
 * the reply into a property on the requestor's window and then notifies it. Data too big for one
 * property leaves a Transfer behind, and Continue advances it whenever the requestor deletes that
 * property, so several transfers can be interleaved. The offers must stay unchanged while serving,
 * since transfers point into them.
 */
#include "selection_owner_linux.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <list>

namespace nubrel {

namespace {

// A requestor may destroy its window before its reply is written. Xlib's default handler would end
// the process on the resulting error, so such errors are dropped and serving goes on.
int IgnoreProtocolError(Display*, XErrorEvent*) { return 0; }

// Without a display there is nothing left to serve.
int DisplayLost(Display*) { _exit(0); }

// One INCR transfer in progress: the requestor deletes the property to ask
// for the next chunk; an empty chunk ends it.
struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    // Points into State::offers and is not owned, so the offers must outlive the transfer and must
    // not be reallocated.
    const Bytes* data;
    std::size_t sent;
    // Set once the empty chunk is written; the entry stays until the requestor deletes that chunk
    // too.
    bool finished;
};

}  // namespace

struct X11SelectionOwner::State {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = None;
    Atom targets = None;
    Atom timestamp = None;
    Atom incr = None;
    Time ownedSince = CurrentTime;
    std::size_t chunk = 0;  // the largest property written in one request
    std::vector<std::pair<Atom, Bytes>> offers;
    std::list<Transfer> transfers;

    // Also runs when TakeClipboard gives up halfway, so the display and the window may still be
    // unset. The window goes first because destroying it needs the open connection.
    ~State() {
        if (display == nullptr) return;
        if (window != 0) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    // Echoes the request's selection, target and time so that the requestor can match the reply. A
    // property of None means refusal; any other value says the data is already there, so the
    // property must be written before this is called.
    void Notify(const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = property;
        reply.xselection.time = request.time;
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    }

    void Answer(const XSelectionRequestEvent& request) {
        // Obsolete requestors leave the property None and mean the target.
        const Atom property = request.property == None ? request.target : request.property;
        if (request.selection != clipboard) return Notify(request, None);
        if (request.target == targets) {
            std::vector<Atom> atoms = {targets, timestamp};
            for (const auto& offer : offers) atoms.push_back(offer.first);
            // Format 32 makes Xlib read an array of long-sized items, which Atom matches, even
            // where long has 64 bits.
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()),
                            static_cast<int>(atoms.size()));
            return Notify(request, property);
        }
        if (request.target == timestamp) {
            // Must be a long for the same reason: a 32-bit variable would be read past its end
            // where long is wider.
            const long stamp = static_cast<long>(ownedSince);
            XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&stamp), 1);
            return Notify(request, property);
        }
        const auto offer = std::find_if(offers.begin(), offers.end(),
                                        [&](const auto& o) { return o.first == request.target; });
        if (offer == offers.end()) return Notify(request, None);
        const Bytes& data = offer->second;
        // Data of exactly chunk bytes, and empty data, still goes out in one piece; one byte more
        // starts an INCR transfer.
        if (data.size() <= chunk) {
            XChangeProperty(display, request.requestor, property, request.target, 8,
                            PropModeReplace, data.data(), static_cast<int>(data.size()));
            return Notify(request, property);
        }
        // Deletions on another client's window are reported only after this selection. It comes
        // before the notification, or the requestor could delete the property unseen and the
        // transfer would never start.
        XSelectInput(display, request.requestor, PropertyChangeMask);
        const long size = static_cast<long>(data.size());
        // The INCR type, not the requested one, tells the requestor that chunks follow; the value
        // is the total size in bytes.
        XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers.push_back({request.requestor, property, request.target, &data, 0, false});
        Notify(request, property);
    }

    void Continue(const XPropertyEvent& event) {
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
            // One window may run several transfers through different properties, so both must
            // match.
            if (it->requestor != event.window || it->property != event.atom) continue;
            if (it->finished) {
                transfers.erase(it);
                return;
            }
            // With a chunk of 261116, an offer of 600000 bytes goes out as 261116, 261116, 77768
            // and then 0 bytes. The zero write sets finished, and the deletion after it removes
            // the entry.
            const std::size_t count = std::min(chunk, it->data->size() - it->sent);
            XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                            it->data->data() + it->sent, static_cast<int>(count));
            it->sent += count;
            it->finished = count == 0;
            return;
        }
    }
};

X11SelectionOwner::X11SelectionOwner(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11SelectionOwner::~X11SelectionOwner() = default;

std::unique_ptr<X11SelectionOwner> X11SelectionOwner::TakeClipboard(
    std::vector<SelectionOffer> offers) {
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(nullptr);
    if (state->display == nullptr) return nullptr;
    Display* display = state->display;
    XSetErrorHandler(IgnoreProtocolError);
    XSetIOErrorHandler(DisplayLost);
    state->clipboard = XInternAtom(display, "CLIPBOARD", False);
    state->targets = XInternAtom(display, "TARGETS", False);
    state->timestamp = XInternAtom(display, "TIMESTAMP", False);
    state->incr = XInternAtom(display, "INCR", False);
    for (SelectionOffer& offer : offers) {
        state->offers.emplace_back(XInternAtom(display, offer.target.c_str(), False),
                                   std::move(offer.data));
    }
    // Room for the request's own header within the server's request limit.
    const long maxRequestBytes = XMaxRequestSize(display) * 4L;
    // XMaxRequestSize counts 4-byte units: 65535 units give 262140 bytes, less 1024 leaves 261116.
    // The clamp keeps the result between 4 KiB and 256 KiB.
    state->chunk = static_cast<std::size_t>(std::clamp(maxRequestBytes - 1024L, 4096L, 1L << 18));

    state->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Ownership needs a real server time: an empty append brings one.
    XSelectInput(display, state->window, PropertyChangeMask);
    XChangeProperty(display, state->window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    // Blocks until the server reports the append above; the wait also flushes the request that
    // causes it.
    do {
        XWindowEvent(display, state->window, PropertyChangeMask, &event);
    } while (event.type != PropertyNotify);
    state->ownedSince = event.xproperty.time;
    XSetSelectionOwner(display, state->clipboard, state->window, state->ownedSince);
    // The server ignores a claim older than the selection's last change and reports no error, so
    // the owner is read back. On failure the State's destructor closes the connection.
    if (XGetSelectionOwner(display, state->clipboard) != state->window) return nullptr;
    return std::unique_ptr<X11SelectionOwner>(new X11SelectionOwner(std::move(state)));
}

void X11SelectionOwner::ServeUntilCleared() {
    State& state = *state_;
    for (;;) {
        XEvent event;
        XNextEvent(state.display, &event);
        if (event.type == SelectionClear && event.xselectionclear.selection == state.clipboard)
            return;
        if (event.type == SelectionRequest) {
            state.Answer(event.xselectionrequest);
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            state.Continue(event.xproperty);
        }
        // XNextEvent does not flush while events are still queued, so replies are pushed out here.
        XFlush(state.display);
    }
}

}  // namespace nubrel
