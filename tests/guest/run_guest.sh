#!/usr/bin/env bash
# The host backend against the real Linux 8250 driver: boots a small QEMU
# guest (Debian's cloud kernel, busybox) whose second serial port is QEMU's
# emulated 16550, makes its own device node for it (/dev/linelab-port, char
# 4:65) and runs guest_checks there, which drive it in loop-back through the
# tty line side and through `linelab run`. The host's own serial ports are
# never opened or passed to QEMU (both guest ports are backed by files), and
# the guest has no network.
#
# Usage: run_guest.sh CMAKE BUILD_DIR
#   Brings the static targets linelab_guest and guest_checks in BUILD_DIR up to date,
#   packs them with busybox into an initramfs, boots it, prints what the
#   checks print and exits with their status: 77 (skipped) when QEMU,
#   busybox-static, cpio or a guest kernel cannot be had.
# Environment: LINELAB_GUEST_KERNEL (a vmlinuz to use), LINELAB_GUEST_CACHE
#   (default /tmp/linelab-guest-cache: the kernel fetched with apt-get
#   download), LINELAB_GUEST_TIMEOUT (seconds, default 180),
#   LINELAB_GUEST_VERBOSE=1 (the whole console log on standard error).
set -euo pipefail

skip() { echo "guest: skipped: $*"; exit 77; }
die() { echo "guest: $*" >&2; exit 1; }

[[ $# -eq 2 ]] || die "usage: run_guest.sh CMAKE BUILD_DIR"
cmake=$1
build=$2

command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (apt-get install qemu-system-x86)"
command -v cpio >/dev/null || skip "no cpio (apt-get install cpio)"
busybox=/bin/busybox
[[ -x $busybox ]] || skip "no $busybox (apt-get install busybox-static)"
if LC_ALL=C readelf -lW "$busybox" 2>/dev/null | grep -q 'program interpreter'; then
    skip "$busybox is dynamically linked (apt-get install busybox-static)"
fi

cache=${LINELAB_GUEST_CACHE:-/tmp/linelab-guest-cache}
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

# The guest kernel: the vmlinuz of Debian's linux-image-cloud-amd64, whose
# 8250 driver is built in. Only that file is unpacked; nothing is installed.
fetch_kernel() {
    local pkg dir
    pkg=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
    [[ -n $pkg ]] || return 1
    dir=$(mktemp -d "$cache/dl.XXXXXX")
    if (cd "$dir" && apt-get download "$pkg") >"$dir/log" 2>&1 &&
        dpkg-deb --fsys-tarfile "$dir"/*.deb | tar -xO --wildcards './boot/vmlinuz-*' >"$dir/vmlinuz" &&
        [[ -s $dir/vmlinuz ]]; then
        mv "$dir/vmlinuz" "$cache/vmlinuz"
        rm -rf "$dir"
        return 0
    fi
    rm -rf "$dir"
    return 1
}
kernel=${LINELAB_GUEST_KERNEL:-$cache/vmlinuz}
if [[ ! -s $kernel ]]; then
    [[ -z ${LINELAB_GUEST_KERNEL:-} ]] || skip "LINELAB_GUEST_KERNEL=$kernel: no such file"
    fetch_kernel || skip "no guest kernel: apt-get download of linux-image-cloud-amd64's kernel failed"
fi
flock -u 9

# The two static binaries (part of the normal build: this is a check that they are up to date).
"$cmake" --build "$build" --target linelab_guest guest_checks -j6 >"$build/guest-build.log" 2>&1 ||
    { tail -n 30 "$build/guest-build.log" >&2; die "the static guest build failed (see $build/guest-build.log)"; }

run=$(mktemp -d /tmp/linelab-guest.XXXXXX)
qpid=
cleanup() {
    if [[ -n $qpid ]] && kill -0 "$qpid" 2>/dev/null; then
        kill "$qpid" 2>/dev/null || true
        wait "$qpid" 2>/dev/null || true
    fi
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

root=$run/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp}
cp "$busybox" "$root/bin/busybox"
cp "$build/linelab_guest" "$root/linelab"
cp "$build/guest_checks" "$root/guest_checks"
# The guest checks refuse to run unless the kernel command line says linelab_guest.
cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox mount -t devtmpfs dev /dev
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
# The port under test, by number: the guest's second 8250 (major 4, minor 65).
/bin/busybox mknod /dev/linelab-port c 4 65
/bin/busybox --install -s /bin
export PATH=/bin HOME=/tmp
exec </dev/null >/dev/console 2>&1
cd /tmp
echo "@@guest begin@@"
/guest_checks --gtest_color=no
echo "@@guest end rc=$?@@"
poweroff -f
INIT
chmod 755 "$root/init" "$root/linelab" "$root/guest_checks"
(cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet) | gzip -1 >"$run/initrd"

# Hardware KVM only; a paravirtual /dev/kvm (kvm_pvm) runs this kernel slowly or not at all.
accel=(-accel tcg)
if [[ -r /dev/kvm && -w /dev/kvm ]] && [[ -d /sys/module/kvm_intel || -d /sys/module/kvm_amd ]]; then
    accel=(-accel kvm -accel tcg)
fi
timeout_s=${LINELAB_GUEST_TIMEOUT:-180}
start=$SECONDS
timeout -k 5 "$timeout_s" qemu-system-x86_64 -nodefaults -no-user-config "${accel[@]}" -cpu max -m 256 -smp 2 \
    -display none -monitor none -nic none -no-reboot \
    -kernel "$kernel" -initrd "$run/initrd" \
    -append "console=ttyS0,115200 quiet panic=-1 rdinit=/init linelab_guest" \
    -serial "file:$run/console.log" \
    -chardev "file,id=s1,path=$run/port2.out" -serial chardev:s1 \
    </dev/null >"$run/qemu.out" 2>&1 &
qpid=$!
qrc=0
wait "$qpid" || qrc=$?
qpid=
log=$run/console.log
[[ -f $log ]] || : >"$log"
if [[ ${LINELAB_GUEST_VERBOSE:-} == 1 ]]; then
    { echo "guest: --- console (${accel[*]}, $((SECONDS - start)) s) ---"; sed 's/\r$//' "$log"; cat "$run/qemu.out"; } >&2
fi
rc=$(sed 's/\r$//' "$log" | awk -v out="$run/out" '
    BEGIN { printf "" > out }
    /@@guest begin@@/ { on = 1; next }
    on && (i = index($0, "@@guest end rc=")) {
        if (i > 1) print substr($0, 1, i - 1) > out
        s = substr($0, i + 15); sub(/@@.*/, "", s); rc = s; exit
    }
    on { print > out }
    END { print rc }')
cat "$run/out"
echo "guest: ${accel[*]}, $((SECONDS - start)) s"
if [[ $rc =~ ^[0-9]+$ ]]; then
    exit "$rc"
fi
echo "guest: the guest did not report a status (QEMU exit $qrc); console tail:" >&2
sed 's/\r$//' "$log" | tail -n 30 >&2
cat "$run/qemu.out" >&2
exit 1
