#!/bin/sh
# The daemon running the demo dashboard in the foreground with the Image driver, measured
# with /usr/bin/time -v: CPU seconds and peak resident memory.
# Usage: bench/whole_process.sh BUILD_DIR [SECONDS]   (default 60 seconds)
set -eu
dir=${1:-build-bench}
seconds=${2:-${WHOLE_PROCESS_SECONDS:-60}}
bin="$dir/tablotron"
[ -x "$bin" ] || { echo "whole_process: no binary $bin" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "whole_process: /usr/bin/time is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/tablotron-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The daemon refuses configuration files that others can read.
cp examples/demo.conf "$work/demo.conf"
chmod 600 "$work/demo.conf"

echo "whole_process: demo dashboard for $seconds s (-F, Image driver)"
status=0
/usr/bin/time -v -o "$work/time.txt" \
    timeout -s TERM "$seconds" "$bin" -F -f "$work/demo.conf" -o "$work/tablotron.png" \
    >"$work/out.txt" 2>&1 || status=$?
# timeout's 124 is the normal end of the run
if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then
    echo "whole_process: the daemon ended with status $status" >&2
    tail -n 20 "$work/out.txt" >&2
    exit 1
fi

awk -F': ' -v seconds="$seconds" '
    /User time/                { user = $2 }
    /System time/              { sys = $2 }
    /Maximum resident set size/ { rss = $2 }
    END {
        printf "whole_process: %d s wall, CPU %.2f s (user %.2f, system %.2f), %.3f%% of one core\n",
            seconds, user + sys, user, sys, 100 * (user + sys) / seconds
        printf "whole_process: peak resident memory %d KiB\n", rss
    }' "$work/time.txt"
