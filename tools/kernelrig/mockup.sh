# Sourced by kernelrig: gpio-mockup built for a kernel that lacks it, in a
# minimal root of the kernel's own Debian release, so that the module is
# built by the compiler (and the kbuild tools) the kernel was built with.
# Uses kernelrig's fetch, die, say, as_root and series settings.

# gpio-mockup and, where the kernel lacks it, the interrupt simulator it
# needs, as one module, built in a root of the kernel's own release against
# its headers. irq_to_desc is not exported to modules; generic_handle_irq
# does the same for a simulated interrupt.
build_mockup() {
    local work=$1 config=$2 dest=$3
    local source_package=linux-source-$series log=$work/download.log
    say "downloading $source_package"
    fetch "$log" env -C "$work" apt-get "${apt_options[@]}" download "$source_package" \
        || unreachable "$source_package" "$log"
    local top=$source_package module=$work/module
    local files=("$top/drivers/gpio/gpio-mockup.c" "$top/drivers/gpio/gpiolib.h")
    local objects=gpio-mockup.o
    if ! grep -qx 'CONFIG_IRQ_SIM=y' "$config"; then
        files+=("$top/kernel/irq/irq_sim.c")
        objects+=' irq_sim.o'
    fi
    mkdir -p "$module"
    dpkg-deb --fsys-tarfile "$work"/"$source_package"_*.deb | tar -xO "./usr/src/$source_package.tar.xz" \
        | xz -dc -T0 | tar -x -C "$work" "${files[@]}" \
        || die "cannot unpack gpio-mockup from $source_package"
    (cd "$work" && cp "${files[@]}" "$module/")
    if [[ -f $module/irq_sim.c ]]; then
        sed -i 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/' "$module/irq_sim.c"
        grep -q 'generic_handle_irq(irqnum);' "$module/irq_sim.c" \
            || die "irq_sim.c of $source_package no longer has the line the rig changes"
    fi
    printf 'obj-m := gpio-mockup-rig.o\ngpio-mockup-rig-y := %s\n' "$objects" >"$module/Kbuild"

    local root=$cache_root/roots/$suite/$release
    build_root "$suite" "$root" make gcc "$compiler" libc6-dev "linux-headers-$release"
    say "building gpio-mockup with $compiler against linux-headers-$release"
    as_root rm -rf "$root/build"
    as_root cp -r "$module" "$root/build"
    as_root chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C \
        make -C "/usr/src/linux-headers-$release" M=/build modules >"$module/build.log" 2>&1 \
        || die "gpio-mockup does not build against linux-headers-$release (see $module/build.log)"
    cp "$root/build/gpio-mockup-rig.ko" "$dest/"
    as_root rm -rf "$root/build"
}

# A minimal Debian root of suite with packages, in dir, made once and kept
# while the packages asked for stay the same (other roots of the rig, for
# releases no longer set up, are removed).   build_root SUITE DIR PACKAGE...
build_root() {
    local root_suite=$1 dir=$2
    shift 2
    local wanted="$root_suite $*"
    [[ -d $dir && $(cat "$dir.packages" 2>/dev/null) == "$wanted" ]] && return 0
    local parent
    parent=$(dirname "$dir")
    mkdir -p "$parent"
    local old
    for old in "$parent"/*; do
        [[ -e $old && $old != "$dir" && $old != "$dir.packages" ]] || continue
        as_root rm -rf "$old"
    done
    local mirrors=("deb $mirror $root_suite main") log=$parent/$(basename "$dir").log
    [[ $root_suite == *-* ]] || mirrors+=("deb $security_mirror $root_suite-security main")
    say "making a $root_suite root with $*"
    : >"$log"
    local try
    for try in 1 2 3; do
        as_root rm -rf "$dir"
        echo "== try $try" >>"$log"
        if as_root mmdebstrap --variant=minbase --mode=root --format=directory --architectures=amd64 \
               --keyring="$keyring" --aptopt='Acquire::Languages "none"' \
               --include="$(IFS=,; echo "$*")" "$root_suite" "$dir" "${mirrors[@]}" </dev/null >>"$log" 2>&1; then
            echo "$wanted" >"$dir.packages"
            return 0
        fi
        # Only a download is worth trying again.
        grep -qE 'Failed to fetch|Could not resolve|Connection failed|Temporary failure|apt download failed|Unable to connect' "$log" \
            || { as_root rm -rf "$dir"; die "mmdebstrap cannot make the $root_suite root (see $log)"; }
        if (( try < 3 )); then
            say "download failed (try $try of 3; see $log), trying again in $retry_pause s"
            sleep "$retry_pause"
        fi
    done
    as_root rm -rf "$dir"
    unreachable "a $root_suite root with $*" "$log"
}
