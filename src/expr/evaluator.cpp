// Expression compiler (scanner and recursive-descent parser) and tree evaluator.
#include "expr/evaluator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/cfg.h"
#include "core/log.h"

namespace {

// The place of the text being compiled (ExprPlace), and the messages already reported from
// each place.
const std::string* current_place = nullptr;
// Pairs of place and formatted text, so the same fault found at two places is logged once for each
// of them.
std::set<std::pair<std::string, std::string>> reported;
unsigned long reported_generation = 0;  // of the configuration store, when reported was filled
// Counts repeated messages too, because it is raised before the check for repeats; only the log
// output is thinned out.
unsigned long compile_messages = 0;

// Logs a compile message, at most once per place and text while the configuration store keeps its
// generation. Without a current place there is nothing to tell repeats by, so the message is
// logged each time.
template <typename... Args>
void report_compile_message(const char* format, Args... args) {
    ++compile_messages;
    if (current_place == nullptr) {
        log_error(format, args...);
        return;
    }
    // Formatted here to tell a repeated message; the log cuts messages to this length anyway.
    char text[1024];
    // Messages longer than 1023 characters are cut here, so two that differ only beyond that point
    // count as the same one.
    std::snprintf(text, sizeof text, format, args...);
    // A new generation means the stored texts may have changed, so messages from before it are
    // forgotten and may be logged again.
    if (reported_generation != cfg_generation()) {
        reported.clear();
        reported_generation = cfg_generation();
    }
    if (!reported.emplace(*current_place, text).second) return;
    log_error("%s", text);
    log_error("  in %s", current_place->c_str());
}

enum TokenKind : std::int32_t { TOKEN_NONE = 0, TOKEN_NAME = 1, TOKEN_NUMBER = 2, TOKEN_STRING = 3, TOKEN_OPERATOR = 4 };

enum NodeKind : std::int32_t {
    NODE_NUMBER = 2,
    NODE_STRING = 3,
    NODE_OPERATOR = 4,
    NODE_VARIABLE = 5,
    NODE_FUNCTION = 6,
};

// Operator ids; the numbers appear in internal error messages.
enum Op : std::int32_t {
    // The ids index the precedence table, and evaluate_operator rejects ids from OP_OPEN up by
    // comparing numbers. A new operator therefore needs its table entry at the same index and a
    // place before OP_OPEN.
    OP_NONE = 0,
    OP_SEQUENCE = 1,
    OP_ASSIGN = 2,
    OP_CONDITION = 3,
    OP_ELSE = 4,
    OP_OR = 5,
    OP_AND = 6,
    OP_EQUAL = 7,
    OP_NOT_EQUAL = 8,
    OP_LESS = 9,
    OP_LESS_EQUAL = 10,
    OP_GREATER = 11,
    OP_GREATER_EQUAL = 12,
    OP_STRING_EQUAL = 13,
    OP_STRING_NOT_EQUAL = 14,
    OP_STRING_LESS = 15,
    OP_STRING_LESS_EQUAL = 16,
    OP_STRING_GREATER = 17,
    OP_STRING_GREATER_EQUAL = 18,
    OP_PLUS = 19,
    OP_MINUS = 20,
    OP_NEGATE = 21,
    OP_CONCAT = 22,
    OP_MULTIPLY = 23,
    OP_DIVIDE = 24,
    OP_MODULO = 25,
    OP_POWER = 26,
    OP_NOT = 27,
    OP_OPEN = 28,
    OP_COMMA = 29,
    OP_CLOSE = 30,
    OP_COUNT
};

struct Symbol {
    const char* text;
    std::size_t length;
    Op op;
};

// Tried from the last entry back, so the two-character operators win over their prefixes.
constexpr Symbol symbols[] = {
    {";", 1, OP_SEQUENCE},      {"=", 1, OP_ASSIGN},         {"?", 1, OP_CONDITION},  {":", 1, OP_ELSE},
    {"|", 1, OP_OR},            {"&", 1, OP_AND},            {"<", 1, OP_LESS},       {">", 1, OP_GREATER},
    {"+", 1, OP_PLUS},          {"-", 1, OP_MINUS},          {".", 1, OP_CONCAT},     {"*", 1, OP_MULTIPLY},
    {"/", 1, OP_DIVIDE},        {"%", 1, OP_MODULO},         {"^", 1, OP_POWER},      {"!", 1, OP_NOT},
    {"(", 1, OP_OPEN},          {",", 1, OP_COMMA},          {")", 1, OP_CLOSE},      {"==", 2, OP_EQUAL},
    {"!=", 2, OP_NOT_EQUAL},    {"<=", 2, OP_LESS_EQUAL},    {">=", 2, OP_GREATER_EQUAL},
};

// Compared with a complete scanned name, so "equal" stays an ordinary name, while "eq" can name
// neither a variable nor a function.
constexpr Symbol words[] = {
    {"eq", 2, OP_STRING_EQUAL},   {"ne", 2, OP_STRING_NOT_EQUAL},    {"lt", 2, OP_STRING_LESS},
    {"le", 2, OP_STRING_LESS_EQUAL}, {"gt", 2, OP_STRING_GREATER}, {"ge", 2, OP_STRING_GREATER_EQUAL},
};

// Precedence level by operator id (1 lowest); 0 for the punctuation.
constexpr int precedence[OP_COUNT] = {0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 7, 7, 7, 6, 6, 7,
                                      7, 7, 7, 8, 8, 11, 8, 9, 9, 9, 10, 11, 0, 0, 0};

// Levels of the left-associative binary operators handled by one loop.
constexpr int FIRST_BINARY_LEVEL = 4;
// Level 11, the negation and the "not", is left out because unary() parses those two.
constexpr int LAST_BINARY_LEVEL = 10;

// Bounds that keep the parser's and the evaluator's recursion far from the end of the
// stack: parentheses and calls nested this deep, and trees this high (long chains of
// operators such as 1+1+...+1 are as high as they are long). Real expressions stay far
// below both.
constexpr int MAX_NESTING = 100;

constexpr const char* MASK = "********";
constexpr int MAX_HEIGHT = 500;

}  // namespace

