// The other end of a real drop for the drop test: drags files onto a window
// through the X server with the XDND protocol, as a file manager does, with
// Xlib only (no toolkit on this side): enter, position, drop, the data when
// the target asks for it, and the target's finish.
//   quorrin_xdnd_source WINDOW X Y FILE...   (X and Y on the root window)
// Exits 0 once the target has finished and taken the drop, 1 otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

Atom Intern(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

void SendClientMessage(Display* display, Window target, Atom type, const long (&data)[5]) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// A file path as a file: URI, every byte outside the unreserved set escaped.
std::string FileUri(const char* path) {
  std::string uri = "file://";
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(path); *c; ++c) {
    if (std::isalnum(*c) || *c == '/' || *c == '-' || *c == '_' || *c == '.' || *c == '~') {
      uri += static_cast<char>(*c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", *c);
      uri += escaped;
    }
  }
  return uri;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s WINDOW X Y FILE...\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const long x = std::atol(argv[2]), y = std::atol(argv[3]);
  std::string list;
  for (int i = 4; i < argc; ++i) list += FileUri(argv[i]) + "\r\n";

  const Atom aware = Intern(display, "XdndAware"), selection = Intern(display, "XdndSelection");
  const Atom enter = Intern(display, "XdndEnter"), position = Intern(display, "XdndPosition");
  const Atom status = Intern(display, "XdndStatus"), drop = Intern(display, "XdndDrop");
  const Atom finished = Intern(display, "XdndFinished"), copy = Intern(display, "XdndActionCopy");
  const Atom uriList = Intern(display, "text/uri-list");
  const Window source =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, source, CurrentTime);

  // The version the target speaks, from its XdndAware.
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* property = nullptr;
  if (XGetWindowProperty(display, target, aware, 0, 1, False, XA_ATOM, &type, &format, &count,
                         &after, &property) != Success ||
      count == 0) {
    std::fprintf(stderr, "xdnd_source: the window takes no drops\n");
    return 1;
  }
  const long version = std::min<long>(5, static_cast<long>(*reinterpret_cast<Atom*>(property)));
  XFree(property);

  const long sourceId = static_cast<long>(source);
  SendClientMessage(display, target, enter,
                    {sourceId, version << 24, static_cast<long>(uriList), 0, 0});
  SendClientMessage(display, target, position,
                    {sourceId, 0, (x << 16) | y, CurrentTime, static_cast<long>(copy)});

  bool accepted = false, dropped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!XPending(display)) {
      struct timespec pause {
        0, 10'000'000
      };
      nanosleep(&pause, nullptr);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
      accepted = event.xclient.data.l[1] & 1;
      if (!accepted) break;
      SendClientMessage(display, target, drop, {sourceId, 0, CurrentTime, 0, 0});
      dropped = true;
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      reply.xselection.property = None;
      if (request.target == uriList) {
        XChangeProperty(display, request.requestor, request.property, uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        reply.xselection.property = request.property;
      }
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
      XCloseDisplay(display);
      return 0;
    }
  }
  std::fprintf(stderr, "xdnd_source: the drop was %s\n", accepted ? "not finished" : "refused");
  XCloseDisplay(display);
  return 1;
}
