#!/usr/bin/env bash
# Sums up the runs of make test from the JUnit files ctest wrote, one
# NAME=FILE per run, in the order given. Prints a line per run and then, as
# the very last line, "total: N passed, M failed". A run without its file
# never got to its tests (its build failed): it counts as one failure, so
# the total can never read as a clean run. Exits 1 when anything failed.
#
# ctest marks each test status="run" (passed), "fail", "notrun" or
# "disabled". A "notrun" test skipped itself when its <skipped> message names
# the skip rule (SKIP_REGULAR_EXPRESSION, SKIP_RETURN_CODE); any other
# "notrun", such as a missing test program, is a failure, as ctest counts it.
#
# Usage: test-summary.sh NAME=FILE...
set -u
total_passed=0
total_failed=0
parts=()
for arg in "$@"; do
    name=${arg%%=*}
    file=${arg#*=}
    if [ ! -s "$file" ]; then
        echo "$name: did not run (its build or set-up failed)"
        total_failed=$((total_failed + 1))
        parts+=("$name not run")
        continue
    fi
    passed=$(grep -c '<testcase .*status="run"' "$file")
    failed=$(grep -c '<testcase .*status="fail"' "$file")
    notrun=$(grep -c '<testcase .*status="notrun"' "$file")
    skipped=$(grep -c '<skipped message="SKIP_' "$file")
    disabled=$(grep -c '<testcase .*status="disabled"' "$file")
    failed=$((failed + notrun - skipped))
    skipped=$((skipped + disabled))
    echo "$name: $passed passed, $failed failed, $skipped skipped"
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    parts+=("$name $passed")
done
(IFS=,; echo "make test: ${parts[*]}" | sed 's/,/, /g')
echo "total: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