// One node of a compiled tree. It owns its children and its value, but not the variable or the
// function it points to. The value is overwritten by each evaluation, so one tree cannot hold the
// results of two runs at once.
struct ExprNode {
    std::int32_t kind = 0;
    std::int32_t op = OP_NONE;
    ExprValue value;  // the node's result; for constants the constant itself
    ExprVariable* variable = nullptr;
    const ExprFunction* function = nullptr;
    std::vector<ExprNode*> children;
    int height = 1;  // of the subtree, for the compiler's bound

    ExprNode() = default;
    // A copy would hold the same child pointers, and both destructors would delete them.
    ExprNode(const ExprNode&) = delete;
    ExprNode& operator=(const ExprNode&) = delete;
    ~ExprNode() {
        // Deletes recursively, one call per level, so the height bound set while compiling limits
        // the stack used here as well.
        for (ExprNode* child : children) delete child;
        expr_clear_value(&value);
    }
};

namespace {

using NodePtr = std::unique_ptr<ExprNode>;

NodePtr make_string(const char* text) {
    auto node = std::make_unique<ExprNode>();
    node->kind = NODE_STRING;
    expr_set_string(&node->value, text);
    return node;
}

NodePtr make_operator(std::int32_t op) {
    auto node = std::make_unique<ExprNode>();
    node->kind = NODE_OPERATOR;
    node->op = op;
    return node;
}

// Takes over the child and keeps the parent's height one above its highest child: a leaf has 1,
// and a parent given a child of height 3 gets 4. A child must be complete when it is added, since
// later growth below it is not passed upward.
void add_child(ExprNode* parent, NodePtr child) {
    parent->height = std::max(parent->height, child->height + 1);
    // Room is made while the child still has its owner. If the allocation throws, nothing leaks,
    // and the push after the release cannot fail.
    parent->children.reserve(parent->children.size() + 1);
    parent->children.push_back(child.release());
}

// The variable's slot, created holding the empty string the first time it is named.
ExprVariable* variable_slot(const char* name) {
    // Returns nullptr when the variable can be neither found nor created; the evaluator checks for
    // that.
    ExprVariable* slot = expr_find_variable(name);
    if (slot == nullptr && expr_set_variable_string(name, "") >= 0) slot = expr_find_variable(name);
    return slot;
}

// The cast matters because the character tests of the C library are undefined for negative values,
// which bytes above 127 have where char is signed.
bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// Turns one text into a tree with one token of look-ahead. The token, kind_ and op_ describe the
// current token, while position_ already stands on the first character after it that is no blank.
// The parser relies on this to peek for '=' or '(' behind a name. Most errors are reported and
// patched with an empty string, so a tree can result even though messages were logged.
class Compiler {
public:
    Compiler(const char* text, bool secret) : text_(text), position_(text), secret_(secret) {}

