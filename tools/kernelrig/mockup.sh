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

# A minimal Debian root of suite with packages, in dir, made once by the
# project's root maker and kept while the packages asked for stay the same
# (other roots of the rig, for releases no longer set up, are removed).
#   build_root SUITE DIR PACKAGE...
build_root() {
    local root_suite=$1 dir=$2
    shift 2
    local parent old
    parent=$(dirname "$dir")
    mkdir -p "$parent"
    for old in "$parent"/*; do
        case $old in "$dir" | "$dir".*) continue ;; esac
        as_root rm -rf "$old"
    done
    local packages
    packages=$(IFS=,; echo "$*")
    as_root env DEBROOT_MIRROR="$mirror" DEBROOT_SECURITY_MIRROR="$security_mirror" \
        "$here/../debroot/debroot" --suite "$root_suite" --arch amd64 --include "$packages" --out "$dir" \
        >"$parent/debroot.err" 2>&1 \
        || die "$(grep '^debroot: ' "$parent/debroot.err" | tail -n1 | sed 's/^debroot: //')"
}
