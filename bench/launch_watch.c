/* Starts a program and reports, in milliseconds from the start, when each of
 * its top-level windows with a given title is mapped and when its contents
 * first show more than one colour (the page painted).
 *
 *   launch_watch TITLE COUNT TIMEOUT_MS -- PROGRAM [ARGS...]
 *
 * Prints "pid N", then "map I MS" and "paint I MS" lines (I counts the titled
 * windows in the order they are mapped), and "done" once COUNT windows were
 * mapped and painted or the time ran out. The program is left running. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_WINDOWS 8

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* Windows vanish and change under us; a failed request only means "not yet". */
static int ignore_errors(Display *display, XErrorEvent *error) {
    (void)display;
    (void)error;
    return 0;
}

static int has_title(Display *display, Window window, const char *title) {
    char *name = NULL;
    int same = XFetchName(display, window, &name) && name && strcmp(name, title) == 0;
    if (name) XFree(name);
    return same;
}

static int painted(Display *display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
    XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long first = XGetPixel(image, 0, 0);
    int varied = 0;
    for (int y = 0; y < image->height && !varied; y += 2)
        for (int x = 0; x < image->width; x += 2)
            if (XGetPixel(image, x, y) != first) {
                varied = 1;
                break;
            }
    XDestroyImage(image);
    return varied;
}

int main(int argc, char **argv) {
    if (argc < 6 || strcmp(argv[4], "--") != 0) {
        fprintf(stderr, "usage: launch_watch TITLE COUNT TIMEOUT_MS -- PROGRAM [ARGS...]\n");
        return 2;
    }
    const char *title = argv[1];
    int count = atoi(argv[2]);
    double timeout = atof(argv[3]);
    if (count < 1 || count > MAX_WINDOWS) return 2;

    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "launch_watch: no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    double start = now_ms();
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[5], argv + 5);
        _exit(127);
    }
    printf("pid %d\n", (int)child);
    fflush(stdout);

    Window windows[MAX_WINDOWS];
    int seen = 0, done_painting[MAX_WINDOWS] = {0}, painted_count = 0;
    while (now_ms() - start < timeout && (seen < count || painted_count < count)) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify || seen >= count) continue;
            Window w = event.xmap.window;
            int known = 0;
            for (int i = 0; i < seen; ++i) known |= windows[i] == w;
            if (known || !has_title(display, w, title)) continue;
            windows[seen] = w;
            printf("map %d %.1f\n", seen, now_ms() - start);
            fflush(stdout);
            ++seen;
        }
        for (int i = 0; i < seen; ++i) {
            if (done_painting[i] || !painted(display, windows[i])) continue;
            done_painting[i] = 1;
            ++painted_count;
            printf("paint %d %.1f\n", i, now_ms() - start);
            fflush(stdout);
        }
        struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 4);
    }
    printf("done\n");
    XCloseDisplay(display);
    return 0;
}
