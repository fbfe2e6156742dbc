// Expression values, the variable table and the function table.
#include "expr/value.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/log.h"

namespace {

// Buffers grow in steps of 16 bytes so that small changes of a string's length
// usually reuse the buffer.
std::int32_t buffer_capacity(std::size_t length) {
    // The terminator is counted first, and a full extra step follows, so the result is always
    // larger than length + 1. Length 14 gives 15 / 16 + 1 = 1 step, 16 bytes; length 15 gives 16 /
    // 16 + 1 = 2 steps, 32 bytes.
    return static_cast<std::int32_t>(((length + 1) / 16 + 1) * 16);
}

// A number's string form: "%g" never needs more than 13 bytes, and 16 keeps the step.
constexpr std::int32_t NUMBER_STRING_CAPACITY = 16;

// Kind and number stay as they were, so a caller must set a kind that fits a value without a
// string.
void free_buffer(ExprValue* value) {
    if (value->string != nullptr) std::free(value->string);
    value->string = nullptr;
    value->capacity = 0;
}

// Replace the buffer by a fresh one; on failure the value owns none.
bool new_buffer(ExprValue* value, std::int32_t capacity) {
    // The old text is gone before the allocation is tried. A caller that still needs it has to
    // detach the buffer first, as store does.
    free_buffer(value);
    auto* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(capacity)));
    if (buffer == nullptr) {
        log_error("Evaluator: cannot allocate result: out of memory!");
        return false;
    }
    value->string = buffer;
    value->capacity = capacity;
    return true;
}

// The single store operation behind expr_set_number and expr_set_string.
ExprValue* store(ExprValue** slot, std::int32_t kind, double number, const char* text) {
    if (slot == nullptr) {
        log_error("Evaluator: internal error: NULL result");
        return nullptr;
    }
    if (kind != EXPR_NUMBER && kind != EXPR_STRING) {
        log_error("Evaluator: internal error: invalid result type %d", kind);
        return nullptr;
    }
    // A null slot gets a new value that the caller then owns. It stays in the slot, emptied, even
    // if storing the text fails later.
    if (*slot == nullptr) {
        *slot = expr_new_value();
        if (*slot == nullptr) return nullptr;
    }
    ExprValue* value = *slot;
    if (kind == EXPR_NUMBER) {
        // A plain number owns no string. copy_into relies on this, because it decides by the
        // string pointer and not by the kind whether there is text to copy.
        if (value->string != nullptr) free_buffer(value);
        value->kind = EXPR_NUMBER;
        value->number = number;
        return value;
    }
    if (text == nullptr) text = "";
    std::size_t length = std::strlen(text);
    // The terminator needs a byte too: with capacity 16 a text of length 15 fits, one of length 16
    // does not.
    if (value->string == nullptr || length >= static_cast<std::size_t>(value->capacity)) {
        // Keep the text alive should it be this value's own string.
        char* old = value->string;
        // new_buffer frees whatever the value points to, so the old buffer is detached here and
        // released only after the copy.
        value->string = nullptr;
        bool ok = new_buffer(value, buffer_capacity(length));
        if (ok) std::memcpy(value->string, text, length + 1);
        std::free(old);
        if (!ok) {
            expr_clear_value(value);
            return nullptr;
        }
    } else {
        // The text may point into this same buffer, for example at its own tail, so the ranges can
        // overlap and memcpy would not do.
        std::memmove(value->string, text, length + 1);
    }
    value->kind = EXPR_STRING;
    value->number = 0;
    return value;
}

// Slots are a fixed array so that compiled trees may hold pointers to them.
std::array<ExprVariable, EXPR_MAX_VARIABLES> variables;
// Slots below this count are in use. Single variables are not removed, so a slot keeps its name
// and place until expr_free_variables.
int variable_count = 0;

// Entries live behind unique_ptr: sorting moves the pointers, never the entries,
// so compiled trees keep valid references while more functions are registered.
std::vector<std::unique_ptr<ExprFunction>> functions;

