// Expression compiler and evaluator: compile once, evaluate on every widget refresh.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "core/globals.h"
#include "expr/evaluator.h"

// Counting allocator: every malloc-family call of this process passes here, so a run of
// evaluations can show that it never touched the heap. glibc allows the program to supply
// these; they forward to its own allocator.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
std::atomic<long> heap_calls{0};
}

extern "C" {
void* malloc(std::size_t size) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    heap_calls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    if (pointer != nullptr) heap_calls.fetch_add(1, std::memory_order_relaxed);
    __libc_free(pointer);
}
}
#define COUNTING_HEAP 1
#endif

namespace {

void fake_cpu(ExprValue* result, ExprValue* key, ExprValue* delay) {
    expr_set_number(result, 12.5 + expr_to_number(delay) * 0 + (expr_to_string(key) != nullptr));
}
void fake_add(ExprValue* result, ExprValue* a, ExprValue* b) {
    expr_set_number(result, expr_to_number(a) + expr_to_number(b));
}

// A typical text widget: a label, a plugin reading, a unit and a conditional marker.
constexpr const char* WIDGET_EXPRESSION = "'CPU ' . proc_stat::cpu('busy', 500) . '% ' . (load > 1.5 ? 'high' : 'ok')";
// Eleven nodes: a 2 + b * c 4 2 ^ / -
constexpr const char* NUMERIC_EXPRESSION = "(a + 2) * b - c / 4 ^ 2";
constexpr int NUMERIC_NODES = 11;

struct Setup {
    Setup() {
        foreground_mode = 1;
        expr_register_function("proc_stat::cpu", 2, fake_cpu);
        expr_register_function("add", 2, fake_add);
        expr_set_variable_number("load", 0.75);
        expr_set_variable_number("a", 3);
        expr_set_variable_number("b", 4);
        expr_set_variable_number("c", 32);
    }
};

void setup() { static Setup once; }

void BM_CompileWidgetExpression(benchmark::State& state) {
    setup();
#ifdef COUNTING_HEAP
    long before = heap_calls.load();
#endif
    for (auto _ : state) {
        ExprNode* tree = nullptr;
        expr_compile(WIDGET_EXPRESSION, &tree);
        benchmark::DoNotOptimize(tree);
        expr_free_tree(tree);
    }
#ifdef COUNTING_HEAP
    // Shows that the counting allocator is live: compiling does allocate.
    state.counters["heap_calls_per_compile"] =
        static_cast<double>(heap_calls.load() - before) / static_cast<double>(state.iterations());
#endif
}
BENCHMARK(BM_CompileWidgetExpression);

void BM_EvaluateWidgetExpression(benchmark::State& state) {
    setup();
    ExprNode* tree = nullptr;
    if (expr_compile(WIDGET_EXPRESSION, &tree) != 0) {
        state.SkipWithError("widget expression does not compile");
        return;
    }
    ExprValue result;
    for (auto _ : state) {
        expr_evaluate(tree, &result);
        benchmark::DoNotOptimize(result.string);
    }
    expr_clear_value(&result);
    expr_free_tree(tree);
}
BENCHMARK(BM_EvaluateWidgetExpression);

void run_numeric(benchmark::State& state, const char* text, int nodes) {
    setup();
    ExprNode* tree = nullptr;
    if (expr_compile(text, &tree) != 0) {
        state.SkipWithError("numeric expression does not compile");
        return;
    }
    ExprValue result;
    expr_evaluate(tree, &result);
#ifdef COUNTING_HEAP
    long before = heap_calls.load();
    for (int i = 0; i < 1000; ++i) expr_evaluate(tree, &result);
    long used = heap_calls.load() - before;
    state.counters["heap_calls_per_eval"] = static_cast<double>(used) / 1000;
    if (used != 0) {
        state.SkipWithError("numeric evaluation allocated");
        expr_free_tree(tree);
        return;
    }
#endif
    for (auto _ : state) {
        expr_evaluate(tree, &result);
        benchmark::DoNotOptimize(result.number);
    }
    state.SetItemsProcessed(state.iterations() * nodes);
    state.counters["node_evals_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * nodes, benchmark::Counter::kIsRate);
    expr_clear_value(&result);
    expr_free_tree(tree);
}

void BM_EvaluateNumericExpression(benchmark::State& state) { run_numeric(state, NUMERIC_EXPRESSION, NUMERIC_NODES); }
BENCHMARK(BM_EvaluateNumericExpression);

// Logic, a conditional and a plugin call; eleven nodes are evaluated: b a > a c < & a b add ?
void BM_EvaluateNumericWithCall(benchmark::State& state) {
    run_numeric(state, "b > a & a < c ? add(a, b) : -1", 11);
}
BENCHMARK(BM_EvaluateNumericWithCall);

}  // namespace
