#!/bin/sh
# The daemon in the foreground on the demo dashboard, once with the Image driver, once with
# the DPF driver on the fake frame (preloaded in place of libusb), measured from /proc after a
# warm-up: CPU per refresh (the dashboard refreshes once a second), wake-ups a second (sleeps
# that ended) and peak resident memory, each printed against its goal; the DPF driver once more
# on the dashboard without its two graphs, and what they cost; the Framebuffer driver on the
# file-backed fake framebuffer against the DPF figure; the SmartScreen driver on each
# family's fake screen (bench/screen_peer.cpp on a pseudo-terminal, the 320x480 example), with
# the bytes and bitmaps the screen received against the pixels that changed; then the floor
# under the DPF figure (bench/idle_floor.cpp).
# Usage: bench/whole_process.sh BUILD_DIR [SECONDS]   (default 60 seconds of measuring per run)
set -eu
. bench/frame_dashboard.shlib
dir=${1:-build-bench}
seconds=${2:-${WHOLE_PROCESS_SECONDS:-60}}
warmup=${WHOLE_PROCESS_WARMUP:-3}
# The demo's graphs are 144 columns wide at a column a second: the DPF runs measure them full.
graph_warmup=${WHOLE_PROCESS_GRAPH_WARMUP:-150}
bin="$dir/tablotron"
preload="$dir/bench/libpreload_frame.so"
[ -x "$bin" ] || { echo "whole_process: no binary $bin" >&2; exit 1; }

work=$(mktemp -d /tmp/tablotron-bench-XXXXXX)
# The fake framebuffer's memory in RAM, as a framebuffer's is: a file on a disk would add the
# file system's write-back faults to the daemon's figure.
fbdir=$(mktemp -d /dev/shm/tablotron-fb-XXXXXX 2>/dev/null || echo "$work")
pid=""
peer=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; [ -n "$peer" ] && kill $peer 2>/dev/null; rm -rf "$work" "$fbdir"' EXIT

# CPU time in microseconds and voluntary context switches of a process.
cpu_us() { awk '/^se.sum_exec_runtime/ { printf "%d\n", $3 * 1000 }' "/proc/$1/sched"; }
wakeups() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }
peak_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

# run NAME CONFIG GOAL_CPU_MS GOAL_RSS_KIB [ENV...]: the daemon on CONFIG, measured.
run() {
    name=$1 conf=$2 goal_ms=$3 goal_kib=$4
    shift 4
    env "$@" "$bin" -F -q -f "$conf" -o "$work/tablotron.png" >"$work/$name.out" 2>&1 &
    pid=$!
    sleep "$warmup"
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "whole_process: $name: the daemon ended at start" >&2
        tail -n 20 "$work/$name.out" >&2
        exit 1
    fi
    c0=$(cpu_us "$pid") w0=$(wakeups "$pid")
    sleep "$seconds"
    c1=$(cpu_us "$pid") w1=$(wakeups "$pid") rss=$(peak_kib "$pid")
    kill -TERM "$pid"
    wait "$pid" || true
    pid=""
    awk -v work="$work" -v name="$name" -v s="$seconds" -v c="$((c1 - c0))" -v w="$((w1 - w0))" -v rss="$rss" \
        -v goal_ms="$goal_ms" -v goal_kib="$goal_kib" 'BEGIN {
        ms = c / 1000 / s
        printf "whole_process: %s: CPU per refresh %.3f ms (goal %s ms) %s\n", name, ms, goal_ms, ms <= goal_ms ? "ok" : "OVER"
        printf "%.6f\n", ms > (work "/" name ".ms")
        printf "whole_process: %s: wake-ups a second %.1f\n", name, w / s
        printf "whole_process: %s: peak resident memory %d KiB (goal %d KiB) %s\n", name, rss, goal_kib, rss <= goal_kib ? "ok" : "OVER"
    }'
    [ -f "$work/tablotron.png" ] && [ "$name" = Image ] &&
        echo "whole_process: $name: file size $(wc -c <"$work/tablotron.png") bytes"
    return 0
}

# The daemon refuses configuration files that others can read.
cp examples/demo.conf "$work/image.conf"
# The same dashboard on a 320 x 240 frame.
frame_dashboard "$work/dpf.conf"
# And once more without its graphs (their places in the layout), to tell what they cost.
sed "/ 'CpuGraph'\$/d; / 'NetGraph'\$/d" "$work/dpf.conf" >"$work/dpf-nographs.conf"
chmod 600 "$work/image.conf" "$work/dpf.conf" "$work/dpf-nographs.conf"

