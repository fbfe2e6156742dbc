// Text widget: one line of prefix, value and postfix, aligned in its field or scrolling.
#include "widgets/widget_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cfg.h"
#include "core/log.h"
#include "core/truncate.h"
#include "drivers/drv.h"
#include "expr/cfg_lookup.h"
#include "sched/event.h"
#include "sched/timer.h"
#include "widgets/widget_classes.h"

namespace {

bool is_scrolling(int align) { return align >= TEXT_ALIGN_MARQUEE; }

bool is_pingpong(int align) { return align >= TEXT_ALIGN_PINGPONG_LEFT; }

// The scroll steps to come show the same field as the one just shown: the value fits, and
// for these alignments a value that fits stands still. Nothing else may paint over the
// field in between, or a step would paint it back.
bool steps_change_nothing(const Widget* widget, const TextWidget& text, int avail) {
    const bool still = text.align == TEXT_ALIGN_AUTOMATIC || is_pingpong(text.align);
    return still && static_cast<int>(text.current.size()) <= avail &&
           !widget_cells_shared(widget, widget->row, widget->col, widget->row, widget->x2 - 1);
}

// Valid until the property is evaluated again.
std::string_view text_of(Property* property) {
    const char* s = prop_string(property);
    return s ? std::string_view(s) : std::string_view();
}

int parse_align(const std::string& section, const std::string& text) {
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(text.empty() ? 0 : text[0])));
    switch (first) {
    case 'L': return TEXT_ALIGN_LEFT;
    case 'C': return TEXT_ALIGN_CENTER;
    case 'R': return TEXT_ALIGN_RIGHT;
    case 'M': return TEXT_ALIGN_MARQUEE;
    case 'A': return TEXT_ALIGN_AUTOMATIC;
    case 'P':
        switch (std::toupper(static_cast<unsigned char>(text.size() > 1 ? text[1] : 0))) {
        case 'L': return TEXT_ALIGN_PINGPONG_LEFT;
        case 'C': return TEXT_ALIGN_PINGPONG_CENTER;
        case 'R': return TEXT_ALIGN_PINGPONG_RIGHT;
        default:
            log_error("widget %s has unknown alignment '%s', using 'Centered Pingpong'", section.c_str(), text.c_str());
            return TEXT_ALIGN_PINGPONG_CENTER;
        }
    default:
        log_error("widget %s has unknown alignment '%s', using 'Left'", section.c_str(), text.c_str());
        return TEXT_ALIGN_LEFT;
    }
}

int text_init(Widget* widget) {
    const std::string section = "Widget:" + widget->name;
    const char* s = section.c_str();
    auto text = std::make_unique<TextWidget>();

    prop_load(s, "prefix", nullptr, &text->prefix);
    prop_load(s, "expression", "", &text->value);
    prop_load(s, "postfix", nullptr, &text->postfix);
    prop_load(s, "style", nullptr, &text->style);
    if (!prop_valid(&text->value)) log_error("Warning: widget %s has no expression", s);

    // No wider than the layout's columns: a huge width costs a buffer of that size on every
    // update, and overflows the scroll arithmetic at the end of int.
    const int shown_cols = layout_cols > 0 && cell_width > 0 ? std::max(1, layout_cols / cell_width) : -1;
    cfg_lookup_number(s, "width", 10, 0, shown_cols, &text->width);
    cfg_lookup_number(s, "precision", TEXT_NO_PRECISION, 0, 80, &text->precision);
    text->align = parse_align(section, cfg_lookup(s, "align", "L").value_or("L"));

    cfg_lookup_number(s, "update", 1000, 0, -1, &text->update);
    // Faster than 10 ms is not a refresh rate but a busy loop.
    if (text->update > 0 && text->update < 10) text->update = 10;
    if (is_scrolling(text->align)) cfg_lookup_number(s, "speed", 500, 10, -1, &text->speed);

    const std::string event = cfg_lookup(s, "event", "").value_or("");
    if (!event.empty()) {
        named_event_register(event.c_str(), text_update, widget);
        // An event-driven widget with the default interval is drawn once, then on its event only.
        if (text->update == 1000) text->update = 0;
    }

    widget->x2 = clamp_to_int(1LL * widget->col + text->width);
    widget->y2 = widget->row;
    const int update = text->update;
    const int speed = text->speed;
    const bool scrolling = is_scrolling(text->align);
    widget->data = text.release();

    group_timer_add(text_update, widget, update, update == 0);
    if (scrolling) timer_schedule(text_compose, widget, speed, 0);
    return 0;
}

