#!/bin/sh
# The demo dashboard beside two programs that show the same figures once a second, in one
# run interleaved in rounds so that the machine's drift falls on all alike: Debian's
# conky-cli printing to the console, Debian's lcdproc (the LCDd server with its text driver
# writing into a file, and the lcdproc client with the matching screens), and the daemon with
# the DPF driver on the fake frame and with the Image driver. Each is measured from /proc
# after a warm-up, all processes of each summed: CPU per refresh, peak resident memory and
# wake-ups a second; then the ratios against their goals.
# Usage: bench/peers.sh BUILD_DIR [SECONDS]   (PEERS_ROUNDS rounds, default 2 x 60 s)
set -eu
. bench/frame_dashboard.shlib
dir=${1:-build-bench}
seconds=${2:-${PEERS_SECONDS:-60}}
rounds=${PEERS_ROUNDS:-2}
warmup=${PEERS_WARMUP:-3}
bin="$dir/tablotron"
preload="$dir/bench/libpreload_frame.so"
[ -x "$bin" ] || { echo "peers: no binary $bin" >&2; exit 1; }
for tool in conky LCDd lcdproc; do
    command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin"
    command -v "$tool" >/dev/null 2>&1 || { echo "peers: $tool is missing (scripts/install-deps installs it), skipped" >&2; exit 0; }
done

work=$(mktemp -d /tmp/tablotron-peers-XXXXXX)
pids=""
stop_all() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pids; do wait "$p" 2>/dev/null || true; done
    pids=""
}
trap 'stop_all; rm -rf "$work"' EXIT

# The interface the network figures follow: the one of the default route.
iface=$(awk '$2 == "00000000" { print $1; exit }' /proc/net/route)
[ -n "$iface" ] || iface=lo

# --- the configurations ---

cp examples/demo.conf "$work/image.conf"
frame_dashboard "$work/dpf.conf"
chmod 600 "$work/image.conf" "$work/dpf.conf"

# The dashboard's figures: host, clock, kernel, date, CPU, memory, disk, network rates, load
# averages and uptime.
cat >"$work/conky.conf" <<EOF
conky.config = {
    out_to_console = true,
    background = false,
    update_interval = 1,
    total_run_times = 0,
    use_spacer = 'none',
}
conky.text = [[
\${nodename} \${time %H:%M:%S} \${sysname} \${kernel} \${time %a %d %b %Y}
CPU \${cpu cpu0}% Mem used \${mem} Disk used \${fs_used_perc /}% \${fs_free /} free of \${fs_size /} on /
Net rx \${downspeed $iface} tx \${upspeed $iface} Load \${loadavg 1} \${loadavg 2} \${loadavg 3} up \${uptime_short}
]]
EOF

# A free port on loopback for the LCD server.
port=$(awk 'BEGIN { srand(); print 20000 + int(rand() * 20000) }')
while grep -q ":$(printf '%04X' "$port") " /proc/net/tcp 2>/dev/null; do port=$((port + 1)); done

driver_path=$(dirname "$(find /usr/lib -name text.so -path '*lcdproc*' 2>/dev/null | head -n 1)")
cat >"$work/LCDd.conf" <<EOF
[server]
DriverPath=$driver_path/
Driver=text
Bind=127.0.0.1
Port=$port
ReportLevel=2
ReportToSyslog=no
Foreground=yes
ServerScreen=no
WaitTime=5
[text]
Size=40x16
EOF
cat >"$work/lcdproc.conf" <<EOF
[lcdproc]
Server=127.0.0.1
Port=$port
ReportToSyslog=false
Foreground=true
[CPU]
Active=true
[Memory]
Active=true
[Disk]
Active=true
[Iface]
Active=true
Interface0=$iface
[Load]
Active=true
[TimeDate]
Active=true
TimeFormat="%H:%M:%S"
DateFormat="%a %d %b %Y"
[Uptime]
Active=true
[MiniClock]
Active=false
[About]
Active=false
EOF

# --- measuring ---

