#!/bin/sh
# The mqtt plugin under load and at rest, against a real broker on loopback.
#  - load: a publisher sends 10,000 messages a second over 100 topics for SECONDS while the
#    daemon shows ten of them (goal: the daemon's CPU at most 5 % of one core, the display's
#    once-a-second refreshes on time, memory flat); then the same with one of the ten a
#    wildcard over all hundred topics, so that every message reaches the daemon;
#  - idle: a dashboard of ten MQTT values refreshed once a second against the same dashboard
#    with ten static values (goal: at most 1.2 times its CPU).
# Usage: bench/mqtt.sh BUILD_DIR [SECONDS]   (default 60 seconds of measuring per run;
# MQTT_BENCH_RUNS='load' or 'idle' runs one part only)
set -eu
dir=${1:-build-bench}
seconds=${2:-${MQTT_BENCH_SECONDS:-60}}
warmup=${MQTT_BENCH_WARMUP:-3}
runs=${MQTT_BENCH_RUNS:-load idle}
bin="$dir/tablotron"
load="$dir/bench/mqtt_load"
broker_program=/usr/sbin/mosquitto
[ -x "$bin" ] || { echo "mqtt: no binary $bin" >&2; exit 1; }
[ -x "$load" ] || { echo "mqtt: no load program $load" >&2; exit 1; }
[ -x "$broker_program" ] || { echo "mqtt: no broker $broker_program, skipped" >&2; exit 0; }

work=$(mktemp -d /tmp/tablotron-bench-mqtt-XXXXXX)
pid="" broker="" other=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$other" ] && kill $other 2>/dev/null; [ -n "$broker" ] && kill "$broker" 2>/dev/null; rm -rf "$work"' EXIT

cpu_us() { awk '/^se.sum_exec_runtime/ { printf "%d\n", $3 * 1000 }' "/proc/$1/sched"; }
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# A broker on the first free port from a start that differs between runs.
port=$((20000 + $$ % 20000))
for attempt in 1 2 3 4 5 6 7 8; do
    {
        echo "persistence false"
        echo "log_dest none"
        [ "$(id -u)" -eq 0 ] && echo "user root"
        echo "listener $port 127.0.0.1"
        echo "allow_anonymous true"
        # Every message of the load reaches the daemon's wildcard: no queue limit cuts in.
        echo "max_queued_messages 100000"
    } >"$work/broker.conf"
    "$broker_program" -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
    broker=$!
    sleep 0.5
    kill -0 "$broker" 2>/dev/null && break
    broker=""
    port=$((port + 1))
done
[ -n "$broker" ] || { echo "mqtt: the broker did not start" >&2; cat "$work/broker.log" >&2; exit 1; }

# dashboard FILE EXPRESSION-OF-N TICK: ten Text widgets (N = 0 .. 9), refreshed once a second;
# TICK 1 adds a widget that publishes at every refresh, for the load program to time.
dashboard() {
    file=$1 expression=$2 tick=$3
    {
        echo "Display 'Sim'"
        echo "Display Sim {\n Driver 'Image'\n Format 'PNG'\n Size '120x48'\n font '6x8'\n}"
        i=0
        while [ $i -lt 10 ]; do
            echo "Widget V$i {\n class 'Text'\n expression $(echo "$expression" | sed "s/N/$i/g")\n width 10\n update 1000\n}"
            i=$((i + 1))
        done
        [ "$tick" = 1 ] && echo "Widget Tick {\n class 'Text'\n expression mqtt::publish('bench/tick', 'x')\n width 1\n update 1000\n}"
        echo "Layout L {"
        i=0
        while [ $i -lt 10 ]; do
            echo " Row$((i % 6 + 1)).Col$((i / 6 * 10 + 1)) 'V$i'"
            i=$((i + 1))
        done
        [ "$tick" = 1 ] && echo " Row6.Col20 'Tick'"
        echo "}"
        echo "Layout 'L'"
        echo "Plugin MQTT {\n Host '127.0.0.1'\n Port $port\n}"
    } | sed 's/\\n/\n/g' >"$file"
    chmod 600 "$file"
}

