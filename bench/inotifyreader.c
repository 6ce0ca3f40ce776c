/* The platform's limit: a C program blocked on inotify that rereads a line's
 * file once per batch of notifications, with nothing drawn. It speaks the
 * bench's protocol of the Qt programs: "ready", then the recorded moments
 * when its standard input closes.
 *
 *   inotifyreader lamps N    rereads the value files of lines 1..N
 *   inotifyreader guard L    sets line L back to output, low, when it reads in
 */
#include "preloadname.h"
#include "protocol.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

/* The growth rows watch up to 256 lines. */
#define MAX_LINES 256

static struct Moment *moments;
static size_t momentCount, momentCapacity;

static void record(int line, int level)
{
    if (momentCount == momentCapacity) {
        size_t capacity = momentCapacity ? 2 * momentCapacity : 1 << 20;
        struct Moment *grown = realloc(moments, capacity * sizeof *grown);
        if (!grown)
            return;
        moments = grown;
        momentCapacity = capacity;
    }
    moments[momentCount].kind = 'R';
    moments[momentCount].line = line;
    moments[momentCount].level = level;
    moments[momentCount].ns = monotonicNs();
    ++momentCount;
}

static ssize_t firstBytes(const char *path, char *buffer, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = read(fd, buffer, size);
    close(fd);
    return n;
}

int main(int argc, char **argv)
{
    /* Started by the bench under umockdev's preload, which maps /sys into a
     * directory of the bench's own; never on this machine's real lines. */
    if (!umockdevPreloadLoaded() || !getenv("UMOCKDEV_DIR")) {
        fprintf(stderr, "inotifyreader: not running under umockdev's preload; refusing to "
                        "touch /sys/class/gpio\n");
        return 3;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: inotifyreader lamps N | guard LINE\n");
        return 2;
    }
    const int guard = strcmp(argv[1], "guard") == 0;
    const int count = atoi(argv[2]);
    if ((!guard && strcmp(argv[1], "lamps") != 0) || count < 1 || (!guard && count > MAX_LINES)) {
        fprintf(stderr, "inotifyreader: bad arguments\n");
        return 2;
    }

    int notify = inotify_init1(IN_CLOEXEC);
    if (notify < 0) {
        perror("inotifyreader: inotify_init1");
        return 1;
    }
    char paths[MAX_LINES][64];
    int lines[MAX_LINES], watches[MAX_LINES];
    const int watched = guard ? 1 : count;
    for (int i = 0; i < watched; ++i) {
        lines[i] = guard ? count : i + 1;
        snprintf(paths[i], sizeof paths[i], "/sys/class/gpio/gpio%d/%s", lines[i],
                 guard ? "direction" : "value");
        watches[i] = inotify_add_watch(notify, paths[i], IN_MODIFY | IN_ATTRIB);
        if (watches[i] < 0) {
            fprintf(stderr, "inotifyreader: cannot watch %s: %s\n", paths[i], strerror(errno));
            return 1;
        }
    }
    printf(BENCH_READY "\n");
    fflush(stdout);

    struct pollfd fds[2] = { { notify, POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
    char events[64 * 1024] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("inotifyreader: poll");
            return 1;
        }
        if (fds[1].revents) {
            char discard[256];
            if (read(STDIN_FILENO, discard, sizeof discard) <= 0)
                break;
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        ssize_t n = read(notify, events, sizeof events);
        if (n <= 0)
            continue;
        /* One reread per file and batch, as Qt's watcher emits one signal
         * per file and batch. */
        int changed[MAX_LINES] = { 0 };
        for (char *p = events; p < events + n;) {
            const struct inotify_event *event = (const struct inotify_event *)p;
            for (int i = 0; i < watched; ++i)
                if (event->wd == watches[i])
                    changed[i] = 1;
            p += sizeof *event + event->len;
        }
        for (int i = 0; i < watched; ++i) {
            if (!changed[i])
                continue;
            char text[16];
            ssize_t got = firstBytes(paths[i], text, sizeof text);
            if (guard) {
                if (got >= 2 && text[0] == 'i' && text[1] == 'n') {
                    /* Back to output at the level it drives, low, in one write. */
                    int fd = open(paths[i], O_WRONLY | O_TRUNC | O_CLOEXEC);
                    if (fd >= 0) {
                        if (write(fd, "low", 3) < 0)
                            perror("inotifyreader: write");
                        close(fd);
                    }
                }
                continue;
            }
            record(lines[i], got >= 1 && text[0] == '0' ? 0 : 1);
        }
    }

    for (size_t i = 0; i < momentCount; ++i)
        printf(BENCH_MOMENT_FORMAT, moments[i].kind, moments[i].line, moments[i].level, moments[i].ns);
    printf(BENCH_END "\n");
    fflush(stdout);
    free(moments);
    return 0;
}
