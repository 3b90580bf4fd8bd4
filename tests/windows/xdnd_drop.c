/* Drops files on an X window as a file manager does (the XDND protocol,
 * version 5), so the window test can drop on lumenwick.exe under Wine.
 *   xdnd_drop WINDOW X Y URI...   (X, Y inside WINDOW; URIs file:///...)
 * Exits 0 when the target took the drop, 1 when it refused it, 2 on errors. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Display *dpy;
static Window source, target;
static Atom a_aware, a_enter, a_position, a_status, a_drop, a_finished, a_selection, a_copy,
    a_uri_list;
static char *uri_list;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void send_message(Atom type, long l1, long l2, long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.display = dpy;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)source;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &e);
  XFlush(dpy);
}

/* Serves the file list to whoever asks while waiting for a message `type`
 * from the target; returns its event, or 0 after `seconds`. */
static int wait_for(Atom type, XEvent *out, double seconds) {
  const double end = now() + seconds;
  while (now() < end) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == SelectionRequest) {
        XSelectionRequestEvent *r = &e.xselectionrequest;
        XEvent reply;
        memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r->requestor;
        reply.xselection.selection = r->selection;
        reply.xselection.target = r->target;
        reply.xselection.time = r->time;
        reply.xselection.property = None;
        if (r->target == a_uri_list && r->property != None) {
          XChangeProperty(dpy, r->requestor, r->property, r->target, 8, PropModeReplace,
                          (unsigned char *)uri_list, (int)strlen(uri_list));
          reply.xselection.property = r->property;
        }
        XSendEvent(dpy, r->requestor, False, NoEventMask, &reply);
        XFlush(dpy);
      } else if (e.type == ClientMessage && e.xclient.message_type == type) {
        *out = e;
        return 1;
      }
    }
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: xdnd_drop WINDOW X Y URI...\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) return 2;
  Window window = (Window)strtoul(argv[1], NULL, 0);
  size_t size = 1;
  for (int i = 4; i < argc; ++i) size += strlen(argv[i]) + 2;
  uri_list = calloc(size, 1);
  for (int i = 4; i < argc; ++i) {
    strcat(uri_list, argv[i]);
    strcat(uri_list, "\r\n");
  }
  a_aware = XInternAtom(dpy, "XdndAware", False);
  a_enter = XInternAtom(dpy, "XdndEnter", False);
  a_position = XInternAtom(dpy, "XdndPosition", False);
  a_status = XInternAtom(dpy, "XdndStatus", False);
  a_drop = XInternAtom(dpy, "XdndDrop", False);
  a_finished = XInternAtom(dpy, "XdndFinished", False);
  a_selection = XInternAtom(dpy, "XdndSelection", False);
  a_copy = XInternAtom(dpy, "XdndActionCopy", False);
  a_uri_list = XInternAtom(dpy, "text/uri-list", False);

  /* The drop point in root coordinates. */
  int root_x, root_y;
  Window child;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), atoi(argv[2]), atoi(argv[3]),
                        &root_x, &root_y, &child);
  /* The target is the window itself or the one of its ancestors that says
   * it takes drops (a window manager's frame does not). */
  target = window;
  for (;;) {
    Atom type;
    int format;
    unsigned long n, rest;
    unsigned char *data = NULL;
    if (XGetWindowProperty(dpy, target, a_aware, 0, 1, False, AnyPropertyType, &type, &format,
                           &n, &rest, &data) == Success && data != NULL) {
      XFree(data);
      break;
    }
    Window root, parent, *children = NULL;
    unsigned int count;
    if (!XQueryTree(dpy, target, &root, &parent, &children, &count) || parent == root) {
      fprintf(stderr, "xdnd_drop: no window there takes drops\n");
      return 2;
    }
    if (children) XFree(children);
    target = parent;
  }

  source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, a_selection, source, CurrentTime);
  send_message(a_enter, 5L << 24, (long)a_uri_list, 0, 0);
  send_message(a_position, 0, ((long)root_x << 16) | (root_y & 0xFFFF), CurrentTime,
               (long)a_copy);
  XEvent status;
  if (!wait_for(a_status, &status, 20)) {
    fprintf(stderr, "xdnd_drop: no answer to the position\n");
    return 2;
  }
  if (!(status.xclient.data.l[1] & 1)) {
    send_message(XInternAtom(dpy, "XdndLeave", False), 0, 0, 0, 0);
    return 1;
  }
  send_message(a_drop, 0, CurrentTime, 0, 0);
  XEvent finished;
  if (!wait_for(a_finished, &finished, 20)) {
    fprintf(stderr, "xdnd_drop: the drop was not finished\n");
    return 2;
  }
  XCloseDisplay(dpy);
  return 0;
}
