// Test-only CLIPBOARD owner: serves exactly the targets named on its command
// line, in that order, each from a file; data above a threshold goes out as an
// INCR transfer. Prints "ready" once it owns the selection, and exits when it
// loses it (or is killed).
//
//   x11_clipboard_owner [--incr-above BYTES] [--chunk BYTES] [--silent] [--endless]
//                       [--chunk-delay-ms MS] [--list-times N] TARGET=FILE...
//
// --silent owns the selection but never answers, like a hung application.
// --endless never ends an INCR transfer: the data is sent over and over.
// --chunk-delay-ms waits that long before each INCR chunk, like a trickling owner.
// --list-times names every target N times in its TARGETS reply.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

namespace {

// One servable target with its whole file in memory. Running transfers point into data, so the
// list of offers must not change once requests are being answered.
struct Offer {
    Atom target;
    std::vector<unsigned char> data;
};

// State of one INCR transfer between two PropertyNotify events. The bytes below sent have been
// written to the property; data is borrowed from an Offer and not owned here.
struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    const std::vector<unsigned char>* data;
    std::size_t sent;
    bool finished;  // the empty closing chunk has been written
};

// Xlib's default handler ends the process on a protocol error. A requestor may destroy its window
// in the middle of a transfer, and the BadWindow that follows must not take the owner down.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// An unreadable file ends the process with code 2, before the selection is owned. An empty file is
// fine and gives an empty vector, later served as a zero-length property.
std::vector<unsigned char> ReadWholeFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "x11_clipboard_owner: cannot read %s\n", path);
        std::exit(2);
    }
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>());
}