    // Returns -1 for a blank text, for text that starts with an unreadable character, for a token
    // left over after a full expression, and for too deep nesting. The tree pointer is written
    // only on success. For example "1 2" fails with 2 left over, while "1 +" reports a syntax
    // error, gets "" as its second operand and succeeds.
    int compile(ExprNode** tree) {
        next();
        if (kind_ == TOKEN_NONE) return -1;
        // The empty literal alone is an empty expression, like the empty text.
        if (kind_ == TOKEN_STRING && token_.empty() && *position_ == '\0') return -1;
        NodePtr root = sequence();
        // Must come before the test for leftover tokens: hitting the bound also sets the kind to
        // TOKEN_NONE, which would otherwise pass for a proper end.
        if (too_deep_) return -1;
        if (kind_ != TOKEN_NONE) {
            report("Evaluator: syntax error in <%s>: garbage <%s>", text_, token_.c_str());
            return -1;
        }
        *tree = root.release();
        return 0;
    }

private:
    // Compile-time messages. After the nesting bound was hit the parse only unwinds, and
    // what it would find on the way (unbalanced parentheses at every level) is not news.
    // The texts and characters they quote come from the expression; for a secret (a
    // password's value) each is shown as a mask.
    template <typename... Args>
    void report(const char* format, Args... args) {
        // Each argument goes through shown(), so new messages must pass quoted text as const char*
        // or char for the mask to apply.
        if (!too_deep_) report_compile_message(format, shown(args)...);
    }
    const char* shown(const char* text) const { return secret_ ? MASK : text; }
    char shown(char c) const { return secret_ ? '*' : c; }

    // Reports the bound once and ends the scan, so every level of the parse returns at once.
    NodePtr fail_too_deep() {
        // Reported before the flag is set, since report() is silent once too_deep_ is true.
        report("Evaluator: expression nested too deep in <%s>", text_);
        too_deep_ = true;
        token_.clear();
        kind_ = TOKEN_NONE;
        op_ = OP_NONE;
        // Moved to the terminator so that code peeking at position_ finds no '=' or '(' there.
        position_ += std::strlen(position_);
        return make_string("");
    }

    // Scanner: reads the next token from the current position.
    void next() {
        // Reads one token and then skips the blanks behind it. At the end of the text the kind
        // stays TOKEN_NONE, and calling again there is harmless.
        token_.clear();
        kind_ = TOKEN_NONE;
        op_ = OP_NONE;
        if (text_ == nullptr || too_deep_) return;
        skip_blanks();
        const char* start = position_;
        char c = *position_;
        if (is_name_start(c)) {
            scan_name();
        } else if (is_digit(c) || (c == '.' && is_digit(position_[1]))) {
            while (is_digit(*position_)) ++position_;
            // A point belongs to the number only when a digit follows. So "1.5" is one number, "1
            // . 5" concatenates, and "1.2.3" gives the two numbers 1.2 and .3, which the parser
            // then rejects.
            if (*position_ == '.' && is_digit(position_[1])) {
                ++position_;
                while (is_digit(*position_)) ++position_;
            }
            token_.assign(start, position_);
            kind_ = TOKEN_NUMBER;
        } else if (c == '\'') {
            scan_string();
        } else if (!scan_operator() && c != '\0') {
            report("Evaluator: parse error in <%s>: garbage <%s>", text_, position_);
            // The position stays, so the parse sees the garbage as the end of the expression.
            return;
        }
        // Lets the parser's peeks work across blanks, as in "a = 1" or a name, a blank and then
        // '('.
        skip_blanks();
    }

    void skip_blanks() {
        while (*position_ == ' ' || *position_ == '\t') ++position_;
    }

    void scan_name() {
        const char* start = position_;
        while (is_name_char(*position_)) ++position_;
        // One plugin qualifier at most: proc_stat::cpu is one name.
        if (position_[0] == ':' && position_[1] == ':' && is_name_start(position_[2])) {
            // Only a name start behind the two colons gets here, so the ':' of a condition is left
            // for the parser.
            position_ += 2;
            while (is_name_char(*position_)) ++position_;
        }
        token_.assign(start, position_);
        kind_ = TOKEN_NAME;
        for (const Symbol& word : words) {
            if (token_ == word.text) {
                kind_ = TOKEN_OPERATOR;
                op_ = word.op;
                break;
            }
        }
    }