# Summed over the threads of the process: conky runs seven of them.
cpu_us() { cat /proc/"$1"/task/*/sched 2>/dev/null | awk '/^se.sum_exec_runtime/ { t += $3 * 1000 } END { printf "%d\n", t }'; }
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { t += $2 } END { print t + 0 }'; }
peak_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
sum() { t=0; for p in $pids; do t=$((t + $($1 "$p"))); done; echo "$t"; }

# start NAME: starts what NAME stands for, its processes in $pids.
start() {
    case $1 in
    conky)
        conky -c "$work/conky.conf" >/dev/null 2>"$work/conky.err" &
        pids=$!
        ;;
    lcdproc)
        LCDd -f -c "$work/LCDd.conf" >"$work/lcd.txt" 2>"$work/LCDd.err" &
        pids=$!
        i=0
        while [ $i -lt 50 ] && ! grep -q ":$(printf '%04X' "$port") " /proc/net/tcp; do sleep 0.1; i=$((i + 1)); done
        lcdproc -f -c "$work/lcdproc.conf" -s 127.0.0.1 -p "$port" >/dev/null 2>"$work/lcdproc.err" &
        pids="$pids $!"
        ;;
    DPF)
        LD_PRELOAD="$preload" "$bin" -F -q -f "$work/dpf.conf" -o "$work/dpf.png" >"$work/dpf.out" 2>&1 &
        pids=$!
        ;;
    Image)
        "$bin" -F -q -f "$work/image.conf" -o "$work/tablotron.png" >"$work/image.out" 2>&1 &
        pids=$!
        ;;
    esac
}

names="conky lcdproc DPF Image"
[ -f "$preload" ] || names="conky lcdproc Image"
for n in $names; do
    eval "cpu_$n=0 wake_$n=0 rss_$n=0"
done

echo "peers: $rounds rounds of $seconds s each (after $warmup s warm-up), interface $iface"
round=1
order=$names
while [ "$round" -le "$rounds" ]; do
    for n in $order; do
        start "$n"
        sleep "$warmup"
        for p in $pids; do
            if ! kill -0 "$p" 2>/dev/null; then
                echo "peers: $n ended at start" >&2
                cat "$work"/*.err "$work"/*.out 2>/dev/null | tail -n 20 >&2
                exit 1
            fi
        done
        c0=$(sum cpu_us) w0=$(sum wakeups)
        sleep "$seconds"
        c1=$(sum cpu_us) w1=$(sum wakeups) r=$(sum peak_kib)
        stop_all
        eval "cpu_$n=\$((cpu_$n + c1 - c0)) wake_$n=\$((wake_$n + w1 - w0))"
        eval "[ \$rss_$n -ge $r ] || rss_$n=$r"
        echo "peers: round $round: $n: CPU per refresh $(awk -v c=$((c1 - c0)) -v s="$seconds" 'BEGIN { printf "%.3f", c / 1000 / s }') ms"
    done
    # The next round starts with the one that ended this one's.
    last=${order##* }
    order="$last ${order% *}"
    round=$((round + 1))
done

total=$((rounds * seconds))
for n in $names; do
    eval "c=\$cpu_$n w=\$wake_$n r=\$rss_$n"
    case $n in
    conky) label="conky-cli (console output)" ;;
    lcdproc) label="LCDd (text driver) + lcdproc client" ;;
    DPF) label="Tablotron, DPF on the fake frame" ;;
    Image) label="Tablotron, Image driver" ;;
    esac
    awk -v l="$label" -v c="$c" -v w="$w" -v r="$r" -v s="$total" 'BEGIN {
        printf "peers: %s: CPU per refresh %.3f ms, peak resident memory %d KiB, wake-ups a second %.1f\n", l, c / 1000 / s, r, w / s
    }'
done
if [ -f "$preload" ]; then
    awk -v d="$cpu_DPF" -v c="$cpu_conky" -v dr="$rss_DPF" -v lr="$rss_lcdproc" 'BEGIN {
        ratio = c > 0 ? d / c : 0
        printf "peers: DPF CPU per refresh against conky-cli: %.2f (goal 0.30) %s\n", ratio, ratio <= 0.30 ? "ok" : "OVER"
        ratio = lr > 0 ? dr / lr : 0
        printf "peers: DPF peak resident memory against LCDd + lcdproc: %.2f (goal 1.00) %s\n", ratio, ratio <= 1.0 ? "ok" : "OVER"
    }'
fi