int text_quit(Widget* widget) {
    auto* text = static_cast<TextWidget*>(widget->data);
    if (text == nullptr) return 0;
    prop_release(&text->prefix);
    prop_release(&text->value);
    prop_release(&text->postfix);
    prop_release(&text->style);
    delete text;
    widget->data = nullptr;
    return 0;
}

// "%.*f" for the usual case, digit for digit as printf gives it, without printf: the value
// times 10^prec is formed exactly in 64 bits (below 2^53 with at most 3 decimals it fits) and
// rounded half to even, as printf rounds. The length, or -1 when printf has to do it.
constexpr int FAST_DECIMALS = 3;
constexpr std::uint64_t POWERS_OF_TEN[FAST_DECIMALS + 1] = {1, 10, 100, 1000};

int print_fixed(double number, int prec, char* out, std::size_t size) {
    const double magnitude = std::fabs(number);
    if (prec < 0 || prec > FAST_DECIMALS || !(magnitude < 9007199254740992.0) || size < 32) return -1;
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent
    // magnitude = mantissa * 2^(exponent - 53), the mantissa an integer below 2^53.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const int shift = 53 - exponent;
    const std::uint64_t scale = POWERS_OF_TEN[prec];
    std::uint64_t scaled = 0;
    if (shift <= 0) {
        // A whole number below 2^53.
        scaled = static_cast<std::uint64_t>(magnitude) * scale;
    } else if (shift < 64) {
        const std::uint64_t product = mantissa * scale;  // below 2^63
        scaled = product >> shift;
        const std::uint64_t rest = product & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
    }
    // Digits from the back: the decimals, the point, then the whole part (at least one digit).
    char digits[32];
    int n = 0;
    for (int i = 0; i < prec; ++i) {
        digits[n++] = static_cast<char>('0' + scaled % 10);
        scaled /= 10;
    }
    if (prec > 0) digits[n++] = '.';
    do {
        digits[n++] = static_cast<char>('0' + scaled % 10);
        scaled /= 10;
    } while (scaled != 0);
    if (std::signbit(number)) digits[n++] = '-';
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return n;
}

// The same as snprintf(out, size, "%.*f", prec, number).
int print_number(double number, int prec, char* out, std::size_t size) {
    const int n = print_fixed(number, prec, out, size);
    return n >= 0 ? n : std::snprintf(out, size, "%.*f", prec, number);
}

}  // namespace

const WidgetClass Widget_Text = {"text", WIDGET_TYPE_RC, text_init, nullptr, nullptr, text_quit};

int text_avail(int width, std::string_view pre, std::string_view post) {
    return std::max(0, width - static_cast<int>(pre.size()) - static_cast<int>(post.size()));
}

void text_format_number(double number, int precision, int avail, std::string* out) {
    // One printing serves for the length and, as a rule, for the text too.
    char local[64];
    int prec = precision;
    int n = print_number(number, prec, local, sizeof local);
    if (n < 0) {
        out->clear();
        return;
    }
    const bool shortened = n > avail && prec > 0;
    if (shortened) {
        const int cut = std::min(n - avail, prec);
        prec -= cut;
        n -= cut;
        if (prec == 0) n -= 1;  // the decimal point goes too
    }
    if (n > avail) {
        out->assign(static_cast<std::size_t>(avail), '*');
        return;
    }
    const std::size_t length = static_cast<std::size_t>(n);
    if (shortened) {
        // Rounding to fewer decimals may carry into one more digit; the text keeps n characters.
        print_number(number, prec, local, sizeof local);
    }
    if (length < sizeof local) {
        out->assign(local, length);
        return;
    }
    out->resize(length + 1);
    std::snprintf(out->data(), out->size(), "%.*f", prec, number);
    out->resize(length);
}

std::string text_format_number(double number, int precision, int avail) {
    std::string out;
    text_format_number(number, precision, avail, &out);
    return out;
}

