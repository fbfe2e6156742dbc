// Cost of the main loop's scheduling work: one timer pass, a group dispatch, and the
// main process's side of an exec call answered from its cache.
#include <benchmark/benchmark.h>

#include <vector>

#include "expr/value.h"
#include "plugins/plugins.h"
#include "sched/event.h"
#include "sched/timer.h"

namespace {

timeval fake_now{1000000, 0};
void fake_clock(timeval* now) { *now = fake_now; }
void nothing(void*) {}

// A pass over a table of timers with 5 ms steps of a fake clock.
void BM_TimerPass(benchmark::State& state) {
    timer_set_clock(fake_clock);
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) timer_schedule(nothing, nullptr, 100 + 10 * i, 0);
    TimerDelay delay;
    for (auto _ : state) {
        fake_now.tv_usec += 5000;
        if (fake_now.tv_usec >= 1000000) {
            fake_now.tv_usec -= 1000000;
            ++fake_now.tv_sec;
        }
        timer_run_due(&delay);
    }
    timer_release();
    timer_set_clock(nullptr);
}
BENCHMARK(BM_TimerPass)->Arg(8)->Arg(40);

// One dispatch of a group of widgets, every 500 ms of fake time.
void BM_GroupDispatch(benchmark::State& state) {
    timer_set_clock(fake_clock);
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) group_timer_add(nothing, nullptr, 500, 0);
    TimerDelay delay;
    for (auto _ : state) {
        fake_now.tv_sec += 1;
        timer_run_due(&delay);
    }
    group_timer_release();
    timer_release();
    timer_set_clock(nullptr);
}
BENCHMARK(BM_GroupDispatch)->Arg(10)->Arg(50);

void BM_NamedEventFire(benchmark::State& state) {
    int data = 0;
    named_event_register("bench", nothing, &data);
    named_event_register("bench", nothing, &data);
    for (auto _ : state) benchmark::DoNotOptimize(named_event_fire("bench"));
    named_event_unregister("bench", nothing, &data);
    named_event_unregister("bench", nothing, &data);
}
BENCHMARK(BM_NamedEventFire);

// exec from a widget: within 10 ms of a refresh the answer comes from the cache.
void BM_ExecCached(benchmark::State& state) {
    plugin_init_exec();
    const ExprFunction* exec = expr_find_function("exec");
    ExprValue* command = expr_new_value();
    ExprValue* interval = expr_new_value();
    ExprValue* result = expr_new_value();
    expr_set_string(&command, "echo bench");
    expr_set_number(&interval, 1000);
    using F2 = void (*)(ExprValue*, ExprValue*, ExprValue*);
    auto call = reinterpret_cast<F2>(exec->callback);
    call(result, command, interval);  // starts the worker
    for (auto _ : state) {
        call(result, command, interval);
        benchmark::DoNotOptimize(result->string);
    }
    expr_free_value(result);
    expr_free_value(interval);
    expr_free_value(command);
    plugin_exit_exec();
}
BENCHMARK(BM_ExecCached);

}  // namespace
