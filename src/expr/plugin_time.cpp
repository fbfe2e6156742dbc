// Plugin time: the current time and date formatting, also in another time zone.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "expr/builtins.h"
#include "expr/value.h"

namespace {

// Formats seconds since the epoch as local time of the current TZ setting. A time that
// cannot be converted, or a text that does not fit into 255 characters, gives "".
void format_local(ExprValue* result, ExprValue* format, ExprValue* when) {
    char buffer[256] = {};
    const char* pattern = expr_to_string(format);
    const double seconds = std::trunc(expr_to_number(when));
    // Beyond this, time_t conversion would overflow; localtime fails long before anyway.
    constexpr double limit = 9.0e15;
    struct tm local {};
    if (pattern && seconds >= -limit && seconds <= limit) {
        const time_t t = static_cast<time_t>(seconds);
        if (localtime_r(&t, &local) && std::strftime(buffer, sizeof buffer, pattern, &local) == 0)
            buffer[0] = '\0';
    }
    expr_set_string(result, buffer);
}

void fn_time(ExprValue* result) { expr_set_number(result, static_cast<double>(std::time(nullptr))); }

void fn_strftime(ExprValue* result, ExprValue* format, ExprValue* when) { format_local(result, format, when); }

// Sets TZ for one conversion; the process's own setting is back when the object goes.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        if (const char* current = std::getenv("TZ")) saved_ = current;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    std::optional<std::string> saved_;
};

void fn_strftime_tz(ExprValue* result, ExprValue* format, ExprValue* when, ExprValue* zone) {
    const char* name = expr_to_string(zone);
    const TimeZoneScope scope(name ? name : "");
    format_local(result, format, when);
}

}  // namespace

int plugin_init_time() {
    expr_register_function("time", 0, fn_time);
    expr_register_function("strftime", 2, fn_strftime);
    expr_register_function("strftime_tz", 3, fn_strftime_tz);
    return 0;
}

void plugin_exit_time() {}
