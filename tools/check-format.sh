#!/usr/bin/env bash
# Fails when a C++ file of the repository is not as .clang-format lays it
# out, naming each such file and what clang-format would change.
#
# Usage: check-format.sh [REPO_DIR]   (default: the repository of this script)
set -u
repo="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$repo" || exit 2

if ! command -v clang-format >/dev/null 2>&1; then
    echo "check-format: clang-format is not installed (make test installs it)" >&2
    exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find src tests tools bench fuzz -name '*.cpp' -o -name '*.h' | sort)
fi

bad=0
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "check-format: $f is not formatted; clang-format -i $f would change:"
        clang-format "$f" | diff -u "$f" - | head -n 20
        bad=1
    fi
done
if [ "$bad" -eq 0 ]; then
    echo "check-format: ${#files[@]} files as .clang-format lays them out"
fi
exit "$bad"