# start NAME CONFIG: the daemon in the foreground, past its warm-up.
start() {
    "$bin" -F -q -f "$2" -o "$work/$1.png" >"$work/$1.out" 2>&1 &
    pid=$!
    sleep "$warmup"
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "mqtt: $1: the daemon ended at start" >&2
        tail -n 20 "$work/$1.out" >&2
        exit 1
    fi
}
stop() {
    kill -TERM "$pid"
    wait "$pid" || true
    pid=""
}

# loaded NAME CONFIG: the daemon while the load runs; prints CPU, memory and the refreshes.
loaded() {
    start "$1" "$2"
    c0=$(cpu_us "$pid") r0=$(rss_kib "$pid")
    "$load" "$port" 10000 100 "$seconds" >"$work/$1.load"
    c1=$(cpu_us "$pid") r1=$(rss_kib "$pid")
    stop
    sed "s/^mqtt_load:/mqtt: $1:/" "$work/$1.load"
    awk -v name="$1" -v s="$seconds" -v c="$((c1 - c0))" -v r0="$r0" -v r1="$r1" 'BEGIN {
        pct = c / 10000 / s
        printf "mqtt: %s: daemon CPU %.2f %% of one core (goal at most 5 %%) %s\n", name, pct, pct <= 5 ? "ok" : "OVER"
        printf "mqtt: %s: resident memory %d KiB after the warm-up, %d KiB at the end (%+d KiB)\n", name, r0, r1, r1 - r0
    }'
    grep -v '^$' "$work/$1.out" | head -n 5 | sed "s/^/mqtt: $1: daemon said: /" || true
}

echo "mqtt: broker on 127.0.0.1:$port, ${warmup} s warm-up, then $seconds s measured per run"
case " $runs " in *" load "*)
    dashboard "$work/load.conf" "mqtt::get('bench/tN')" 1
    loaded "ten-topics" "$work/load.conf"
    dashboard "$work/wild.conf" "mqtt::get(N == 0 ? 'bench/#' : 'bench/tN')" 1
    loaded "wildcard" "$work/wild.conf"
    ;;
esac
case " $runs " in *" idle "*) ;; *) exit 0 ;; esac

# At rest: retained values, nothing else published.
i=0
while [ $i -lt 10 ]; do
    mosquitto_pub -p "$port" -t "idle/t$i" -m "value $i" -r 2>/dev/null || true
    i=$((i + 1))
done
dashboard "$work/idle-mqtt.conf" "mqtt::get('idle/tN')" 0
dashboard "$work/idle-static.conf" "'value N'" 0
# Three of each at once, over the same seconds: on a shared machine two identical daemons
# side by side differ by a third from each other (the others' load, the processor each one
# lands on), while their own cost is some microseconds a second. The sums compare.
idle_pids=""
for n in 1 2 3; do
    for kind in mqtt static; do
        "$bin" -F -q -f "$work/idle-$kind.conf" -o "$work/idle-$kind-$n.png" >"$work/idle-$kind-$n.out" 2>&1 &
        idle_pids="$idle_pids $kind:$!"
    done
done
other=$(for entry in $idle_pids; do printf '%s ' "${entry#*:}"; done)
sleep "$warmup"
sum() {  # sum KIND: CPU microseconds of that kind's daemons, now
    total=0
    for entry in $idle_pids; do
        [ "${entry%%:*}" = "$1" ] && total=$((total + $(cpu_us "${entry#*:}")))
    done
    echo "$total"
}
m0=$(sum mqtt) s0=$(sum static)
sleep "$seconds"
m1=$(sum mqtt) s1=$(sum static)
# shellcheck disable=SC2086
kill -TERM $other
for p in $other; do wait "$p" || true; done
other=""
awk -v s="$seconds" -v m="$((m1 - m0))" -v st="$((s1 - s0))" 'BEGIN {
    ratio = st > 0 ? m / st : 0
    printf "mqtt: idle: ten MQTT values %.3f ms a second, ten static values %.3f ms a second (each the mean of three daemons): %.2f times (goal at most 1.2) %s\n",
        m / 3000 / s, st / 3000 / s, ratio, ratio <= 1.2 ? "ok" : "OVER"
}'
