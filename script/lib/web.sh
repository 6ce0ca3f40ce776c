# shellcheck shell=bash
# Sourced by script/run (--web) and gpiopanel-web: the virtual display's VNC
# server as a web page, through websockify, on a page of the panel's own
# (web/) that runs noVNC's core. The page asks for the run's VNC password
# and hands it to the VNC handshake only: it is in no address and on no
# command line.
#
#   web_novnc_dir
#       prints a directory holding noVNC's core/ (and vendor/): Debian's novnc
#       package where it is installed, else the copy web_fetch_novnc keeps.
#   web_fetch_novnc
#       takes noVNC's core from Debian's novnc package into the cache,
#       without installing the package: it depends on nodejs, which the
#       page does not need (nodejs and its libraries, against 0.6 MB for
#       the core and the inflate code it imports).
#   web_set_up
#       web_fetch_novnc when there is no core yet, saying so; exits the
#       caller when it cannot.
#   serve_web PAGE_DIR VNC_PORT
#       websockify on 127.0.0.1:web_port, serving PAGE_DIR with noVNC's core
#       beside it and passing the page's connection to the VNC server on
#       127.0.0.1:VNC_PORT. Uses the caller's say, start, alive, started,
#       session and web_port; exits the caller when it cannot start.
#   web_view PAGE_DIR
#       the page for script/run and gpiopanel-web: in front of the VNC
#       server that serve_vnc started (vnc_port), or of one of its own on a
#       free port, with a password of this run said once. The panel's
#       window then fills the display: web_panel_geometry goes before the
#       caller's panel_options, unless the water tank (watertank=yes)
#       needs the room below it.
#   web_say_address [PASSWORD]
#       how to reach the page, from here and through ssh; with the password
#       when the VNC server's own message has not said it.

# The panel's window over the whole virtual display (800x480), so that it
# fills the page: Qt's own -geometry option.
web_panel_geometry=(-geometry 800x480+0+0)

web_cache=${GPIOPANEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/gpiopanel}/novnc

web_novnc_dir() {
    local dir
    for dir in /usr/share/novnc "$web_cache/current"; do
        if [[ -r $dir/core/rfb.js ]]; then
            printf '%s\n' "$dir"
            return 0
        fi
    done
    return 1
}

# apt checks the package against its signed lists as it downloads it.
web_fetch_novnc() {
    local work deb version
    work=$(mktemp -d "${TMPDIR:-/tmp}/gpiopanel-novnc.XXXXXX") || return 1
    if ! (cd "$work" && apt-get download -q novnc >download.log 2>&1); then
        tail -n 3 "$work/download.log" >&2
        rm -rf -- "$work"
        return 1
    fi
    deb=$(find "$work" -maxdepth 1 -name 'novnc_*.deb' | head -n1)
    version=$(dpkg-deb -f "$deb" Version | tr ':~' '__')
    mkdir -p -- "$web_cache" &&
        dpkg-deb -x "$deb" "$work/x" &&
        rm -rf -- "${web_cache:?}/$version" &&
        mkdir -- "$web_cache/$version" &&
        cp -R -- "$work/x/usr/share/novnc/core" "$web_cache/$version/" &&
        { [[ ! -d $work/x/usr/share/novnc/vendor ]] || cp -R -- "$work/x/usr/share/novnc/vendor" "$web_cache/$version/"; } &&
        ln -sfn -- "$version" "$web_cache/current"
    local status=$?
    rm -rf -- "$work"
    return "$status"
}

# Whether PID holds a socket that listens on TCP port PORT: the server
# started, and not another program that holds the port.
web_listens() {
    local port=$1 pid=$2 inode fd
    while read -r inode; do
        for fd in /proc/"$pid"/fd/*; do
            [[ $(readlink -- "$fd" 2>/dev/null) == "socket:[$inode]" ]] && return 0
        done
    done < <(awk -v port="$(printf '%04X' "$port")" \
                 '$4 == "0A" && $2 ~ (":" port "$") { print $10 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null)
    return 1
}

web_set_up() {
    web_novnc_dir >/dev/null && return 0
    say "fetching noVNC's page code (Debian's novnc package, about 250 kB, not installed)..."
    if ! web_fetch_novnc || ! web_novnc_dir >/dev/null; then
        say "the web page cannot be served: noVNC's core is missing (Debian's novnc package could not be fetched)" >&2
        exit 1
    fi
}

serve_web() {
    local page=$1 target=$2 novnc root=$session/web pid
    web_set_up
    novnc=$(web_novnc_dir)
    # Only the page and noVNC's files are under the web root: the session
    # directory beside it holds the password file.
    mkdir -p -- "$root"
    cp -- "$page"/* "$root/"
    ln -s -- "$novnc/core" "$root/core"
    # The inflate code the core imports, where this noVNC has it apart.
    [[ ! -d $novnc/vendor ]] || ln -s -- "$novnc/vendor" "$root/vendor"
    setsid websockify --web "$root" "127.0.0.1:$web_port" "127.0.0.1:$target" \
        >"$session/websockify.log" 2>&1 &
    pid=$!
    start "$pid" "the web server"
    for _ in $(seq 100); do
        web_listens "$web_port" "$pid" && return 0
        alive "$pid" || break
        sleep 0.1
    done
    vnc_not_started "the web server" "$web_port" --web "$session/websockify.log"
    exit 1
}

web_say_address() {
    local password=${1:-} which="the VNC password above"
    [[ -z $password ]] || which="this password"
    say "the window is served as a web page at http://127.0.0.1:$web_port/${password:+, password $password}"
    say "  (the page asks for $which, of this run only; from another machine: ssh -L $web_port:localhost:$web_port ${web_host:-THIS-HOST}, then http://localhost:$web_port/ in its browser)"
}

web_view() {
    local page=$1 password=
    if [[ -n ${vnc_port:-} ]]; then
        vnc_served_port=$vnc_port
    else
        password=$(vnc_make_password "$session/vnc.passwd")
        if ! vnc_launch auto; then
            say "the VNC server did not start:" >&2
            tail -n 5 "$session/vnc.log" >&2
            exit 1
        fi
    fi
    serve_web "$page" "$vnc_served_port"
    web_say_address "$password"
    # In a browser the panel is all there is to see.
    [[ ${watertank:-no} == yes ]] || panel_options=("${web_panel_geometry[@]}" "${panel_options[@]}")
}
