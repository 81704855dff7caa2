#!/bin/sh
# Runs a command beside a zfs-fuse daemon of its own. zfs-fuse serves every zpool command
# through one socket, allows one daemon per machine by a lock file and imports the pools of its
# cache file when it starts: this daemon runs in a mount namespace of its own, with its own
# socket, lock, state and configuration directories, so it meets no other daemon and no other
# pool, and several run at once. In that namespace VDEVDIR is /dev/shm, so vdev files made
# there are named as disks are (shm/NAME once "/dev/" is taken off). The daemon writes to
# WORKDIR/zfs-fuse.log and is stopped when the command ends. Needs root and /dev/fuse.
# Usage: tools/zfs-fuse-private.sh VDEVDIR WORKDIR COMMAND [ARGUMENT...]
set -eu
if [ "${ZFS_FUSE_PRIVATE:-}" != inside ]; then
    mkdir -p /var/run/zfs /var/lock/zfs /var/lib/zfs /etc/zfs "$1" "$2/etc"
    # The daemon leaves the working directory: its paths are absolute.
    vdevs=$(cd "$1" && pwd)
    work=$(cd "$2" && pwd)
    shift 2
    ZFS_FUSE_PRIVATE=inside exec unshare --mount --propagation private sh "$0" "$vdevs" "$work" "$@"
fi
vdevs=$1
work=$2
shift 2
for dir in /var/run/zfs /var/lock/zfs /var/lib/zfs; do
    mount -t tmpfs zfs-private "$dir"
done
mount --bind "$work/etc" /etc/zfs
mount --bind "$vdevs" /dev/shm
zfs-fuse --no-kstat-mount -p "$work/zfs-fuse.pid" >"$work/zfs-fuse.log" 2>&1
for i in $(seq 100); do
    [ -S /var/run/zfs/zfs_socket ] && break
    sleep 0.1
done
status=0
"$@" || status=$?
kill "$(cat "$work/zfs-fuse.pid")" 2>/dev/null || true
exit $status