    // Leaves position_ and the token alone when nothing matches, so next() can tell the end of the
    // text from an unreadable character.
    bool scan_operator() {
        for (std::size_t i = std::size(symbols); i-- > 0;) {
            const Symbol& symbol = symbols[i];
            if (std::strncmp(position_, symbol.text, symbol.length) == 0) {
                token_.assign(symbol.text, symbol.length);
                position_ += symbol.length;
                kind_ = TOKEN_OPERATOR;
                op_ = symbol.op;
                return true;
            }
        }
        return false;
    }

    // Reads a quoted literal and resolves its escapes into token_. Bad escapes and a missing
    // closing quote are reported but do not stop the scan: what was read so far still becomes a
    // string token.
    void scan_string() {
        ++position_;  // opening quote
        kind_ = TOKEN_STRING;
        token_.reserve(16);
        while (*position_ != '\0' && *position_ != '\'') {
            if (*position_ != '\\') {
                token_ += *position_++;
                continue;
            }
            char c = position_[1];
            if (char control = control_escape(c)) {
                token_ += control;
                position_ += 2;
            } else if (c >= '0' && c <= '3') {
                // The bytes are read one after another, each only if the one before was not the
                // terminator, so the scan cannot run past the end of the text.
                char c2 = position_[2];
                char c3 = c2 != '\0' ? position_[3] : '\0';
                if (is_octal(c2) && is_octal(c3)) {
                    // Three octal digits make one byte: \101 gives 1*64 + 0*8 + 1 = 65, the letter
                    // A. The first digit stops at 3 because \377 is 255, the largest value a byte
                    // holds.
                    token_ += static_cast<char>((c - '0') * 64 + (c2 - '0') * 8 + (c3 - '0'));
                    position_ += 4;
                    continue;
                }
                if (c3 != '\0') {
                    report("Evaluator: illegal octal sequence '\\%c%c%c' in <%s>", c, c2, c3, text_);
                } else {
                    // Fewer than three characters remain: name only those.
                    report("Evaluator: illegal octal sequence '\\%s' in <%s>", position_ + 1, text_);
                }
                // Only the backslash is taken, and the loop reads what follows as plain text. So
                // \18x is reported and kept as those four characters.
                token_ += '\\';
                ++position_;
            } else {
                // A backslash at the very end is reported as the unterminated string.
                if (c != '\0') report("Evaluator: unknown escape sequence '\\%c' in <%s>", c, text_);
                token_ += '\\';
                ++position_;
            }
        }
        if (*position_ == '\'') {
            ++position_;
        } else {
            report("Evaluator: unterminated string in <%s>", text_);
        }
    }

    static char control_escape(char c) {
        // Zero means that the character is no simple escape; the scanner then tries the octal
        // form.
        switch (c) {
        case '\\': return '\\';
        case '\'': return '\'';
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        default: return 0;
        }
    }

    bool at(Op op) const { return kind_ == TOKEN_OPERATOR && op_ == op; }

    // Parser, lowest precedence first.
    NodePtr sequence() {
        // Every nested parenthesis and argument list passes through here.
        if (nesting_ >= MAX_NESTING) return fail_too_deep();
        // The whole text takes the first level, so 99 parentheses inside each other pass and the
        // 100th fails. The return above comes before this increment and so needs no matching
        // decrement.
        ++nesting_;
        NodePtr node = assignment();
        // Builds to the left: a;b;c becomes (a;b);c. Evaluating that runs a, b and c in order and
        // yields the value of c.
        while (at(OP_SEQUENCE)) {
            NodePtr parent = make_operator(OP_SEQUENCE);
            add_child(parent.get(), std::move(node));
            next();
            add_child(parent.get(), assignment());
            node = std::move(parent);
            // A chain of n terms has height n, so 500 pass and the 501st fails. The tall tree is
            // freed at once, and the loop ends because the current token is no longer an operator.
            if (node->height > MAX_HEIGHT) node = fail_too_deep();
        }
        --nesting_;
        return node;
    }

    NodePtr assignment() {
        // Decided by peeking, before the name is consumed; the second test keeps "a == 1" a
        // comparison. The right side is a conditional, so "a = b = 1" is a syntax error, while "a
        // = (b = 1)" works.
        if (kind_ == TOKEN_NAME && position_[0] == '=' && position_[1] != '=') {
            NodePtr node = make_operator(OP_ASSIGN);
            // Taken before next() overwrites the token. The slot is thus created at compile time,
            // even if the assignment is never evaluated.
            node->variable = variable_slot(token_.c_str());
            next();  // the name
            next();  // '='
            add_child(node.get(), conditional());
            return node;
        }
        return conditional();
    }

