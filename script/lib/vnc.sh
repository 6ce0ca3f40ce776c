# shellcheck shell=bash
# Sourced by script/run and gpiopanel-web: the live view (--vnc), its
# password, and why its port could not be taken. serve_vnc and vnc_launch
# use the caller's say, start, alive, started, session, vnc_port, DISPLAY
# and XAUTHORITY (the virtual display's cookie, when it has one).

# Makes a password for this run, writes it to FILE (mode 0600) for x11vnc's
# -passwdfile, and prints it. A file rather than `-passwd PASS` or
# `x11vnc -storepasswd PASS FILE` (for -rfbauth), which would put it on a
# command line, where every local account sees it in ps; and a plain one,
# as the -rfbauth form is only the same text obscured with a fixed key,
# and making it here would need DES. 48 random bits: VNC's authentication
# takes 8 characters at most.
vnc_make_password() {
    local file=$1 password
    password=$(head -c 6 /dev/urandom | base64 | tr '+/' '-_')
    (
        umask 077
        printf '%s\n' "$password" >"$file"
    ) || return 1
    printf '%s\n' "$password"
}

# The addresses that hold TCP port PORT open for listening, such as
# "0.0.0.0:5900" or "[::]:5900", one a line; nothing if none does.
vnc_port_holders() {
    local port hex table local_address state rest address
    port=$1
    printf -v hex '%04X' "$port"
    for table in /proc/net/tcp /proc/net/tcp6; do
        [[ -r $table ]] || continue
        while read -r _ local_address _ state rest; do
            [[ $state == 0A && ${local_address##*:} == "$hex" ]] || continue
            address=${local_address%:*}
            case $address in
                00000000) echo "0.0.0.0:$port" ;;
                0100007F) echo "127.0.0.1:$port" ;;
                00000000000000000000000000000000) echo "[::]:$port" ;;
                00000000000000000000000001000000) echo "[::1]:$port" ;;
                *) echo "$address:$port (in hexadecimal)" ;;
            esac
        done < <(tail -n +2 "$table")
    done
}

# Why a server of the run's did not start on PORT: another program holds the
# port (said with the option that chooses another), or the end of its LOG.
#   vnc_not_started WHAT PORT OPTION LOG
vnc_not_started() {
    local holders
    holders=$(vnc_port_holders "$2" | paste -sd, | sed 's/,/, /g')
    if [[ -n $holders ]]; then
        say "$1 did not start: port $2 is taken (another program listens on $holders); choose another with $3 PORT" >&2
    else
        say "$1 did not start on 127.0.0.1:$2:" >&2
        tail -n 5 "$4" >&2
    fi
}

# Starts x11vnc on DISPLAY, for viewers on this machine and through ssh,
# with the password in SESSION/vnc.passwd: on PORT, or with "auto" on the
# first free port from 5900 (for the web page alone, which needs no port
# of its own known). Waits until it takes clients; vnc_served_port is then
# the port it took, and empty when it did not start.
vnc_served_port=
vnc_launch() {
    local port=$1 where=(-rfbport "$1")
    [[ $port == auto ]] && where=(-autoport 5900)
    # Loopback only, from another machine through ssh; and a password
    # of this run's own, since every local account can reach loopback.
    # Debian 13's x11vnc (0.9.17) also listens on [::1]:5900, whatever the
    # port and -noipv6, unless told to take no IPv6 port.
    setsid x11vnc -display "$DISPLAY" ${XAUTHORITY:+-auth "$XAUTHORITY"} -localhost -listen 127.0.0.1 -noipv6 \
        -rfbportv6 -1 "${where[@]}" \
        -passwdfile "$session/vnc.passwd" -forever -shared -quiet >"$session/vnc.out" 2>"$session/vnc.log" &
    start $! "the VNC server"
    for _ in $(seq 100); do
        grep -q '^PORT=' "$session/vnc.out" && break
        alive "${started[-1]}" || break
        sleep 0.1
    done
    vnc_served_port=$(sed -n 's/^PORT=\([0-9][0-9]*\)$/\1/p' "$session/vnc.out" | head -n1)
    [[ -n $vnc_served_port && ( $port == auto || $vnc_served_port == "$port" ) ]]
}

# x11vnc on the virtual display at vnc_port, said with its password.
serve_vnc() {
    local password
    password=$(vnc_make_password "$session/vnc.passwd")
    if ! vnc_launch "$vnc_port"; then
        vnc_not_started "the VNC server" "$vnc_port" --vnc "$session/vnc.log"
        exit 1
    fi
    say "the window is on a virtual display ($DISPLAY), served over VNC at 127.0.0.1:$vnc_port, password $password"
    say "  (a password of this run only, for a viewer on this machine or through ssh: ssh -L $vnc_port:127.0.0.1:$vnc_port THIS-HOST, then a viewer on localhost:$vnc_port)"
}
