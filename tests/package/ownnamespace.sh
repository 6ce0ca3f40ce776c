# Sourced by the package tests that work in a root of their own: the outer
# part of such a test, which runs the test's script again inside a mount
# namespace of its own, so that whatever the inner part mounts ends with it.
#
#   namespace_possible
#       dies, saying why, where no such namespace can be made
#   namespace_run NAME WORK SCRIPT ARG...
#       runs SCRIPT ARG... in a new mount namespace with WORK (a directory
#       the caller made) in $GPIOPANEL_<NAME>_WORK, passes SIGINT and
#       SIGTERM on to it (the inner part writes its pid to WORK/inner.pid),
#       checks that none of its mounts reached this namespace, removes WORK
#       and exits with the inner part's status
#
# The caller defines die.

namespace_possible() {
    # unshare makes the new namespace's mounts private from / down, which the
    # kernel refuses (EINVAL) where / is not a mount point: in a plain chroot.
    # Tried first, so that the reason is said rather than unshare's errno.
    local why
    if ! why=$(unshare --mount --propagation private true 2>&1); then
        [[ $why != *"Invalid argument"* ]] || die "needs / to be a mount point, for a mount namespace of its own (in a chroot: bind-mount its directory onto itself, mount --bind DIR DIR, before chroot DIR)"
        die "cannot make a mount namespace of its own: $why"
    fi
}

namespace_run() {
    local name=$1 work=$2
    shift 2
    # unshare ignores SIGINT and SIGTERM while it waits: pass them on to the
    # inner part, which cleans up, and wait for it before removing the work
    # directory (a root is a few hundred megabytes).
    namespace_work=$work
    namespace_stop() { [[ -s $namespace_work/inner.pid ]] && kill -"$1" "$(cat "$namespace_work/inner.pid")" 2>/dev/null; }
    trap 'namespace_stop TERM' TERM
    trap 'namespace_stop INT' INT
    env "GPIOPANEL_${name}_WORK=$work" \
        unshare --mount --propagation private --fork --kill-child -- "$BASH" "$@" &
    local inner=$! status=0
    wait "$inner" || status=$?
    while kill -0 "$inner" 2>/dev/null; do
        status=0
        wait "$inner" || status=$?
    done
    # The namespace is gone with its last process, and its mounts with it;
    # check from here that none of them reached this one.
    if grep -qF " $work/" /proc/self/mountinfo; then
        echo "${name,,}: left mounted:" >&2
        grep -F " $work/" /proc/self/mountinfo >&2
        exit 1
    fi
    rm -rf -- "$work"
    exit "$status"
}