    NodePtr conditional() {
        // The condition and both branches are parsed from the `|` level up. A nested condition or
        // an assignment in a branch therefore needs parentheses: "a ? b : c ? d : e" leaves the
        // second '?' over and fails to compile.
        NodePtr node = binary(FIRST_BINARY_LEVEL);
        if (!at(OP_CONDITION)) return node;
        NodePtr parent = make_operator(OP_CONDITION);
        add_child(parent.get(), std::move(node));
        next();
        add_child(parent.get(), binary(FIRST_BINARY_LEVEL));
        if (at(OP_ELSE)) {
            next();
            add_child(parent.get(), binary(FIRST_BINARY_LEVEL));
        } else {
            report("Evaluator: syntax error in <%s>: expecting ':' got '%s'", text_, token_.c_str());
            // Keeps the node at three children, which the evaluator counts on when it picks child
            // 1 or child 2.
            add_child(parent.get(), make_string(""));
        }
        return parent;
    }

    // Handles one precedence level and gets its operands from the next higher one. In 1+2*3 the
    // loop at level 8 takes the '+', and its right operand comes back from level 9 as the whole of
    // 2*3. Operators of one level group to the left: 8-3-2 is 3, and 2^3^2 is (2^3)^2 = 64.
    NodePtr binary(int level) {
        if (level > LAST_BINARY_LEVEL) return unary();
        NodePtr node = binary(level + 1);
        while (kind_ == TOKEN_OPERATOR && precedence[op_] == level) {
            NodePtr parent = make_operator(op_);
            add_child(parent.get(), std::move(node));
            next();
            add_child(parent.get(), binary(level + 1));
            node = std::move(parent);
            if (node->height > MAX_HEIGHT) node = fail_too_deep();
        }
        return node;
    }

    // One prefix at most, applied to a primary: -2^2 is (-2)^2.
    NodePtr unary() {
        // A leading plus makes no node, so it does not turn its operand into a number: +'abc'
        // stays the string.
        if (at(OP_PLUS)) {
            next();
            return primary();
        }
        if (at(OP_MINUS) || at(OP_NOT)) {
            NodePtr node = make_operator(at(OP_MINUS) ? OP_NEGATE : OP_NOT);
            next();
            add_child(node.get(), primary());
            return node;
        }
        return primary();
    }

    NodePtr primary() {
        NodePtr node;
        if (at(OP_OPEN)) {
            next();
            // Starting again at the lowest level allows assignments and `;` inside parentheses.
            // The closing parenthesis is consumed by the next() at the end of the method.
            node = sequence();
            if (!at(OP_CLOSE)) {
                report("Evaluator: unbalanced parentheses in <%s>", text_);
                add_child(node.get(), make_string(""));
                return node;
            }
        } else if (kind_ == TOKEN_NUMBER) {
            node = std::make_unique<ExprNode>();
            node->kind = NODE_NUMBER;
            expr_set_number(&node->value, std::atof(token_.c_str()));
        } else if (kind_ == TOKEN_STRING) {
            node = make_string(token_.c_str());
        } else if (kind_ == TOKEN_NAME && *position_ == '(') {
            // Returns directly because call() reads its own closing parenthesis; the next() below
            // would swallow the token after it.
            return call();
        } else if (kind_ == TOKEN_NAME) {
            node = std::make_unique<ExprNode>();
            node->kind = NODE_VARIABLE;
            node->variable = variable_slot(token_.c_str());
        } else {
            report("Evaluator: syntax error in <%s>: <%s>", text_, token_.c_str());
            node = make_string("");
        }
        // At the end (or at garbage) there is nothing to read, and reading would repeat the report.
        if (kind_ != TOKEN_NONE) next();
        return node;
    }

