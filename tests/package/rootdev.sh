# Sourced by the package tests: a /dev of its own for a scratch root.
#   root_dev ROOT
# The root's device nodes are unusable where the root lies on a nodev
# mount (Debian 13's /tmp is a nodev tmpfs), and apt's gpgv then cannot
# open /dev/null. A fresh tmpfs at ROOT/dev, inside the test's own mount
# namespace, holds the few nodes a package's scripts use, and nothing of
# this machine's devices.
root_dev() {
    local dev=$1/dev
    mount -t tmpfs -o mode=755,nosuid tmpfs "$dev"
    mknod -m 666 "$dev/null" c 1 3
    mknod -m 666 "$dev/zero" c 1 5
    mknod -m 666 "$dev/full" c 1 7
    mknod -m 666 "$dev/random" c 1 8
    mknod -m 666 "$dev/urandom" c 1 9
    mknod -m 666 "$dev/tty" c 5 0
    mkdir -m 1777 "$dev/shm"
    ln -s /proc/self/fd "$dev/fd"
    ln -s /proc/self/fd/0 "$dev/stdin"
    ln -s /proc/self/fd/1 "$dev/stdout"
    ln -s /proc/self/fd/2 "$dev/stderr"
}
