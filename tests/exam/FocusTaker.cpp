// A plain X client that stands for another program taking the focus (a chat
// window, an antivirus pop-up): it names its process on its window as window
// managers expect (_NET_WM_PID), maps the window, takes the input focus, prints
// "ready <window id>" and stays until its standard input closes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <unistd.h>

int main()
{
    // Never outlives a test that forgot it.
    alarm(60);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 700, 450, 240, 160, 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    // Format-32 properties travel as longs through Xlib.
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);

    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("ready %lu\n", static_cast<unsigned long>(window));
    std::fflush(stdout);

    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