    // Parses a call from the name to the closing parenthesis. The function is looked up now and
    // its pointer kept in the node, so evaluation does no search by name. An unknown one leaves a
    // constant "", and the compile can still succeed.
    NodePtr call() {
        const ExprFunction* function = expr_find_function(token_.c_str());
        NodePtr node;
        if (function != nullptr) {
            node = std::make_unique<ExprNode>();
            node->kind = NODE_FUNCTION;
            node->function = function;
        } else {
            // The arguments are still parsed and attached to the constant, never evaluated.
            report("Evaluator: unknown function '%s' in <%s>", token_.c_str(), text_);
            node = make_string("");
        }
        next();  // the name
        next();  // '('
        if (at(OP_CLOSE)) {
            next();
        } else {
            for (;;) {
                if (at(OP_COMMA)) {
                    // The comma is not consumed here but by the test below, which keeps the loop
                    // moving: f(1,,2) gets the arguments 1, "" and 2.
                    report("Evaluator: empty argument in <%s>", text_);
                    add_child(node.get(), make_string(""));
                } else {
                    // An argument is a full sequence, so f(a=1;a+1) passes a single argument with
                    // the value 2.
                    add_child(node.get(), sequence());
                }
                if (at(OP_COMMA)) {
                    next();
                    // A comma right before the closing parenthesis adds no argument: f(1,) has
                    // one.
                    if (at(OP_CLOSE)) {
                        next();
                        break;
                    }
                } else if (at(OP_CLOSE)) {
                    next();
                    break;
                } else {
                    report("Evaluator: missing closing brace in <%s>", text_);
                    break;
                }
            }
        }
        // A negative arity accepts any number of arguments. Too few are filled up with "", so a
        // function of two called with one finds an empty second argument; surplus ones stay in the
        // tree.
        if (function != nullptr && function->arity >= 0 &&
            node->children.size() != static_cast<std::size_t>(function->arity)) {
            report("Evaluator: wrong number of arguments in <%s>", text_);
            while (node->children.size() < static_cast<std::size_t>(function->arity))
                add_child(node.get(), make_string(""));
        }
        return node;
    }

