/*
 * A weston module for the tests: a seat with a pointer that a test moves
 * and clicks. Weston's headless backend has no input device at all, so a
 * window on it cannot otherwise be clicked, natively or through XWayland.
 *
 * Loaded with weston --modules=PATH; reads lines "click X Y" (output
 * coordinates) from the FIFO that WESTONPOINTER_FIFO names, and answers
 * each with the pointer moved there, the left button pressed and released.
 */
#include <libweston/libweston.h>
#include <libweston/version.h>
#include <weston/weston.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* libweston exports these, and declares them only in a header it does not
 * install (backend.h). */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *ec, const char *seat_name);
void weston_seat_init_pointer(struct weston_seat *seat);
#if WESTON_VERSION_MAJOR >= 12
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time, struct weston_coord_global pos);
#else
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time, double x, double y);
#endif
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat *seat);

struct pointer {
    struct weston_compositor *compositor;
    struct weston_seat seat;
    int fifo;
    char pending[256];
    size_t length;
};

static void move(struct pointer *pointer, double x, double y)
{
    struct timespec now;
    weston_compositor_get_time(&now);
#if WESTON_VERSION_MAJOR >= 12
    struct weston_coord_global at;
    at.c.x = x;
    at.c.y = y;
    notify_motion_absolute(&pointer->seat, &now, at);
#else
    notify_motion_absolute(&pointer->seat, &now, x, y);
#endif
    notify_pointer_frame(&pointer->seat);
}

static void button(struct pointer *pointer, enum wl_pointer_button_state state)
{
    struct timespec now;
    weston_compositor_get_time(&now);
    notify_button(&pointer->seat, &now, BTN_LEFT, state);
    notify_pointer_frame(&pointer->seat);
}

static void command(struct pointer *pointer, const char *line)
{
    double x, y;
    if (sscanf(line, "click %lf %lf", &x, &y) == 2) {
        move(pointer, x, y);
        button(pointer, WL_POINTER_BUTTON_STATE_PRESSED);
        button(pointer, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (sscanf(line, "move %lf %lf", &x, &y) == 2) {
        move(pointer, x, y);
    } else {
        weston_log("westonpointer: not a command: %s\n", line);
    }
}

static int readable(int fd, uint32_t mask, void *data)
{
    struct pointer *pointer = data;
    (void)mask;
    for (;;) {
        const ssize_t got = read(fd, pointer->pending + pointer->length, sizeof pointer->pending - 1 - pointer->length);
        if (got <= 0)
            break;
        pointer->length += (size_t)got;
        pointer->pending[pointer->length] = '\0';
        char *end;
        while ((end = strchr(pointer->pending, '\n'))) {
            *end = '\0';
            command(pointer, pointer->pending);
            pointer->length -= (size_t)(end + 1 - pointer->pending);
            memmove(pointer->pending, end + 1, pointer->length + 1);
        }
        if (pointer->length == sizeof pointer->pending - 1)
            pointer->length = 0; /* a line too long for any command */
    }
    return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
    (void)argc;
    (void)argv;
    const char *path = getenv("WESTONPOINTER_FIFO");
    if (!path || !*path) {
        weston_log("westonpointer: WESTONPOINTER_FIFO names no FIFO\n");
        return -1;
    }
    struct pointer *pointer = calloc(1, sizeof *pointer);
    if (!pointer)
        return -1;
    /* Read and write: the FIFO stays open with no writer, so it never
     * reads as ended between two commands. */
    pointer->fifo = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (pointer->fifo < 0) {
        weston_log("westonpointer: cannot open %s: %s\n", path, strerror(errno));
        free(pointer);
        return -1;
    }
    pointer->compositor = compositor;
    weston_seat_init(&pointer->seat, compositor, "westonpointer");
    weston_seat_init_pointer(&pointer->seat);
    wl_event_loop_add_fd(wl_display_get_event_loop(compositor->wl_display), pointer->fifo, WL_EVENT_READABLE,
                         readable, pointer);
    weston_log("westonpointer: reading %s\n", path);
    return 0;
}
