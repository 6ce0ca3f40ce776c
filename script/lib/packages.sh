# Sourced by the scripts and tools that install the host's missing Debian
# packages, so that they all decide "missing" alike and install alike.
#
#   packages_missing PACKAGE...
#       prints those of PACKAGE that are not installed, one a line
#   packages_install [--log FILE] [--no-prompt] [--no-remove] PACKAGE...
#       updates apt's lists and installs PACKAGE (with none, only updates),
#       as root through sudo unless root already; --no-prompt makes sudo
#       fail rather than ask for a password (for tests, which no one
#       answers), --no-remove makes apt refuse rather than remove packages.
#       apt's output goes to FILE (made anew), or to standard output. On
#       failure returns 1 with the reason, one line, in packages_failure,
#       for the caller to report in its own name.
#
# packages_caller names the caller in the note of a failed try;
# packages_pause (seconds, 10 by default) is the pause between tries.

packages_tries=3
packages_caller=${packages_caller:-packages}
packages_pause=${packages_pause:-10}
packages_failure=

packages_missing() {
    local package status
    for package in "$@"; do
        # One status line per installed architecture (a cross build adds
        # arm64), so the whole output is not one line to compare with.
        status=$(dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null || true)
        grep -qx 'install ok installed' <<<"$status" || printf '%s\n' "$package"
    done
}

packages_install() {
    local log= sudo=(sudo) install_options=()
    while [[ $# -gt 0 ]]; do
        case $1 in
            --log) log=$2; shift ;;
            --no-prompt) sudo=(sudo -n) ;;
            --no-remove) install_options+=(--no-remove) ;;
            *) break ;;
        esac
        shift
    done
    local what="fetch or install $*"
    [[ $# -gt 0 ]] || what="fetch the package lists"
    packages_failure=
    if [[ $(id -u) -eq 0 ]]; then
        sudo=()
    elif ! command -v sudo >/dev/null; then
        packages_failure="cannot $what: that needs root, and there is no sudo"
        return 1
    fi
    if [[ -n $log ]]; then
        _packages_tries "$@" >"$log" 2>&1 && return 0
    else
        _packages_tries "$@" && return 0
    fi
    packages_failure="could not $what after $packages_tries tries; the network is the likely cause (apt's output: ${log:-above})"
    return 1
}

_packages_tries() {
    # Another apt (unattended upgrades on a board) may hold the lock for a
    # while.
    local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive
               apt-get -o DPkg::Lock::Timeout=300 -o Acquire::Retries=3) try
    for try in $(seq "$packages_tries"); do
        # --error-on=any: lists that could not be fetched fail the try at
        # once, rather than every package failing to download after it.
        "${apt[@]}" update -q --error-on=any &&
            { [[ $# -eq 0 ]] || "${apt[@]}" install -y -q --no-install-recommends "${install_options[@]}" "$@"; } &&
            return 0
        ((try < packages_tries)) || break
        echo "$packages_caller: apt failed (try $try of $packages_tries); trying again in $packages_pause s"
        sleep "$packages_pause"
    done
    return 1
}
