#!/bin/sh
# Runs Forth test files on the kit and fails unless every test passed and the run reached the
# end: the testers print a line for each failure but keep no count, and a run that stops early
# prints no failure either.
set -u
runner=$1
shift
out=$("$runner" "$@" 2>&1)
status=$?
printf '%s\n' "$out"
if [ $status -ne 0 ]; then
    echo "check_suite: $runner exited with status $status"
    exit 1
fi
if printf '%s\n' "$out" | grep -E "INCORRECT RESULT|WRONG NUMBER|Error:" >/dev/null; then
    echo "check_suite: some tests failed"
    exit 1
fi
if [ "$(printf '%s\n' "$out" | tail -n 1)" != "END OF TESTS" ]; then
    echo "check_suite: the run did not reach END OF TESTS"
    exit 1
fi
