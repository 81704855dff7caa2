#!/bin/sh
# Installs what building and testing need on a Debian 12 machine, when it is missing.
set -eu
packages="cmake ninja-build g++ clang clang-format gcc-multilib g++-multilib libgtest-dev python3
  qemu-system-x86 seabios xorriso e2fsprogs fdisk gdisk gforth pforth"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