echo "whole_process: demo dashboard, ${warmup} s warm-up, then $seconds s measured"
run Image "$work/image.conf" 6 12288
if [ -f "$preload" ]; then
    image_warmup=$warmup
    warmup=$graph_warmup
    echo "whole_process: DPF runs: $warmup s warm-up, so that the graphs are full"
    run DPF "$work/dpf.conf" 0.4 6144 LD_PRELOAD="$preload"
    run DPF-nographs "$work/dpf-nographs.conf" 0.4 6144 LD_PRELOAD="$preload"
    awk -v with="$(cat "$work/DPF.ms")" -v without="$(cat "$work/DPF-nographs.ms")" 'BEGIN {
        r = without > 0 ? with / without : 0
        printf "whole_process: DPF: the two graphs: CPU per refresh %.3f ms against %.3f ms without them, ratio %.2f (goal 1.1) %s\n", with, without, r, r <= 1.1 ? "ok" : "OVER"
    }'
    warmup=$image_warmup
else
    echo "whole_process: DPF: no $preload, skipped" >&2
fi

# The same dashboard on a 320 x 240 16-bit framebuffer: the file-backed fake of the tests
# (tests/fakes/README.md), in the binary when the build has TABLOTRON_TEST_SEAMS (make bench).
# Goal: no more CPU than the DPF driver in this run.
if grep -q '^TABLOTRON_TEST_SEAMS:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
    head -c $((320 * 240 * 2)) /dev/zero >"$fbdir/fb"
    printf 'size 320 240\n' >"$fbdir/fb.layout"
    sed "s/^Display 'Image'/Display 'Screen'/" examples/demo.conf >"$work/fb.conf"
    cat >>"$work/fb.conf" <<EOF
Display Screen {
    Driver 'Framebuffer'
    Device '$fbdir/fb'
    Font '6x8'
    basecolor '0c1a24'
    foreground 'd8e4ecff'
    background '00000000'
}
EOF
    chmod 600 "$work/fb.conf"
    # As the DPF runs: graphs full.
    image_warmup=$warmup
    warmup=$graph_warmup
    run Framebuffer "$work/fb.conf" "$(cat "$work/DPF.ms" 2>/dev/null || echo 0.4)" 6144
    warmup=$image_warmup
else
    echo "whole_process: Framebuffer: the binary has no test seams (TABLOTRON_TEST_SEAMS), skipped" >&2
fi

