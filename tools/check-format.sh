#!/bin/sh
# Fails when a C++ file of the tree is not as the root's .clang-format lays it out; names them.
set -eu
cd "$(dirname "$0")/.."
find lib sys sim tests tools -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run -Werror
