#!/usr/bin/env bash
# Keeps the door's layers honest, from the #include lines alone.
#
#  1. Only src/platform talks to the system: every other file under src/
#     includes the C++ standard library and the project's own headers, and
#     no <unistd.h>, <fcntl.h>, <sys/...> or any other system header.
#  2. Includes run down the layers. Each file has a rank; a file may include
#     headers of its own rank or lower. The ranks:
#       0 platform
#       1 the session record, the waits, the generator, the text helpers and
#         the sysop's log (startup/host_session.h, startup/waiting, startup/rng,
#         startup/game_name.h, startup/text_helpers, startup/door_log), which
#         every layer uses
#       2 sharedfile
#       3 terminal
#       4 nodes, players, and start-up's loaders (host_session.cpp, config,
#         door32_drop)
#       5 game
#       6 the program entry and the reset of all state (startup/entry,
#         startup/door_state, main.cpp)
#     One arrow points up by design, and only this one: the hot keys at a
#     prompt open the who's-online list and the message dialogue, so
#     terminal/input.cpp may include nodes/. (The shared-file layer tells the
#     caller about waits and failures through a reporter installed from
#     above, terminal/share_report.h, and includes nothing above it.)
#
# Usage: check-layers.sh [SRC_DIR]   (default: the src/ beside this script)
#        check-layers.sh --self-test (plants each kind of fault in a scratch
#                                     tree and fails unless every one is found)
set -u

rank_of() {
    case "$1" in
    platform/*) echo 0 ;;
    startup/host_session.h | startup/waiting.* | startup/rng.* | startup/game_name.h | startup/text_helpers.* | startup/command_line.* | startup/door_log.*) echo 1 ;;
    sharedfile/*) echo 2 ;;
    terminal/*) echo 3 ;;
    nodes/* | players/* | startup/host_session.cpp | startup/config.* | startup/*_drop.*) echo 4 ;;
    game/*) echo 5 ;;
    startup/entry.* | startup/door_state.* | main.cpp) echo 6 ;;
    *) echo unknown ;;
    esac
}

designed_upward() { # from-file to-header
    case "$1:$2" in
    terminal/input.cpp:nodes/*) return 0 ;;
    esac
    return 1
}

# The C++20 standard library's headers; anything else in angle brackets is
# the system's.
STD_HEADERS=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv
cfloat charconv chrono cinttypes climits clocale cmath codecvt compare complex
concepts condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint
cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution
filesystem format forward_list fstream functional future initializer_list iomanip
ios iosfwd iostream istream iterator latch limits list locale map memory
memory_resource mutex new numbers numeric optional ostream queue random ranges
ratio regex scoped_allocator semaphore set shared_mutex source_location span
sstream stack stdexcept stop_token streambuf string string_view syncstream
system_error thread tuple type_traits typeindex typeinfo unordered_map
unordered_set utility valarray variant vector version "
STD_HEADERS=" $(echo $STD_HEADERS) "  # one space between names, and around them

check_tree() { # src dir; prints faults, returns 1 if any
    local src=$1 faults=0 file rel line target tr fr
    while IFS= read -r file; do
        rel=${file#"$src"/}
        fr=$(rank_of "$rel")
        if [ "$fr" = unknown ]; then
            echo "$rel: no layer is known for this file (add it to tools/check-layers.sh)"
            faults=1
            continue
        fi
        while IFS= read -r line; do
            if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
                target=${BASH_REMATCH[1]}
                if [ "$fr" != 0 ] && [[ $STD_HEADERS != *" $target "* ]]; then
                    echo "$rel: includes the system header <$target>; only src/platform may"
                    faults=1
                fi
            elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
                target=${BASH_REMATCH[1]}
                tr=$(rank_of "$target")
                if [ "$tr" = unknown ]; then
                    echo "$rel: includes \"$target\", which is in no layer"
                    faults=1
                elif [ "$tr" -gt "$fr" ] && ! designed_upward "$rel" "$target"; then
                    echo "$rel: includes \"$target\", a higher layer ($fr -> $tr)"
                    faults=1
                fi
            fi
        done <"$file"
    done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
    return $faults
}

self_test() {
    local tmp status=0
    tmp=$(mktemp -d) || exit 2
    trap 'rm -rf "$tmp"' RETURN
    mkdir -p "$tmp"/{platform,terminal,game,nodes,players,sharedfile}
    printf '#include <unistd.h>\n' >"$tmp/platform/ok.cpp"
    printf '#include <cstdint>\n#include <cstdio>\n#include <vector>\n#include "platform/ok.h"\n' >"$tmp/game/ok.cpp"
    printf '#include "nodes/node_status.h"\n' >"$tmp/terminal/input.cpp"
    if ! check_tree "$tmp" >/dev/null; then
        echo "self-test: a clean tree was refused"
        status=1
    fi
    local -a planted=(
        'terminal/output.cpp|#include <fcntl.h>|system header'
        'players/players.cpp|#include "game/menu.h"|higher layer'
        'terminal/output.cpp|#include "nodes/node_status.h"|higher layer'
        'game/menu.cpp|#include "startup/entry.h"|higher layer'
        'sharedfile/shared_file.cpp|#include "terminal/output.h"|higher layer'
        'nodes/x.cpp|#  include <sys/stat.h>|system header'
        'misc/x.cpp|#include <vector>|no layer'
    )
    local entry file text want out
    for entry in "${planted[@]}"; do
        IFS='|' read -r file text want <<<"$entry"
        mkdir -p "$tmp/$(dirname "$file")"
        printf '%s\n' "$text" >"$tmp/$file"
        out=$(check_tree "$tmp")
        if [[ $out != *"$file"*"$want"* ]]; then
            echo "self-test: '$text' in $file was not reported as $want"
            status=1
        fi
        rm -f "$tmp/$file"
    done
    [ $status = 0 ] && echo "layering self-test: every planted fault found"
    return $status
}

if [ "${1:-}" = --self-test ]; then
    self_test
    exit $?
fi
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
if check_tree "$src"; then
    echo "layering: every include runs down the layers"
else
    exit 1
fi