# The 320x480 example on each family's fake screen. CPU: at most 1.2 times the DPF dashboard's.
# The DPF dashboard runs again beside them over the same seconds, and each of the three runs
# SCREEN_INSTANCES times at once (default 3), the median taken: from one run to the next, and
# from one process to its twin, this machine differs more than the drivers do. Bytes: at most
# 1.3 times the changed pixels' two bytes each plus the bitmaps' command bytes (the first
# screen of each family counted); the start-up screen once, whole.
peer_bin="$dir/bench/screen_peer"
instances=${SCREEN_INSTANCES:-3}
if [ -x "$peer_bin" ] && [ -f "$preload" ]; then
    pid="" peer=""
    for i in $(seq "$instances"); do
        LD_PRELOAD="$preload" "$bin" -F -q -f "$work/dpf.conf" >"$work/beside$i.out" 2>&1 &
        pid="$pid $!"
        echo "D $!" >>"$work/screens"
        for family in A B; do
            "$peer_bin" "$family" "$work/port$family$i" >"$work/peer$family$i.out" &
            peer="$peer $!"
            for _ in 1 2 3 4 5 6 7 8 9 10; do [ -s "$work/port$family$i" ] && break; sleep 0.1; done
            sed -e "s|^    Port 'auto'|    Port '$(cat "$work/port$family$i")'|" -e "s|^    Protocol 'auto'|    Protocol '$family'|" \
                examples/smartscreen-320x480.conf >"$work/screen$family$i.conf"
            chmod 600 "$work/screen$family$i.conf"
            "$bin" -F -q -f "$work/screen$family$i.conf" >"$work/SmartScreen-$family$i.out" 2>&1 &
            pid="$pid $!"
            echo "$family $!" >>"$work/screens"
        done
    done
    # As long a warm-up as the DPF runs had: the graphs as far filled.
    echo "whole_process: SmartScreen: $instances of family A, of family B and of the DPF dashboard side by side, $graph_warmup s warm-up, then $seconds s measured"
    sleep "$graph_warmup"
    for p in $pid; do
        kill -0 "$p" 2>/dev/null || { echo "whole_process: SmartScreen: a daemon ended at start" >&2; exit 1; }
    done
    while read -r kind p; do echo "$kind $p $(cpu_us "$p") $(wakeups "$p")"; done <"$work/screens" >"$work/screens0"
    kill -USR1 $peer
    sleep "$seconds"
    while read -r kind p; do echo "$kind $p $(cpu_us "$p") $(wakeups "$p") $(peak_kib "$p")"; done <"$work/screens" >"$work/screens1"
    kill -USR1 $peer
    kill -TERM $pid
    wait $pid || true
    pid=""
    kill -TERM $peer
    wait $peer || true
    peer=""
    paste -d ' ' "$work/screens0" "$work/screens1" | awk -v s="$seconds" '
        function median(list, n,    i, j, t) {
            for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
            return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
        }
        {
            k = $1; n[k]++
            cpu[k, n[k]] = ($7 - $3) / 1000 / s; wake[k, n[k]] = ($8 - $4) / s; rss[k, n[k]] = $9
            all[k] = all[k] sprintf(" %.3f", cpu[k, n[k]])
        }
        END {
            for (k in n) {
                for (i = 1; i <= n[k]; i++) { c[i] = cpu[k, i]; w[i] = wake[k, i]; r[i] = rss[k, i] }
                mc[k] = median(c, n[k]); mw[k] = median(w, n[k]); mr[k] = median(r, n[k])
            }
            printf "whole_process: SmartScreen: the DPF dashboard beside them: CPU per refresh %.3f ms (median of%s), peak resident memory %d KiB\n", mc["D"], all["D"], mr["D"]
            split("A B", families, " ")
            for (f = 1; f <= 2; f++) {
                k = families[f]
                printf "whole_process: SmartScreen-%s: CPU per refresh %.3f ms (median of%s), %.2f times the DPF dashboard (goal 1.2) %s\n", k, mc[k], all[k], mc[k] / mc["D"], mc[k] <= 1.2 * mc["D"] ? "ok" : "OVER"
                printf "whole_process: SmartScreen-%s: wake-ups a second %.1f, peak resident memory %d KiB\n", k, mw[k], mr[k]
            }
        }'
    for family in A B; do
        awk -v name="SmartScreen-$family" -v s="$seconds" '
            /^fault:/ { print "whole_process: " name ": screen fault: " substr($0, 8); next }
            /^bytes/ { n++; b[n] = $2; p[n] = $4; m[n] = $6; c[n] = $8; w[n] = $10; f[n] = $12 }
            END {
                if (n < 2) { print "whole_process: " name ": no figures from the screen"; exit }
                bytes = b[2] - b[1]; bitmaps = m[2] - m[1]; changed = c[2] - c[1]
                commands = (bytes - (p[2] - p[1]))
                limit = 1.3 * changed * 2 + commands
                printf "whole_process: %s: %.0f bytes a second for %.0f changed pixels a second (%.2f of the exact changed pixels times two plus %.0f command bytes; goal at most 1.3) %s\n", name, bytes / s, changed / s, commands < bytes ? (bytes - commands) / (changed * 2) : 0, commands / s, bytes <= limit ? "ok" : "OVER"
                printf "whole_process: %s: %.1f bitmaps a second\n", name, bitmaps / s
                printf "whole_process: %s: start-up screen sent whole %d time(s) (goal 1) %s; faults %d\n", name, w[2], w[2] == 1 ? "ok" : "OVER", f[2]
            }' "$work/peer${family}1.out"
    done
else
    echo "whole_process: SmartScreen: no $peer_bin or $preload, skipped" >&2
fi

# The floor under the DPF figure: the same wake-ups (the 1000 ms refresh) and kernel files, and
# nothing else.
floor="$dir/bench/idle_floor"
if [ -x "$floor" ]; then
    "$floor" &
    pid=$!
    sleep "$warmup"
    c0=$(cpu_us "$pid") w0=$(wakeups "$pid")
    sleep "$seconds"
    c1=$(cpu_us "$pid") w1=$(wakeups "$pid")
    kill -TERM "$pid"
    wait "$pid" || true
    pid=""
    awk -v s="$seconds" -v c="$((c1 - c0))" -v w="$((w1 - w0))" 'BEGIN {
        printf "whole_process: floor: the same wake-ups (%.1f a second) and kernel files alone cost %.3f ms a second\n", w / s, c / 1000 / s
    }'
fi
