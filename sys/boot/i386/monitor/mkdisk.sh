#!/bin/sh
# Makes a demo disk that boots a boot image from BIOS: a GPT with a 1 MB "Brantix boot"
# partition for the image and an ext2 partition holding /boot/loader.help and /boot/loader.rc.
# The help is read 79 bytes a line and a tab takes 8 columns: its lines stay within 71
# characters after the tab, so that none is cut or wraps on the 80-column screen.
# usage: mkdisk.sh INSTALL-BOOT.py DISKSTAGE.bin NAME.boot OUT.img
set -eu
tool=$1 stage=$2 image=$3 out=$4
tree=$out.tree
rm -rf "$tree" "$out.tmp" "$out.fs"
mkdir -p "$tree/boot"
cat >"$tree/boot/loader.rc" <<'T'
set autoboot_delay=NO
echo This demo disk holds no kernel; type ? for the commands, help for help.
T
cat >"$tree/boot/loader.help" <<'T'
#
# Thelp DShow help on a topic
help [topic [subtopic]]

	Shows the text on a topic; "help index" lists the topics.
#
# Tlsdev DList the devices
lsdev [-v]

	Lists the disks, their partitions and the other devices; -v adds
	the sizes.
#
# Tls DList a directory
ls [-l] [path]

	Lists a directory of the current device (currdev), or of the device
	in the path.
#
# Tmore DShow files page by page
more path ...
#
# Tset DSet a variable
set name=value
#
# Tset Scurrdev DThe device files are read from
set currdev=disk0p2:
#
# Tboot DBoot a kernel
boot [kernel] [-flags]
T
# One fixed date, seed and identity for the whole file system, so that every build makes the
# same disk. mke2fs copies each file's change time, which touch cannot set: debugfs does.
date=1700000000
export E2FSPROGS_FAKE_TIME=$date
find "$tree" -exec touch -h -d "@$date" {} +
mke2fs -q -F -t ext2 -b 1024 -U 4c6f6164-6572-4469-736b-000000000002 \
    -E hash_seed=4c6f6164-6572-4469-736b-000000000004 -d "$tree" "$out.fs" 6M \
    >"$out.log" 2>&1 || { cat "$out.log" >&2; exit 1; }
(cd "$tree" && find . -mindepth 1 | sed "s|^\.\(.*\)|sif \1 ctime @$date|") |
    debugfs -w -f - "$out.fs" >"$out.log" 2>&1 || { cat "$out.log" >&2; exit 1; }
truncate -s 8M "$out.tmp"
sfdisk -q --no-reread --no-tell-kernel "$out.tmp" <<'T'
label: gpt
label-id: 4C6F6164-6572-4469-736B-000000000000
first-lba: 34
unit: sectors
start=34, size=2014, type=83BD6B9D-7F41-11DC-BE0B-001560B84F0F, uuid=4C6F6164-6572-4469-736B-000000000001
start=2048, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, uuid=4C6F6164-6572-4469-736B-000000000003
T
dd if="$out.fs" of="$out.tmp" bs=512 seek=2048 conv=notrunc status=none
python3 "$tool" "$stage" "$image" "$out.tmp" >/dev/null
rm -rf "$tree" "$out.fs" "$out.log"
mv "$out.tmp" "$out"
echo "$(basename "$out"): sha256 $(sha256sum <"$out" | cut -d ' ' -f 1)"
