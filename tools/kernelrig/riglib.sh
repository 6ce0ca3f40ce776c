# Sourced by the rigs that boot Debian's kernels in qemu (kernelrig, and
# tools/boardrig/boardrig): their one-line failures, the download retries
# and the package lists of an apt configuration of the rig's own. The
# sourcing script sets me (its name in messages), retry_pause, and for
# update_lists: series, sources, keyring, apt_dir, apt_options and a
# cached_release function (whether the series is set up already, its
# release in $release).

# Where set-up leaves the reason it failed, for run (and so the tests) to
# tell; set while setting up.
failure_note=
die() {
    echo "$me: $*" >&2
    [[ -z $failure_note ]] || echo "$me: $*" >"$failure_note" 2>/dev/null || true
    exit 1
}
say() { [[ -n ${KERNELRIG_QUIET:-} ]] || echo "$me: $*" >&2; }

as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo -n "$@"
    else
        return 1
    fi
}

# Runs a download up to three times, a pause between tries, its output
# appended to log.   fetch LOG COMMAND...
fetch() {
    local log=$1 try
    shift
    for try in 1 2 3; do
        echo "== try $try: $*" >>"$log"
        "$@" >>"$log" 2>&1 && return 0
        if (( try < 3 )); then
            say "download failed (try $try of 3; see $log), trying again in $retry_pause s"
            sleep "$retry_pause"
        fi
    done
    return 1
}
unreachable() { die "cannot download $1 after 3 tries (see $2): the network is the likely cause"; }

# The options that make apt use the configuration in DIR alone, for ARCH's
# packages (the host's /etc/apt and its state are never read or changed),
# in apt_options.   rig_apt_options DIR ARCH
rig_apt_options() {
    local dir=$1 arch=$2
    apt_options=(-o "Dir::Etc::SourceList=$dir/sources.list" -o "Dir::Etc::SourceParts=$dir/sources.list.d"
                 -o "Dir::Etc::Preferences=$dir/preferences" -o "Dir::Etc::PreferencesParts=$dir/preferences.d"
                 -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
                 -o "Dir::State::status=$dir/status" -o "APT::Architecture=$arch"
                 -o "APT::Architectures::=$arch" -o "Acquire::Languages=none" -q)
}

# The series' package lists in the rig's own apt configuration: fetched when
# missing or a day old. A failed update is not fatal while the series'
# kernel is cached (used as it is).
update_lists() {
    mkdir -p "$apt_dir"/{sources.list.d,preferences.d,lists/partial,cache/archives/partial}
    : >>"$apt_dir/status"
    local source wanted=
    for source in "${sources[@]}"; do
        wanted+="deb [signed-by=$keyring] $source main"$'\n'
    done
    local stamp=$apt_dir/lists/updated
    if [[ $(cat "$apt_dir/sources.list" 2>/dev/null) != "${wanted%$'\n'}" ]]; then
        printf '%s' "$wanted" >"$apt_dir/sources.list"
        rm -f "$stamp"
    fi
    [[ -e $stamp && -n $(find "$stamp" -mmin -1440) ]] && return 0
    say "updating the package lists of ${rig_lists_name:-kernel $series}"
    local log=$apt_dir/update.log
    : >"$log"
    if fetch "$log" apt-get "${apt_options[@]}" --error-on=any update; then
        touch "$stamp"
    elif cached_release; then
        say "cannot update the package lists of kernel $series (see $log); using the cached $release"
        lists_stale=yes
    else
        unreachable "the package lists of kernel $series (${sources[*]})" "$log"
    fi
}

