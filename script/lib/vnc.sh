# shellcheck shell=bash
# Sourced by script/run: the live view's password, and why its port could
# not be taken.

# Makes a password for this run, writes it to FILE (mode 0600) in the form
# x11vnc's -rfbauth reads, and prints it. Made here rather than with
# `x11vnc -storepasswd PASS FILE`, which would put the password on a command
# line, where every local account sees it in ps. That form is the password,
# padded to 8 bytes, DES-encrypted with the fixed key of VNC's d3des, whose
# bits run the other way round in each byte; openssl takes the key
# mirrored. 48 random bits: VNC's authentication uses 8 characters at most.
vnc_make_password() {
    local file=$1 password
    password=$(head -c 6 /dev/urandom | base64 | tr '+/' '-_')
    (
        umask 077
        printf '%s' "$password" |
            openssl enc -des-ecb -provider legacy -provider default -nopad -nosalt \
                -K e84ad660c4721ae0 -out "$file" 2>/dev/null
    ) || return 1
    [[ $(stat -c %s -- "$file") == 8 ]] || return 1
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