// Answers one request by echoing its fields back. Call it only after the property has been
// written, because the requestor reads the property as soon as this event arrives. A property of
// None means the request was refused.
void Notify(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    // With an empty event mask the server delivers the event to the client that created the
    // requestor window, whatever events that client has selected.
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::size_t incrAbove = 256 * 1024;
    std::size_t chunk = 64 * 1024;
    bool silent = false;
    bool endless = false;
    long chunkDelayMs = 0;
    std::size_t listTimes = 1;
    // Target name and path, in command-line order. The split is at the last "=", so
    // "text/plain;charset=utf-8=/tmp/a" gives the target "text/plain;charset=utf-8" and the path
    // "/tmp/a".
    std::vector<std::pair<std::string, std::string>> offers;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option that needs a value but comes last fails the i + 1 test, holds no "=", and so
        // ends in the unexpected-argument branch.
        if (argument == "--incr-above" && i + 1 < argc) {
            incrAbove = std::strtoull(argv[++i], nullptr, 10);
        } else if (argument == "--chunk" && i + 1 < argc) {
            // At least 1, because a chunk of zero bytes is what marks the end of an INCR transfer.
            chunk = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else if (argument == "--silent") {
            silent = true;
        } else if (argument == "--endless") {
            endless = true;
        } else if (argument == "--chunk-delay-ms" && i + 1 < argc) {
            chunkDelayMs = std::strtol(argv[++i], nullptr, 10);
        } else if (argument == "--list-times" && i + 1 < argc) {
            listTimes = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else if (argument.find('=') != std::string::npos) {
            // Target names may hold "=" (text/plain;charset=utf-8), paths do not.
            offers.emplace_back(argument.substr(0, argument.rfind('=')),
                                argument.substr(argument.rfind('=') + 1));
        } else {
            std::fprintf(stderr, "x11_clipboard_owner: unexpected argument %s\n", argv[i]);
            return 1;
        }
    }

    // A loaded test machine can make a connection attempt fail now and then.
    Display* display = nullptr;
    // Up to 50 attempts with a pause of 100 ms after each failure, so about five seconds of
    // waiting before giving up.
    for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) usleep(100 * 1000);
    }
    if (display == nullptr) {
        std::fprintf(stderr, "x11_clipboard_owner: no display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targetsAtom = XInternAtom(display, "TARGETS", False);
    const Atom timestampAtom = XInternAtom(display, "TIMESTAMP", False);
    const Atom incrAtom = XInternAtom(display, "INCR", False);

    std::vector<Offer> served;
    for (const auto& [target, path] : offers) {
        served.push_back(
            {XInternAtom(display, target.c_str(), False), ReadWholeFile(path.c_str())});
    }

    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Must come before the property change below, or the server would not report that change and
    // the loop after it would wait forever.
    XSelectInput(display, window, PropertyChangeMask);
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("owner"), 5);
    XEvent event;
    // The event for our own property change carries a server timestamp. ICCCM asks for such a time
    // when taking a selection, rather than CurrentTime.
    do {
        XNextEvent(display, &event);
    } while (event.type != PropertyNotify);
    const Time ownedSince = event.xproperty.time;
    XSetSelectionOwner(display, clipboard, window, ownedSince);
    // XSetSelectionOwner reports no result, so the server is asked who owns the selection now.
    if (XGetSelectionOwner(display, clipboard) != window) {
        std::fprintf(stderr, "x11_clipboard_owner: could not own CLIPBOARD\n");
        return 1;
    }
    std::printf("ready\n");
    // Stdout is usually fully buffered when it is a pipe, so without the flush a waiting test
    // would not see the line.
    std::fflush(stdout);

    std::list<Transfer> transfers;
    for (;;) {
        XNextEvent(display, &event);
        // Another client took the selection. Transfers still running are dropped.
        if (event.type == SelectionClear) break;
        // With --silent the request is taken off the queue and dropped, so the requestor gets
        // neither data nor a refusal.
        if (event.type == SelectionRequest && !silent) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            // Obsolete requestors leave the property None and mean the target.
            const Atom property = request.property == None ? request.target : request.property;
            if (request.target == targetsAtom) {
                // With offers A and B and --list-times 2 the reply is TARGETS, TIMESTAMP, A, B, A,
                // B.
                std::vector<Atom> atoms = {targetsAtom, timestampAtom};
                for (std::size_t time = 0; time < listTimes; ++time) {
                    for (const Offer& offer : served) atoms.push_back(offer.target);
                }
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(atoms.data()),
                                static_cast<int>(atoms.size()));
                Notify(display, request, property);
            } else if (request.target == timestampAtom) {
                // Xlib reads format 32 data as an array of long, even where long has 64 bits, so
                // the value must be a long and not a 32-bit integer.
                const long stamp = static_cast<long>(ownedSince);
                XChangeProperty(display, request.requestor, property, XA_INTEGER, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(&stamp), 1);
                Notify(display, request, property);
            } else {
                // If a target was given twice, the first one on the command line is served.
                const auto offer = std::find_if(served.begin(), served.end(), [&](const Offer& o) {
                    return o.target == request.target;
                });
                // A target that was not offered is refused, so the requestor need not wait for a
                // timeout.
                if (offer == served.end()) {
                    Notify(display, request, None);
                } else if (offer->data.size() > incrAbove) {
                    // Selected before the INCR property is written, so that its deletion, which
                    // asks for the first chunk, cannot be missed.
                    XSelectInput(display, request.requestor, PropertyChangeMask);
                    const long size = static_cast<long>(offer->data.size());
                    XChangeProperty(display, request.requestor, property, incrAtom, 32,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                                    1);
                    // Queued with nothing sent. The property holds only the total size for now,
                    // and data follows when the requestor deletes it.
                    transfers.push_back(
                        {request.requestor, property, request.target, &offer->data, 0, false});
                    Notify(display, request, property);
                } else {
                    XChangeProperty(display, request.requestor, property, request.target, 8,
                                    PropModeReplace, offer->data.data(),
                                    static_cast<int>(offer->data.size()));
                    Notify(display, request, property);
                }
            }
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            // The requestor took the last piece: send the next, or the empty end.
            for (auto it = transfers.begin(); it != transfers.end(); ++it) {
                // Window and property together identify a transfer, since one requestor may run
                // several at once on different properties.
                if (it->requestor != event.xproperty.window || it->property != event.xproperty.atom)
                    continue;
                // This deletion acknowledges the empty closing chunk, so the transfer is over. The
                // break keeps the erased iterator from being used again.
                if (it->finished) {
                    transfers.erase(it);
                    break;
                }
                // Back to the start once all is sent, so count never reaches 0 and the closing
                // chunk is never written.
                if (endless && it->sent == it->data->size()) it->sent = 0;
                // This sleeps in the event loop, so other requests and transfers wait as well.
                if (chunkDelayMs > 0) usleep(static_cast<useconds_t>(chunkDelayMs) * 1000);
                // 300000 bytes in the default chunks of 65536 go out as four full chunks, then
                // 37856 bytes, then 0, which ends the transfer.
                const std::size_t count = std::min(chunk, it->data->size() - it->sent);
                XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                                it->data->data() + it->sent, static_cast<int>(count));
                it->sent += count;
                if (count == 0) it->finished = true;
                break;
            }
        }
        // XNextEvent flushes only when it has to wait, so replies are pushed out here even if more
        // events are already queued.
        XFlush(display);
    }
    XCloseDisplay(display);
    return 0;
}