    const char* text_;
    const char* position_;
    std::string token_;
    std::int32_t kind_ = TOKEN_NONE;
    std::int32_t op_ = OP_NONE;
    const bool secret_;
    int nesting_ = 0;
    bool too_deep_ = false;
};

// Evaluation.

int evaluate(ExprNode* node);

void store_number(ExprNode* node, double number) {
    ExprValue* value = &node->value;
    expr_set_number(&value, number);
}

void store_string(ExprNode* node, const char* text) {
    ExprValue* value = &node->value;
    expr_set_string(&value, text);
}

// `;`, `=` and `?` pass their selected child's value on as it is.
int pass_on(ExprNode* node, const ExprNode* child) {
    // The kinds combine as bits, so a value may be number and string at once. Copying the whole
    // value keeps both forms and also an empty kind, which converting to one form would lose.
    std::int32_t kind = child->value.kind;
    if (kind < EXPR_EMPTY || kind > (EXPR_NUMBER | EXPR_STRING)) {
        log_error("Evaluator: internal error: unhandled type <%d>", kind);
        store_string(node, "");
        return -1;
    }
    ExprValue* value = &node->value;
    expr_copy_value(&value, &child->value);
    return 0;
}

double number_of(ExprNode* node) { return expr_to_number(&node->value); }

// An empty value (a function that stored nothing) reads as the empty string.
const char* string_of(ExprNode* node) {
    const char* text = expr_to_string(&node->value);
    return text != nullptr ? text : "";
}

// Longest result of `.`: an expression that keeps doubling a variable (a = a . a) would
// otherwise take all memory within a few dozen updates, and value sizes are ints.
constexpr std::size_t MAX_CONCATENATION = std::size_t{1} << 20;

void concatenate(ExprNode* node, const char* first, const char* second) {
    std::size_t first_length = std::strlen(first);
    std::size_t second_length = std::strlen(second);
    std::size_t length = first_length + second_length;
    if (length > MAX_CONCATENATION) {
        log_error("Evaluator: concatenation of %zu bytes cut to %zu", length, MAX_CONCATENATION);
        // The first operand is limited before it is subtracted; otherwise the unsigned difference
        // could wrap to a huge length. With 1,000,000 and 100,000 bytes the first stays whole and
        // the second is cut to 48,576, giving 1,048,576.
        first_length = std::min(first_length, MAX_CONCATENATION);
        second_length = MAX_CONCATENATION - first_length;
        length = MAX_CONCATENATION;
    }
    char local[256];
    std::unique_ptr<char[]> large;
    char* buffer = local;
    // The local buffer also needs room for the terminator, so it serves results of up to 255 bytes
    // and longer ones go to the heap.
    if (length >= sizeof local) {
        large = std::make_unique<char[]>(length + 1);
        buffer = large.get();
    }
    std::memcpy(buffer, first, first_length);
    std::memcpy(buffer + first_length, second, second_length);
    buffer[length] = '\0';
    store_string(node, buffer);
}

int evaluate_call(ExprNode* node) {
    // Removes the result of the previous run, so a function that stores nothing leaves an empty
    // value instead of an old one.
    expr_clear_value(&node->value);
    std::size_t count = node->children.size();
    if (count > EXPR_MAX_ARGS) {
        log_error("evaluator: more than 10 children (operands) not supported!");
        // Keeps argv within its bounds; arguments beyond the limit are neither evaluated nor
        // passed.
        count = EXPR_MAX_ARGS;
    }
    ExprValue* argv[EXPR_MAX_ARGS];
    for (std::size_t i = 0; i < count; ++i) {
        // The status can be ignored because a node that fails stores "" as its value, so the
        // argument is still usable.
        evaluate(node->children[i]);
        argv[i] = &node->children[i]->value;
    }
    expr_call_function(node->function, &node->value, static_cast<int>(count), argv);
    return 0;
}

// Works in two stages. The first switch holds the operators that choose which operands to evaluate
// or do not have exactly two. The others then get both operands evaluated from left to right and
// are computed by string or by number. An operand's failure is not passed up; its "" simply enters
// the result.
int evaluate_operator(ExprNode* node) {
    std::vector<ExprNode*>& child = node->children;
    switch (node->op) {
    case OP_SEQUENCE:
        for (ExprNode* each : child) evaluate(each);
        return pass_on(node, child.back());
    case OP_ASSIGN:
        evaluate(child[0]);
        // The right side is evaluated first, so a = a + 1 reads the old value. Without a slot
        // nothing is stored, but the value is still passed on.
        if (node->variable != nullptr) expr_copy_value(&node->variable->value, &child[0]->value);
        return pass_on(node, child[0]);
    case OP_CONDITION: {
        evaluate(child[0]);
        // Only the chosen branch runs, so assignments and calls in the other one have no effect.
        ExprNode* chosen = number_of(child[0]) != 0 ? child[1] : child[2];
        evaluate(chosen);
        return pass_on(node, chosen);
    }
    case OP_OR:
    case OP_AND: {
        // A true first operand decides `|`, a false one decides `&`; the second is then skipped.
        evaluate(child[0]);
        bool first = number_of(child[0]) != 0;
        // Both sides are equal exactly when the first operand decides. For 0 & x, first is false
        // and the operator is not `|`, so 0 is stored and x is never run. The result is 1 or 0,
        // not the operand's own value.
        if (first == (node->op == OP_OR)) {
            store_number(node, first ? 1 : 0);
        } else {
            evaluate(child[1]);
            store_number(node, number_of(child[1]) != 0 ? 1 : 0);
        }
        return 0;
    }
    case OP_NOT:
        evaluate(child[0]);
        store_number(node, number_of(child[0]) == 0 ? 1 : 0);
        return 0;
    case OP_NEGATE:
        evaluate(child[0]);
        store_number(node, -number_of(child[0]));
        return 0;
    default:
        break;
    }

    // Guards the access to two children below; ids that are no operators of their own are reported
    // instead of computed.
    if (node->op <= OP_NONE || node->op == OP_ELSE || node->op >= OP_OPEN || child.size() < 2) {
        log_error("Evaluator: internal error: unhandled operator <%d>", node->op);
        store_string(node, "");
        return -1;
    }
    evaluate(child[0]);
    evaluate(child[1]);
    switch (node->op) {
    case OP_CONCAT:
        concatenate(node, string_of(child[0]), string_of(child[1]));
        return 0;
    case OP_STRING_EQUAL:
    case OP_STRING_NOT_EQUAL:
    case OP_STRING_LESS:
    case OP_STRING_LESS_EQUAL:
    case OP_STRING_GREATER:
    case OP_STRING_GREATER_EQUAL: {
        // Compares byte by byte, so the result can differ from the numeric operators: '10' lt '9'
        // is true because '1' comes before '9', while 10 < 9 is false.
        int order = std::strcmp(string_of(child[0]), string_of(child[1]));
        bool result = false;
        switch (node->op) {
        case OP_STRING_EQUAL: result = order == 0; break;
        case OP_STRING_NOT_EQUAL: result = order != 0; break;
        case OP_STRING_LESS: result = order < 0; break;
        case OP_STRING_LESS_EQUAL: result = order <= 0; break;
        case OP_STRING_GREATER: result = order > 0; break;
        default: result = order >= 0; break;
        }
        store_number(node, result ? 1 : 0);
        return 0;
    }
    default:
        break;
    }

    double a = number_of(child[0]);
    double b = number_of(child[1]);
    double result = 0;
    switch (node->op) {
    case OP_EQUAL: result = a == b; break;
    case OP_NOT_EQUAL: result = a != b; break;
    case OP_LESS: result = a < b; break;
    case OP_LESS_EQUAL: result = a <= b; break;
    case OP_GREATER: result = a > b; break;
    case OP_GREATER_EQUAL: result = a >= b; break;
    case OP_PLUS: result = a + b; break;
    case OP_MINUS: result = a - b; break;
    case OP_MULTIPLY: result = a * b; break;
    case OP_DIVIDE:
    case OP_MODULO:
        // Gives 0 rather than an infinity or NaN and does not count as a failure: the status stays
        // 0.
        if (b == 0) {
            log_error("Evaluator: warning: division by zero");
            result = 0;
        } else {
            // The remainder works on fractions and takes the sign of the first operand: -7 % 3 is
            // -1, and 5.5 % 2 is 1.5.
            result = node->op == OP_DIVIDE ? a / b : std::fmod(a, b);
        }
        break;
    case OP_POWER: result = std::pow(a, b); break;
    default:
        log_error("Evaluator: internal error: unhandled operator <%d>", node->op);
        store_string(node, "");
        return -1;
    }
    store_number(node, result);
    return 0;
}

// Leaves the result in the node's own value and returns only a status. Constants keep what the
// compiler stored, so they need no work and must not be overwritten.
int evaluate(ExprNode* node) {
    switch (node->kind) {
    case NODE_NUMBER:
    case NODE_STRING:
        return 0;
    case NODE_VARIABLE:
        // The node takes a copy at this moment. In a . (a = 'x') the left operand therefore keeps
        // the old text although the right one changes the variable before the two are joined.
        if (node->variable != nullptr && node->variable->value != nullptr) {
            ExprValue* value = &node->value;
            expr_copy_value(&value, node->variable->value);
        } else {
            // The variable table was full when this was compiled.
            store_string(node, "");
        }
        return 0;
    case NODE_FUNCTION:
        return evaluate_call(node);
    case NODE_OPERATOR:
        return evaluate_operator(node);
    default:
        log_error("Evaluator: internal error: unhandled token <%d>", node->kind);
        store_string(node, "");
        return -1;
    }
}

}  // namespace

