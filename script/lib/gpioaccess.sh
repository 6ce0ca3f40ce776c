# shellcheck shell=bash
# Sourced by script/run: which file exports a board's lines, and why it,
# being there, cannot be written, and what would fix it. Uses script/run's
# say and gpio_dir.

# The file through which the panel would export this board's lines: the
# legacy export, or on a kernel without the legacy numbers the first chip's
# chipX/export (the panel binds through that interface only there). Nothing
# where the machine has no GPIO lines.
board_export_file() {
    local entry
    if [[ -e $gpio_dir/export ]]; then
        echo "$gpio_dir/export"
        return 0
    fi
    for entry in "$gpio_dir"/chip*/export; do
        [[ ${entry#"$gpio_dir"/} =~ ^chip[0-9]+/export$ && -e $entry ]] || continue
        echo "$entry"
        return 0
    done
}

# Says why EXPORT_FILE cannot be written, on standard error, in a few lines.
explain_unwritable_gpio() {
    local export=$1 owner group gid mode user options
    user=$(id -un)
    read -r owner group gid mode < <(stat -c '%U %G %g %a' -- "$export")
    # stat names a group this machine has no name for "UNKNOWN", which no
    # usermod takes.
    getent group "$gid" > /dev/null || group=
    [[ $owner == UNKNOWN ]] && owner="user $(stat -c '%u' -- "$export")"
    options=$(findmnt -n -o OPTIONS --target "$export" 2>/dev/null || true)
    say "this board has GPIO lines ($gpio_dir), but $export cannot be written, so the panel cannot bind them:"
    if [[ ,$options, == *,ro,* ]]; then
        say "  it is on a read-only mount (a container's /sys, for example);"
        say "  remount it read-write (sudo mount -o remount,rw /sys), or give the container the board's /sys."
    elif ((8#$mode & 8#020)) && [[ -z $group ]]; then
        say "  it belongs to group id $gid (mode $mode), which has no name on this machine, so no user can join it:"
        say "  name it (sudo groupadd -g $gid gpio), then sudo usermod -aG gpio $user, and log in again."
    elif ((8#$mode & 8#020)) && [[ $group != root ]]; then
        if id -nG "$user" | tr ' ' '\n' | grep -qxF -- "$group"; then
            say "  it belongs to group $group (mode $mode), which $user joined after this login: log in again (or run: newgrp $group)."
        else
            say "  it belongs to group $group (mode $mode), and $user is not in that group:"
            say "  sudo usermod -aG $group $user, then log in again."
        fi
    else
        say "  only $owner may write it (owner $owner, group ${group:-id $gid}, mode $mode): run as root, or install the"
        say "  udev rule that hands the line files to group gpio (the Debian package does, or"
        say "  sudo cp packaging/90-gpiopanel-gpio.rules /etc/udev/rules.d/ && sudo udevadm trigger), then"
        say "  join the group: sudo usermod -aG gpio $user, and log in again."
    fi
    say "Nothing was started. To run the panel on the emulated board instead, on purpose: script/run --emulated"
}

# On a kernel with only the per-chip interface, a line exported through
# chipX/export is a directory of the chip with no udev event of its own:
# no rule can hand its files to a group, and only root may write them.
# Says so, on standard error, where it concerns this user.
explain_per_chip_access() {
    local export=$1
    [[ ${export#"$gpio_dir"/} == chip*/export && $(id -u) -ne 0 ]] || return 0
    say "this kernel has only the per-chip GPIO interface ($export): a line exported through it raises no udev event,"
    say "  so its files stay root's and the panel cannot drive it unless run as root, or unless root exported the"
    say "  lines first and gave their files to the group (docs/gpio-access.md shows how)."
}
