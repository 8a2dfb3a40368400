#!/bin/sh
# Stress, not timed: runs skrub over and over against processes that hold a
# file the whole time while thread after thread of them execs (the e2e
# test's exec_loop), as an unprivileged user, several copies at once beside
# busy loops. Prints, per copy and in all, how many runs lost the held file
# and how many took their snapshot whole; exits 1 after any loss.
#
#   bench/exec_race.sh [options]
#     --runs N       runs per copy (default 1000)
#     --copies K     copies at once, each with its own holder (default 4)
#     --load L       busy loops beside them (default: one per CPU)
#     --nice N       the copies' niceness, against the loops' 0 (default 10)
#     --slow         skrub preempted at random points between its calls
#                    (tests/linux/e2e/exec/slow_calls.cpp, preloaded)
#     --pipes P      each holder's main thread ends slowly (exec_loop P)
#     The last two make the rare interleavings of a loaded machine common.
#     --user NAME    the user, when run as root (default skrubtest)
#     --skrub PATH   the program (default build/test/tests/skrub_plain)
#     --loop PATH    the holder (default build/test/tests/exec_loop)
#
# Each copy works in a fixture of its own under a mktemp directory of /tmp;
# the holders and busy loops are stopped, by their pid, when the script
# ends.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
runs=1000
copies=4
load=$(nproc)
niceness=10
slow=
preload=
pipes=
user=skrubtest
skrub=$top/build/test/tests/skrub_plain
loop=$top/build/test/tests/exec_loop

while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift ;;
    --copies) copies=$2; shift ;;
    --load) load=$2; shift ;;
    --nice) niceness=$2; shift ;;
    --slow) slow=1 ;;
    --pipes) pipes=$2; shift ;;
    --preload) preload=$2; shift ;;  # internal
    --user) user=$2; shift ;;
    --skrub) skrub=$2; shift ;;
    --loop) loop=$2; shift ;;
    --copy) # internal: one copy, already as the user: --copy DIR RUNS
        dir=$2 n=$3
        cd "$dir"
        mkdir OLD
        : > OLD/HELD.TXT
        # The holder's descriptor 3 has no close-on-exec: every exec keeps it.
        (exec 3< OLD/HELD.TXT; exec "$loop" $pipes) &
        holder=$!
        sleep 0.2
        lost=0 ended=0 whole=0 i=0
        while [ $i -lt "$n" ]; do
            : > OLD/A.TXT
            LD_PRELOAD=$preload "$skrub" old > /dev/null 2>&1 || true
            if [ ! -e OLD/HELD.TXT ]; then
                # A holder that ended let its file go: that is no loss.
                state=$(cut -d' ' -f3 "/proc/$holder/stat" 2>/dev/null || echo gone)
                case $state in
                Z | X | gone) ended=$((ended + 1)) ;;
                *) lost=$((lost + 1)) ;;
                esac
                mkdir -p OLD
                : > OLD/HELD.TXT
                kill "$holder" 2>/dev/null || true
                wait "$holder" 2>/dev/null || true
                (exec 3< OLD/HELD.TXT; exec "$loop" $pipes) &
                holder=$!
                sleep 0.2
            fi
            [ -e OLD/A.TXT ] || whole=$((whole + 1))
            i=$((i + 1))
        done
        kill "$holder" 2>/dev/null || true
        wait "$holder" 2>/dev/null || true
        echo "$lost $whole $n $ended"
        exit 0 ;;
    *) sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
    shift
done
[ -x "$skrub" ] || { echo "exec_race.sh: no $skrub" >&2; exit 1; }
[ -x "$loop" ] || { echo "exec_race.sh: no $loop" >&2; exit 1; }

as_user=
if [ "$(id -u)" = 0 ]; then
    id -u "$user" >/dev/null 2>&1 || { echo "exec_race.sh: no user $user" >&2; exit 1; }
    as_user="setpriv --reuid=$user --regid=$(id -g "$user") --clear-groups"
fi

work=$(mktemp -d /tmp/skrub-execrace.XXXXXX)
chmod 755 "$work"
if [ -n "$slow" ]; then
    preload=$work/slow_calls.so
    c++ -O2 -shared -fPIC -o "$preload" "$top/tests/linux/e2e/exec/slow_calls.cpp" -ldl
fi
pids=
stop() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pids; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM

busy=0
while [ $busy -lt "$load" ]; do
    sh -c 'while :; do :; done' &
    pids="$pids $!"
    busy=$((busy + 1))
done
c=0
while [ $c -lt "$copies" ]; do
    mkdir "$work/$c"
    [ -z "$as_user" ] || chown "$user" "$work/$c"
    nice -n "$niceness" $as_user "$0" --skrub "$skrub" --loop "$loop" --preload "$preload" ${pipes:+--pipes "$pipes"} --copy "$work/$c" "$runs" > "$work/$c.out" &
    pids="$pids $!"
    c=$((c + 1))
done
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) CPUs; Linux $(uname -r); $copies copies of $runs runs as $(if [ -n "$as_user" ]; then echo "$user"; else id -un; fi), $load busy loops, nice $niceness${slow:+, skrub slowed}${pipes:+, exec_loop $pipes}"
echo "skrub: $skrub (tree at $(git -C "$top" log -1 --format=%h 2>/dev/null))"
c=0 total_lost=0 total_whole=0 total=0
while [ $c -lt "$copies" ]; do
    # The copies were started last; wait for each by its pid.
    set -- $pids
    shift "$load"
    shift "$c"
    wait "$1" || true
    read -r lost whole n ended < "$work/$c.out" || { echo "copy $c: no result" >&2; lost=0 whole=0 n=0 ended=0; }
    note=
    [ "$ended" = 0 ] || note=", and $ended more with its holder ended"
    echo "copy $c: $lost lost, $whole of $n whole$note"
    total_lost=$((total_lost + lost)) total_whole=$((total_whole + whole)) total=$((total + n))
    c=$((c + 1))
done
echo "all: $total_lost lost, $total_whole of $total whole"
[ "$total_lost" = 0 ]