int text_offset(int align, int avail, int length, TextScroll* scroll) {
    const int room = avail - length;
    switch (align) {
    case TEXT_ALIGN_LEFT: return 0;
    case TEXT_ALIGN_CENTER: return std::max(room / 2, 0);
    case TEXT_ALIGN_RIGHT: return std::max(room, 0);
    case TEXT_ALIGN_AUTOMATIC:
        if (room >= 0) return 0;
        [[fallthrough]];
    case TEXT_ALIGN_MARQUEE: {
        // Enters at the right edge, leaves at the left: one cycle is avail + length steps.
        const int d = avail - scroll->position;
        if (++scroll->position >= avail + length) scroll->position = 0;
        return d;
    }
    default: break;
    }

    // Pingpong.
    if (room >= 0) {
        if (align == TEXT_ALIGN_PINGPONG_LEFT) return 0;
        if (align == TEXT_ALIGN_PINGPONG_RIGHT) return room;
        return std::max(room / 2, 0);
    }
    scroll->position += scroll->direction ? 1 : -1;
    int d = -scroll->position;
    if (d < room) {
        // Past the end: rest a few steps there, then turn back.
        if (scroll->pause-- <= 0) {
            scroll->direction = 0;
            scroll->pause = 2;
            scroll->position -= 2;
        }
        d = room;
    } else if (d > 0) {
        if (scroll->pause-- <= 0) {
            scroll->direction = 1;
            scroll->pause = 2;
            scroll->position += 2;
        }
        d = 0;
    }
    return d;
}

void text_layout(int width, std::string_view pre, std::string_view val, std::string_view post, int offset,
                 std::string* out) {
    const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
    auto room = [&] { return w - out->size(); };
    out->clear();
    out->reserve(w);
    out->append(pre.substr(0, std::min(pre.size(), w)));
    if (offset > 0) out->append(std::min(static_cast<std::size_t>(offset), room()), ' ');
    // A negative offset cuts that many characters off the start of the value.
    const std::size_t start = offset < 0 ? std::min(static_cast<std::size_t>(-static_cast<long long>(offset)), val.size()) : 0;
    out->append(val.substr(start, room()));
    if (out->size() + post.size() < w) out->append(w - post.size() - out->size(), ' ');
    out->append(post.substr(0, room()));
}

std::string text_layout(int width, std::string_view pre, std::string_view val, std::string_view post, int offset) {
    std::string out;
    text_layout(width, pre, val, post, offset, &out);
    return out;
}

void text_update(void* data) {
    auto* widget = static_cast<Widget*>(data);
    auto* text = static_cast<TextWidget*>(widget->data);
    if (text == nullptr) return;

    int changed = prop_evaluate(&text->prefix);
    changed += prop_evaluate(&text->postfix);
    changed += prop_evaluate(&text->style);
    // Its own change flag is not enough: a number may format to the same text.
    prop_evaluate(&text->value);

    // The new text goes into a kept buffer and is compared there: no copy, no allocation.
    std::string_view value;
    if (text->precision == TEXT_NO_PRECISION) {
        value = text_of(&text->value);
    } else {
        const int avail = text_avail(text->width, text_of(&text->prefix), text_of(&text->postfix));
        text_format_number(prop_number(&text->value), text->precision, avail, &text->formatted);
        value = text->formatted;
    }
    if (!text->has_value || text->current != value) {
        text->current.assign(value);
        text->has_value = true;
        ++changed;
    }
    if (changed == 0) return;

    text->scroll.position = 0;
    if (is_pingpong(text->align)) {
        text->scroll.direction = 0;
        text->scroll.pause = 2;
    }
    // Scrolling widgets show the new value at their next step, on the step grid they had
    // from the start.
    if (!is_scrolling(text->align))
        text_compose(widget);
    else
        timer_wake(text_compose, widget);
}

void text_compose(void* data) {
    auto* widget = static_cast<Widget*>(data);
    auto* text = static_cast<TextWidget*>(widget->data);
    if (text == nullptr) return;
    // Nothing to show before the first update, which wakes the steps.
    if (!text->has_value) {
        timer_idle(text_compose, widget);
        return;
    }

    const std::string_view pre = text_of(&text->prefix);
    const std::string_view post = text_of(&text->postfix);
    const int avail = text_avail(text->width, pre, post);
    const int offset = text_offset(text->align, avail, static_cast<int>(text->current.size()), &text->scroll);
    text_layout(text->width, pre, text->current, post, offset, &text->buffer);
    if (widget->wclass && widget->wclass->draw) widget->wclass->draw(widget);
    if (steps_change_nothing(widget, *text, avail)) timer_idle(text_compose, widget);
}