int expr_compile(const char* text, ExprNode** tree) { return expr_compile_secret(text, false, tree); }

// The tree is set to nullptr before anything can fail, so the caller may free it whatever the
// status. On success the caller owns it and releases it with expr_free_tree.
int expr_compile_secret(const char* text, bool secret, ExprNode** tree) {
    if (tree == nullptr) return -1;
    *tree = nullptr;
    if (text == nullptr) return -1;
    Compiler compiler(text, secret);
    return compiler.compile(tree);
}

int expr_evaluate(ExprNode* tree, ExprValue* result) {
    if (result == nullptr) {
        log_error("Evaluator: internal error: NULL result");
        return -1;
    }
    // Cleared first, so no earlier result can remain. A null tree counts as an empty expression
    // and succeeds with "".
    expr_clear_value(result);
    if (tree == nullptr) {
        expr_set_string(&result, "");
        return 0;
    }
    int status = evaluate(tree);
    // The caller gets an independent copy; the tree keeps its own for the next run.
    if (expr_copy_value(&result, &tree->value) == nullptr) return -1;
    // Tells only of a failure in the root node itself. One deeper down is logged but can still end
    // in status 0.
    return status;
}

// Evaluates without a copy: the returned value belongs to the tree and holds until the tree is
// evaluated again or freed. The status is dropped; a failed root reads as "".
const ExprValue* expr_evaluate_tree(ExprNode* tree) {
    if (tree == nullptr) {
        // Made once and never changed, like a constant; the same as the "" of expr_evaluate.
        static const ExprValue* const empty = [] {
            static ExprValue value;
            expr_set_string(&value, "");
            return &value;
        }();
        return empty;
    }
    evaluate(tree);
    return &tree->value;
}

void expr_free_tree(ExprNode* tree) { delete tree; }

// The counter is never reset, so only the difference between two readings says how many messages a
// compile produced.
unsigned long expr_compile_messages() { return compile_messages; }

// Places nest like a stack: each one remembers the place that was current and makes itself
// current. The pointer leads into this object, so it must stay where it is for its lifetime, and
// nested places must end in reverse order.
ExprPlace::ExprPlace(std::string place) : place_(std::move(place)), outer_(current_place) { current_place = &place_; }
ExprPlace::~ExprPlace() { current_place = outer_; }