// The order is case-sensitive and must match the comparison used on insertion, or the binary
// search misses entries.
bool name_less(const std::unique_ptr<ExprFunction>& entry, const char* name) {
    return std::strcmp(entry->name.c_str(), name) < 0;
}

}  // namespace

ExprValue* expr_new_value() {
    auto* value = new (std::nothrow) ExprValue;
    if (value == nullptr) log_error("Evaluator: cannot allocate result: out of memory!");
    return value;
}

// Releases the string but not the value itself, so it also suits values on the stack, and the
// value can be filled again.
void expr_clear_value(ExprValue* value) {
    if (value == nullptr) return;
    free_buffer(value);
    value->kind = EXPR_EMPTY;
    value->number = 0;
}

// The string comes from malloc and the value from new, so each is released its own way. Only
// values made by expr_new_value belong here.
void expr_free_value(ExprValue* value) {
    if (value == nullptr) return;
    expr_clear_value(value);
    delete value;
}

ExprValue* expr_set_number(ExprValue** value, double number) { return store(value, EXPR_NUMBER, number, nullptr); }

ExprValue* expr_set_string(ExprValue** value, const char* text) { return store(value, EXPR_STRING, 0, text); }

namespace {

// Kind, number and string of source into target. The target's buffer is kept when it is large
// enough, or with exact_capacity only when it has exactly the source's capacity.
ExprValue* copy_into(ExprValue* target, const ExprValue* source, bool exact_capacity) {
    // Copying a value onto itself must stop here: strcpy may not be given overlapping buffers.
    if (target == source) return target;
    if (source->string != nullptr) {
        // With a target of 32 bytes and a source of 16, expr_copy_value keeps the larger buffer,
        // while expr_assign_value replaces it by one of 16.
        const bool keep = target->string != nullptr &&
                          (exact_capacity ? target->capacity == source->capacity : target->capacity >= source->capacity);
        if (!keep && !new_buffer(target, source->capacity)) {
            expr_clear_value(target);
            return nullptr;
        }
        // The text fits because the target has at least the source's capacity, which includes room
        // for the terminator.
        std::strcpy(target->string, source->string);
    } else if (target->string != nullptr) {
        free_buffer(target);
    }
    // The kind is copied with both of its bits, so a conversion already done on the source need
    // not be repeated on the copy.
    target->kind = source->kind;
    target->number = source->number;
    return target;
}

}  // namespace

ExprValue* expr_copy_value(ExprValue** destination, const ExprValue* source) {
    if (destination == nullptr || source == nullptr) {
        log_error("Evaluator: internal error: NULL result");
        return nullptr;
    }
    if (*destination == nullptr) {
        *destination = expr_new_value();
        if (*destination == nullptr) return nullptr;
    }
    return copy_into(*destination, source, false);
}

// Unlike expr_copy_value this does not create a missing destination, and the buffer ends up with
// exactly the source's capacity.
ExprValue* expr_assign_value(ExprValue* destination, const ExprValue* source) {
    if (destination == nullptr || source == nullptr) {
        log_error("Evaluator: internal error: NULL result");
        return nullptr;
    }
    return copy_into(destination, source, true);
}

double expr_to_number(ExprValue* value) {
    if (value == nullptr) {
        log_error("Evaluator: internal error: NULL result");
        return 0;
    }
    switch (value->kind) {
    case EXPR_EMPTY:
        return 0;
    case EXPR_NUMBER:
    case EXPR_NUMBER | EXPR_STRING:
        return value->number;
    case EXPR_STRING:
        // atof reads a leading number and ignores the rest: "12abc" gives 12, "abc" gives 0.
        value->number = value->string != nullptr ? std::atof(value->string) : 0;
        // Adding the bit keeps the string valid and marks the number as known, so the next call
        // returns it without parsing.
        value->kind |= EXPR_NUMBER;
        return value->number;
    default:
        log_error("Evaluator: internal error: invalid result type %d", value->kind);
        return 0;
    }
}

