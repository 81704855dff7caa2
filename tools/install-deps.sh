#!/bin/sh
# Installs what building and testing need on a Debian 12 machine, when it is missing, and
# zlib's source from Debian's archive into /usr/src/zlib (the bare images build it for the
# i486: the system's library is built for newer processors). On a freshly booted machine
# another package manager (the daily update) may hold the lock: this waits for it, a few
# minutes at most.
set -eu
zlib_source=/usr/src/zlib
packages="dpkg-dev cmake ninja-build g++ clang clang-format gcc-multilib g++-multilib libgtest-dev googletest python3
  libclang-rt-14-dev qemu-system-x86 seabios xorriso genisoimage makefs e2fsprogs dosfstools mtools
  fdisk gdisk gforth pforth zlib1g-dev lib32z1-dev pigz sleuthkit bochsbios libssl-dev zfs-fuse dmidecode
  bochs iproute2 dnsmasq-base bootp ipxe-qemu rpcbind nfs-ganesha nfs-ganesha-vfs libnfs-utils"
lock_wait=300 # seconds
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
need_zlib=""
[ -f "$zlib_source/inflate.c" ] || need_zlib=yes
[ -z "$missing" ] && [ -z "$need_zlib" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

# Runs apt-get with these arguments; while another package manager holds the lock, tries again
# every 5 seconds until lock_wait has passed. apt-get's own wait covers only the lock of the
# installed packages, not that of the package lists.
apt_get() {
    waited=0
    while :; do
        status=0
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$lock_wait \
            "$@" 2>"$errors" || status=$?
        [ "$status" -eq 0 ] && { cat "$errors" >&2; return 0; }
        if ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire' "$errors" ||
            [ "$waited" -ge "$lock_wait" ]; then
            cat "$errors" >&2
            return "$status"
        fi
        if [ "$waited" -eq 0 ]; then
            holder=$(sed -n 's/.*held by process \([0-9]*\) (\([^)]*\)).*/ (process \1, \2)/p' \
                "$errors" | head -n 1)
            echo "install-deps: another package manager holds the lock$holder; waiting for it" \
                "to finish, at most $((lock_wait / 60)) minutes"
        fi
        sleep 5
        waited=$((waited + 5))
    done
}

if [ -n "$need_zlib" ]; then
    # The archive's source packages, beside the binary ones the machine already lists.
    $sudo tee /etc/apt/sources.list.d/debian-source.sources >/dev/null <<'EOF2'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF2
fi
echo "install-deps: reading the package lists"
apt_get update -q
if [ -n "$missing" ]; then
    echo "install-deps: installing these packages and what they need:$missing"
    apt_get install -y -q $missing
fi
if [ -n "$need_zlib" ]; then
    echo "install-deps: fetching zlib's source into $zlib_source"
    work=$(mktemp -d)
    # The release's own version: the security archive's sources are not on every mirror.
    (cd "$work" && apt_get source -q --download-only zlib/bookworm)
    $sudo rm -rf "$zlib_source"
    $sudo dpkg-source --no-check -x "$work"/zlib_*.dsc "$zlib_source" >/dev/null
    $sudo rm -rf "$work"
fi
echo "install-deps: done"
