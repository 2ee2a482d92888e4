#!/usr/bin/env bash
# The Linux build and suite once more in a fresh Debian 13 ("trixie") root,
# made with debootstrap from the package source that apt uses on this machine,
# so that the release after this one keeps building and passing too. Only the
# plain Linux build and its tests run there; the other legs stay on the host.
#
# The root, with what the build needs installed by scripts/setup.sh, is kept
# as a tarball in the per-user cache (~/.cache/varnel, or under
# $XDG_CACHE_HOME) for a week, then made again; every run unpacks it afresh
# into a folder of its own beside it, removed when the run ends, so nothing of
# one run reaches the next. The mounts the root
# needs live in a mount namespace of their own, which the kernel drops when
# the run ends, however it ends.
# Needs root (through sudo otherwise) and the debootstrap package.
# VARNEL_DEBIAN_MIRROR names the package source when apt's is not Debian's.
# Usage: scripts/test-debian13.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"
suite=trixie

if [ "${1:-}" = --in-namespace ]; then
    root=$2
    # Only ever in the namespace that unshare made below for this shell, not
    # in its caller's: mounted there, the root's mounts would outlive the run.
    if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink "/proc/$PPID/ns/mnt")" ]; then
        echo "test-debian13: --in-namespace is for the script itself, in a mount namespace of its own" >&2
        exit 2
    fi
    # Mounted only in this namespace; unmounted on the way out as well, so
    # that the root can be removed while this shell's parent still runs.
    mounted=()
    unmount_all() {
        local i
        for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
            umount -l "${mounted[i]}" 2>/dev/null || true
        done
    }
    trap unmount_all EXIT
    mount_in_root() {
        local target="$root$1"
        shift
        mkdir -p "$target"
        mount "$@" "$target"
        mounted+=("$target")
    }
    mount_in_root /proc -t proc proc
    mount_in_root /sys -t sysfs -o ro sysfs
    mount_in_root /dev -t tmpfs -o mode=0755,nosuid tmpfs
    for node in null zero full random urandom tty; do
        touch "$root/dev/$node"
        mount --bind "/dev/$node" "$root/dev/$node"
        mounted+=("$root/dev/$node")
    done
    mount_in_root /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts
    ln -s pts/ptmx "$root/dev/ptmx"
    # What a shell's process substitution and redirections to a stream name use.
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
    mount_in_root /dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs
    mount_in_root /tmp -t tmpfs -o mode=1777,nosuid,nodev tmpfs
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    # The environment a new login has, nothing of the caller's.
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 TERM=dumb bash -c "set -euo pipefail; cd /src; $3"
    exit
fi

if [ "$(id -u)" -ne 0 ]; then
    exec sudo bash "$0" "$@"
fi
source scripts/packages.sh
bash scripts/setup.sh debootstrap zstd

# Debian's main archive as apt here reaches it: a mirror, a proxy or a
# snapshot, never a name written into this script.
mirror="${VARNEL_DEBIAN_MIRROR:-}"
if [ -z "$mirror" ]; then
    mirror="$(apt-get indextargets --format '$(LABEL) $(REPO_URI)' 'Created-By: Packages' 2>/dev/null |
        awk '$1 == "Debian" { print $2; exit }')"
fi
if [ -z "$mirror" ]; then
    echo "Debian 13 was not tested: apt has no Debian package source here. Set VARNEL_DEBIAN_MIRROR to one."
    exit 0
fi

cache="${XDG_CACHE_HOME:-$HOME/.cache}/varnel/debian13"
mkdir -p "$cache"
chmod 0700 "$cache"
# A new list of packages, another source or a week's age make the root anew.
key="$(printf '%s\n' "$suite" "$mirror" "${build_packages[@]}" "${linux_test_packages[@]}" \
    "${metadata_check_packages[@]}" |
    sha256sum | cut -c1-16)"
tarball="$cache/root-$key.tar.zst"

# A root is removed only when nothing is mounted in it: a mount left from a
# run that was killed would otherwise take the host's files with it.
remove_root() {
    if [ -d "$1" ]; then
        if findmnt -rn -o TARGET | grep -q -F "$(realpath "$1")/"; then
            echo "test-debian13: something is still mounted in $1; not removing it" >&2
            exit 1
        fi
        rm -rf --one-file-system "$1"
    fi
}

# The source as committed or changed here, without build outputs.
copy_source() {
    mkdir -p "$1/src"
    git -C "$top" ls-files -z --cached --others --exclude-standard |
        (cd "$top" && xargs -0 -r tar -cf - --no-recursion --ignore-failed-read) | tar -C "$1/src" -x -i -f -
}

started=$SECONDS
# Other runs of the same user may go on beside this one: the root is made by
# one at a time, each holding the lock alone, and unpacked while others may
# unpack it too; each run has a folder of its own.
exec 8>"$cache/.lock"
flock -x 8
if [ ! -f "$tarball" ] || [ -n "$(find "$tarball" -mtime +6)" ]; then
    echo "Making a Debian 13 root from $mirror (a few minutes; kept for a week in $cache)"
    rm -f "$cache"/root-*.tar.zst
    remove_root "$cache/make"
    debootstrap --variant=minbase "$suite" "$cache/make" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
    # Packages install here without starting services.
    printf '#!/bin/sh\nexit 101\n' >"$cache/make/usr/sbin/policy-rc.d"
    chmod 0755 "$cache/make/usr/sbin/policy-rc.d"
    copy_source "$cache/make"
    unshare --mount --propagation private bash "$0" --in-namespace "$cache/make" \
        'source scripts/packages.sh
        bash scripts/setup.sh "${build_packages[@]}" "${linux_test_packages[@]}" "${metadata_check_packages[@]}"
        apt-get clean' >"$cache/packages.log" 2>&1 || { tail -n 30 "$cache/packages.log" >&2; exit 1; }
    rm -rf "$cache/make/src" "$cache/make/var/lib/apt/lists/"*
    tar -C "$cache/make" --zstd -cf "$tarball.part" .
    mv "$tarball.part" "$tarball"
    remove_root "$cache/make"
    echo "The Debian 13 root took $((SECONDS - started)) s to make."
fi

flock -s 8
# What a run that was killed left, a day later.
while IFS= read -r old; do
    remove_root "$old"
done < <(find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'run.*' -mtime +0)
run="$(mktemp -d "$cache/run.XXXXXX")"
trap 'remove_root "$run"' EXIT
tar -C "$run" --zstd -xf "$tarball"
flock -u 8
copy_source "$run"
# The same build as scripts/test.sh makes on the host; whatever the scripts
# now need that the cached root lacks, they install.
unshare --mount --propagation private bash "$0" --in-namespace "$run" '
    source scripts/packages.sh
    bash scripts/setup.sh "${metadata_check_packages[@]}"
    mkdir -p build
    bash scripts/test-linux.sh 2>&1 | tee build/test-linux.log
    # A warning of the newer CMake or Qt shows here first, and fails the leg.
    if grep -q "CMake Warning" build/test-linux.log; then exit 1; fi
    # The validators of this release on the menu entry and the metadata the package installs.
    desktop-file-validate build/debug/resources/linux/*.desktop
    appstreamcli validate --no-net build/debug/resources/linux/*.metainfo.xml'
echo "Debian 13: the Linux build and suite passed, in $((SECONDS - started)) s."