const char* expr_to_string(ExprValue* value) {
    if (value == nullptr) {
        log_error("Evaluator: internal error: NULL result");
        return nullptr;
    }
    switch (value->kind) {
    // An empty value has no text, though expr_to_number reads it as 0; callers must be ready for
    // nullptr.
    case EXPR_EMPTY:
        return nullptr;
    case EXPR_STRING:
    case EXPR_NUMBER | EXPR_STRING:
        return value->string;
    case EXPR_NUMBER: {
        if (!new_buffer(value, NUMBER_STRING_CAPACITY)) return nullptr;
        // "%g" keeps six significant digits: 1234567 becomes "1.23457e+06". The number field is
        // untouched, so later numeric reads still have full precision.
        std::snprintf(value->string, NUMBER_STRING_CAPACITY, "%g", value->number);
        value->kind = EXPR_NUMBER | EXPR_STRING;
        return value->string;
    }
    default:
        log_error("Evaluator: internal error: invalid result type %d", value->kind);
        return nullptr;
    }
}

// Returns 0 for a new variable, 1 when the name already exists, and -1 without a name, with a full
// table or when the first copy fails.
int expr_set_variable(const char* name, const ExprValue* value) {
    if (name == nullptr) return -1;
    if (ExprVariable* existing = expr_find_variable(name)) {
        expr_copy_value(&existing->value, value);
        return 1;
    }
    if (variable_count >= EXPR_MAX_VARIABLES) {
        log_error("Evaluator: cannot set variable <%s>: out of slots", name);
        return -1;
    }
    ExprVariable& slot = variables[static_cast<std::size_t>(variable_count)];
    slot.name = name;
    slot.value = nullptr;
    // The slot is filled before the count is raised, so a failed copy leaves nothing for
    // expr_find_variable to see. The copy may have created an empty value, which is freed here.
    if (expr_copy_value(&slot.value, value) == nullptr) {
        expr_free_value(slot.value);
        slot.value = nullptr;
        slot.name.clear();
        return -1;
    }
    ++variable_count;
    return 0;
}

// The temporary needs no clearing, unlike in the string version, because a plain number owns no
// buffer.
int expr_set_variable_number(const char* name, double number) {
    ExprValue value;
    expr_set_number(&value, number);
    return expr_set_variable(name, &value);
}

int expr_set_variable_string(const char* name, const char* text) {
    ExprValue value;
    expr_set_string(&value, text);
    int result = expr_set_variable(name, &value);
    expr_clear_value(&value);
    return result;
}

// A linear, case-sensitive search. The pointer leads into the fixed array; after
// expr_free_variables the same slot may be given to another name.
ExprVariable* expr_find_variable(const char* name) {
    if (name == nullptr) return nullptr;
    for (int i = 0; i < variable_count; ++i) {
        ExprVariable& slot = variables[static_cast<std::size_t>(i)];
        if (std::strcmp(slot.name.c_str(), name) == 0) return &slot;
    }
    return nullptr;
}

void expr_free_variables() {
    for (int i = 0; i < variable_count; ++i) {
        ExprVariable& slot = variables[static_cast<std::size_t>(i)];
        expr_free_value(slot.value);
        slot.value = nullptr;
        // The array elements outlive this call, so swapping with an empty string gives back memory
        // that clear() could keep.
        std::string().swap(slot.name);
    }
    variable_count = 0;
}

// The arity must match the callback's real signature, since expr_call_function picks the cast by
// it; a negative arity means a variadic callback. A null name is stored as an empty one.
int expr_register_function_raw(const char* name, int arity, ExprAnyFn callback) {
    auto entry = std::make_unique<ExprFunction>();
    entry->name = name != nullptr ? name : "";
    entry->arity = arity;
    entry->callback = callback;
    // Inserting after every equal name keeps the array sorted, as appending and
    // re-sorting would, and lets a lookup find the first registration.
    auto position = std::upper_bound(functions.begin(), functions.end(), entry->name.c_str(),
                                     [](const char* key, const std::unique_ptr<ExprFunction>& e) {
                                         return std::strcmp(key, e->name.c_str()) < 0;
                                     });
    functions.insert(position, std::move(entry));
    return 0;
}

