# shellcheck shell=bash
# Sourced by script/run: why a board's /sys/class/gpio/export, which is
# there, cannot be written, and what would fix it. Uses script/run's say and
# gpio_dir.

# Says it, on standard error, in a few lines.
explain_unwritable_gpio() {
    local export=$gpio_dir/export owner group mode user options
    user=$(id -un)
    read -r owner group mode < <(stat -c '%U %G %a' -- "$export")
    options=$(findmnt -n -o OPTIONS --target "$export" 2>/dev/null || true)
    say "this board has GPIO lines ($gpio_dir), but $export cannot be written, so the panel cannot bind them:"
    if [[ ,$options, == *,ro,* ]]; then
        say "  it is on a read-only mount (a container's /sys, for example);"
        say "  remount it read-write (sudo mount -o remount,rw /sys), or give the container the board's /sys."
    elif ((8#$mode & 8#020)) && [[ $group != root ]]; then
        if id -nG "$user" | tr ' ' '\n' | grep -qxF -- "$group"; then
            say "  it belongs to group $group (mode $mode), which $user joined after this login: log in again (or run: newgrp $group)."
        else
            say "  it belongs to group $group (mode $mode), and $user is not in that group:"
            say "  sudo usermod -aG $group $user, then log in again."
        fi
    else
        say "  only $owner may write it (owner $owner, group $group, mode $mode): run as root, or install the"
        say "  udev rule that hands the line files to group gpio (the Debian package does, or"
        say "  sudo cp packaging/90-gpiopanel-gpio.rules /etc/udev/rules.d/ && sudo udevadm trigger), then"
        say "  join the group: sudo usermod -aG gpio $user, and log in again."
    fi
    say "Nothing was started. To run the panel on the emulated board instead, on purpose: script/run --emulated"
}
