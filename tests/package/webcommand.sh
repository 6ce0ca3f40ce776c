# shellcheck shell=bash
# Sourced by debinstall.sh once the installed panel has passed: the
# installed gpiopanel-web in the same fresh root, with the packages the
# package recommends for it, on the emulated board. The browser suite's
# page checks (tst_scriptweb servesGivenPage, in this machine's chromium)
# run against its page; then its Ctrl-C must leave nothing of it running
# and nothing listening, and nothing it served may have listened beyond
# 127.0.0.1 or had the password on its command line.
#
# Uses debinstall.sh's root, work, build, board, testbed, mount_point,
# umockdev_preload, apt, offline, in_root, check, say and die; web_pid is
# stopped by its cleanup.

web_pid=

# The processes that run in the root, one pid a line.
in_root_processes() {
    local entry
    for entry in /proc/[0-9]*; do
        [[ $(readlink -- "$entry/root" 2>/dev/null) == "$root" ]] && echo "${entry#/proc/}"
    done
    return 0
}

# "ADDRESS:PORT" of each TCP port a process in the root listens on.
in_root_listeners() {
    local line pid
    while read -r line; do
        for pid in $(grep -o 'pid=[0-9]*' <<<"$line" | cut -d= -f2); do
            if [[ $(readlink -- "/proc/$pid/root" 2>/dev/null) == "$root" ]]; then
                awk '{ print $4 }' <<<"$line"
                break
            fi
        done
    done < <(ss -Hltnp)
}

no_command_line_has() {
    local file
    for file in /proc/[0-9]*/cmdline; do
        if tr '\0' ' ' <"$file" 2>/dev/null | grep -qF -- "$1"; then
            echo "${file%/cmdline}: $(tr '\0' ' ' <"$file")"
            return 1
        fi
    done
    return 0
}

check_web_command() {
    local runtime=$1 packages="xvfb xauth x11vnc websockify novnc" package port password suite=$build/tests/tst_scriptweb
    for package in $packages; do
        check "the package recommends $package (gpiopanel-web)" \
            bash -c '[[ ", $(dpkg-deb -f "$1" Recommends), " == *", $2, "* ]]' _ "$runtime" "$package"
    done
    check "man page gpiopanel-web(1) renders without warnings and names --port" bash -c '
        out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null) && [[ -z $out ]] || { echo "$out"; exit 1; }
        LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$1" 2>/dev/null | grep -qe --port' _ "$root/usr/share/man/man1/gpiopanel-web.1.gz"
    # shellcheck disable=SC2086  # one word each
    in_root "${apt[@]}" install $packages >>"$work/apt-root.log" 2>&1 \
        || { cat "$work/apt-root.log" >&2; die "could not install gpiopanel-web's packages in the root $offline"; }

    board_launch "$board" "$testbed" "$work/journal-web.txt" 2>"$work/board-web.err"
    board_wait_mounted || { cat "$work/board-web.err" >&2; die "the emulated board did not mount again"; }
    for port in $(shuf -i 20000-40000 -n 50); do
        [[ -z $(ss -Hltn "sport = :$port") ]] && break
    done
    chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C.UTF-8 TMPDIR=/tmp \
        UMOCKDEV_DIR=/board LD_PRELOAD="$umockdev_preload" /usr/bin/gpiopanel-web --port "$port" \
        >"$work/web.out" 2>"$work/web.err" &
    web_pid=$!
    for _ in $(seq 300); do
        grep -q '^gpiopanel-web: Ctrl-C stops' "$work/web.out" && break
        kill -0 "$web_pid" 2>/dev/null || break
        sleep 0.1
    done
    password=$(sed -n 's|^gpiopanel-web: the window is served as a web page at http://127.0.0.1:[0-9]*/, password \(.*\)$|\1|p' \
        "$work/web.out")
    if [[ -z $password ]]; then
        cat "$work/web.out" "$work/web.err" >&2
        die "gpiopanel-web did not start in the root"
    fi
    say "gpiopanel-web serves http://127.0.0.1:$port/ from the root"
    check "the password is said once" test "$(grep -cF -- "$password" "$work/web.out")" -eq 1
    check "the password is on no command line" no_command_line_has "$password"
    check "gpiopanel-web's servers listen on 127.0.0.1 only ($(in_root_listeners | paste -sd ' '))" bash -c '
        listeners=$(cat)
        [[ $(wc -l <<<"$listeners") -eq 2 ]] && ! grep -qv "^127\.0\.0\.1:" <<<"$listeners" &&
            grep -qx "127.0.0.1:$1" <<<"$listeners"' _ "$port" < <(in_root_listeners)

    # The page's checks, in this machine's browser; the password goes to
    # the suite in a file only root reads, on no command line.
    (umask 077 && printf '%s' "$password" >"$work/web.password")
    local status=0
    GPIOPANEL_WEB_PAGE=http://127.0.0.1:$port/ GPIOPANEL_WEB_PASSWORD_FILE=$work/web.password \
        GPIOPANEL_WEB_LINES=$mount_point "$suite" servesGivenPage >"$work/page.log" 2>&1 || status=$?
    if ((status == 4)); then
        say "the page's checks skipped: $(tail -n 1 "$work/page.log")"
    else
        grep -E '^(PASS|FAIL|SKIP|   Loc)' "$work/page.log" | sed 's/^/page: /'
        check "the installed gpiopanel-web's page passes the browser suite's checks" test "$status" -eq 0
    fi

    # From this script's background, as from a terminal: the command makes
    # sure SIGINT reaches its trap.
    kill -INT "$web_pid"
    status=0
    for _ in $(seq 200); do
        kill -0 "$web_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$web_pid" 2>/dev/null && kill -TERM "$web_pid"
    wait "$web_pid" || status=$?
    web_pid=
    check "Ctrl-C ends gpiopanel-web (status $status)" test "$status" -eq 130
    check "gpiopanel-web says what it stopped" \
        grep -qx 'gpiopanel-web: stopped the panel, the web server, the VNC server and the virtual display.' "$work/web.out"
    check "nothing of gpiopanel-web runs in the root any more" test -z "$(in_root_processes)"
    check "nothing listens on port $port any more" bash -c '! ss -Hltn "sport = :$1" | grep -q .' _ "$port"
    check "gpiopanel-web left no files in the root's /tmp" \
        bash -c '! compgen -G "$1/tmp/gpiopanel-web.*" >/dev/null' _ "$root"
    stop_process "$board_pid" 50 || true
    board_pid=
}