const ExprFunction* expr_find_function(const char* name) {
    if (name == nullptr) return nullptr;
    auto position = std::lower_bound(functions.begin(), functions.end(), name, name_less);
    // lower_bound yields the first name not less than the one sought, which may be a different
    // one, so equality is checked separately.
    if (position == functions.end() || std::strcmp((*position)->name.c_str(), name) != 0) return nullptr;
    return position->get();
}

// Names come out in sorted order, and one registered twice appears twice.
std::vector<std::string> expr_function_names() {
    std::vector<std::string> names;
    names.reserve(functions.size());
    for (const auto& function : functions) names.push_back(function->name);
    return names;
}

// Destroys the entries themselves, so pointers obtained from expr_find_function, including those
// in compiled trees, must not be used afterwards.
void expr_free_functions() { std::vector<std::unique_ptr<ExprFunction>>().swap(functions); }

namespace {

// Fixed-arity callbacks are stored type-erased; this rebuilds the real signature for
// each arity and passes exactly that many arguments.
template <std::size_t... I>
void call_fixed(ExprAnyFn callback, ExprValue* result, ExprValue* const* argv, std::index_sequence<I...>) {
    using Fn = void (*)(ExprValue*, decltype((void)I, static_cast<ExprValue*>(nullptr))...);
    // A function pointer may only be called through its true type. For two arguments Fn takes the
    // result and two ExprValue pointers, and argv[0] and argv[1] are passed.
    reinterpret_cast<Fn>(callback)(result, argv[I]...);
}

using FixedCaller = void (*)(ExprAnyFn, ExprValue*, ExprValue* const*);

// Expands to one captureless lambda per arity, so a run-time arity can choose among signatures
// fixed at compile time.
template <std::size_t... N>
constexpr std::array<FixedCaller, sizeof...(N)> make_callers(std::index_sequence<N...>) {
    return {[](ExprAnyFn callback, ExprValue* result, ExprValue* const* argv) {
        call_fixed(callback, result, argv, std::make_index_sequence<N>{});
    }...};
}

// The index is the arity, from 0 up to and including EXPR_MAX_ARGS, hence the one extra entry.
constexpr auto fixed_callers = make_callers(std::make_index_sequence<EXPR_MAX_ARGS + 1>{});

}  // namespace

void expr_call_function(const ExprFunction* function, ExprValue* result, int argc, ExprValue** argv) {
    if (function == nullptr || function->callback == nullptr || result == nullptr) return;
    if (argc > EXPR_MAX_ARGS) argc = EXPR_MAX_ARGS;
    if (argc < 0) argc = 0;
    if (function->arity < 0) {
        reinterpret_cast<ExprVariadicFn>(function->callback)(result, argc, argv);
        return;
    }
    // Guards the table lookups below, which have no entry beyond EXPR_MAX_ARGS.
    if (function->arity > EXPR_MAX_ARGS) {
        log_error("Evaluator: internal error: function '%s' takes %d arguments", function->name.c_str(),
                  function->arity);
        return;
    }
    // Surplus arguments are dropped: with arity 2 and three arguments the callback gets the first
    // two.
    if (argc >= function->arity) {
        fixed_callers[static_cast<std::size_t>(function->arity)](function->callback, result, argv);
        return;
    }
    // The parser pads calls up to the arity; should a caller not, missing positions are empty values.
    std::array<ExprValue, EXPR_MAX_ARGS> padding{};
    std::array<ExprValue*, EXPR_MAX_ARGS> args{};
    // With arity 3 and one argument, args[0] is the caller's value and args[1] and args[2] point
    // to separate empty ones, so a change to one does not show in another.
    for (int i = 0; i < EXPR_MAX_ARGS; ++i)
        args[static_cast<std::size_t>(i)] = i < argc ? argv[i] : &padding[static_cast<std::size_t>(i)];
    fixed_callers[static_cast<std::size_t>(function->arity)](function->callback, result, args.data());
    // A callback may have stored a string in a padding value, so their buffers are released here.
    for (ExprValue& value : padding) expr_clear_value(&value);
}
