// The TOML 1.1 parser: a hand-written recursive descent over the UTF-8 text. Every value records
// its byte range; number literals are kept in full precision (see value.hpp).
#include "core/toml/parser.hpp"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/toml/text_util.hpp"

namespace qm::tomldoc {

namespace {

using namespace text;

// Thrown by Parser::fail and caught in parse(), so an error at any depth leaves the whole
// recursion at once and no method has to pass a failure upwards.
struct Fail {
    ParseError error;
};

// Reads the text once from left to right with the cursor pos_. Methods expect the cursor on the
// first character of their construct and leave it just behind. An object serves for one run,
// because run() moves the tree out.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Each turn of the loop handles one line. A header moves current_ to another table, and
    // key/value lines go into whatever current_ points at, the root until the first header.
    Value run() {
        check_encoding();
        root_ = Value::make_table();
        root_.span = {0, s_.size()};
        current_ = &root_;
        // A byte-order mark is allowed before the first line.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        while (true) {
            skip_ws();
            if (at_end()) break;
            const char c = s_[pos_];
            if (c == '#') {
                skip_comment();
            } else if (c == '\n' || c == '\r') {
                // A carriage return without a line feed also comes here and is refused by
                // newline().
                newline();
                continue;
            } else if (c == '[') {
                header();
            } else {
                key_value(*current_, current_depth_);
            }
            // Two statements cannot share a line: after a header, pair or comment only blanks, a
            // comment and the line end may follow.
            end_of_line();
        }
        return std::move(root_);
    }

private:
    [[noreturn]] void fail(std::string message, std::size_t at) { fail(std::move(message), Span{at, at + 1}); }
    [[noreturn]] void fail(std::string message, Span span) {
        // Errors at the end of the text point one past it. For a text of 5 bytes, a failure at 5
        // gives {5, 6}, which becomes the empty span {5, 5}.
        if (span.begin > s_.size()) span.begin = s_.size();
        if (span.end > s_.size()) span.end = s_.size();
        throw Fail{ParseError{std::move(message), span}};
    }

    bool at_end() const { return pos_ >= s_.size(); }
    // Gives '\0' past the end, so callers can look ahead without a bounds check. A NUL byte in the
    // text looks the same, so loops that must tell the two apart ask at_end().
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

    // The whole text must be UTF-8; control characters are checked where they stand.
    void check_encoding() {
        // Runs before any parsing, so the later steps can copy bytes singly without splitting or
        // checking characters.
        for (std::size_t p = 0; p < s_.size();) {
            const std::size_t n = utf8_length(s_, p);
            if (n == 0) fail("invalid UTF-8", p);
            p += n;
        }
    }

    void skip_ws() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }

    // Leaves the line end unread for the caller. A carriage return not followed by a line feed
    // falls through to the control character test and is refused.
    void skip_comment() {
        ++pos_;  // '#'
        while (!at_end() && s_[pos_] != '\n') {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '\r' && peek(1) == '\n') break;
            if ((c < 0x20 && c != '\t') || c == 0x7F) fail("control character in a comment", pos_);
            ++pos_;
        }
    }

    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

    void newline() {
        if (peek() == '\n') {
            ++pos_;
        } else if (peek() == '\r' && peek(1) == '\n') {
            pos_ += 2;
        } else {
            fail("expected a newline", pos_);
        }
    }

    // The last line needs no newline, so the end of the text is accepted before one is demanded.
    void end_of_line() {
        skip_ws();
        if (peek() == '#') skip_comment();
        if (at_end()) return;
        if (!at_newline()) fail("expected a newline or the end of the document after a value", pos_);
        newline();
    }

    // Blank space, newlines and comments, as allowed inside arrays and inline tables.
    void skip_ws_comments_newlines() {
        // Also returns at the end of the text, so callers must still check that the character they
        // need is there.
        while (true) {
            skip_ws();
            if (peek() == '#') {
                skip_comment();
            } else if (at_newline()) {
                newline();
            } else {
                return;
            }
        }
    }

    // ---- keys ----

    struct KeyPart {
        // The key as looked up, without quotes and with escapes resolved; the span still covers
        // the quotes.
        std::string name;
        Span span;
    };

    // Returns at least one part, which lets callers use front() and back() freely. `a . "b.c" = 1`
    // gives the two parts `a` and `b.c`, with the cursor left on `=`.
    std::vector<KeyPart> dotted_key() {
        std::vector<KeyPart> parts;
        while (true) {
            skip_ws();
            parts.push_back(simple_key());
            skip_ws();
            if (peek() != '.') break;
            ++pos_;
        }
        return parts;
    }

    // Two quotes alone are a valid empty key, so only three in a row are refused as a multi-line
    // string. An empty bare key is an error.
    KeyPart simple_key() {
        const std::size_t start = pos_;
        const char c = peek();
        if (c == '"') {
            if (peek(1) == '"' && peek(2) == '"') fail("a key cannot be a multi-line string", start);
            std::string v = basic_string();
            return {std::move(v), {start, pos_}};
        }
        if (c == '\'') {
            if (peek(1) == '\'' && peek(2) == '\'') fail("a key cannot be a multi-line string", start);
            std::string v = literal_string();
            return {std::move(v), {start, pos_}};
        }
        while (!at_end() && is_bare_key_char(s_[pos_])) ++pos_;
        if (pos_ == start) fail("expected a key", start);
        return {std::string(s_.substr(start, pos_ - start)), {start, pos_}};
    }

    // ---- tables ----

    void header() {
        // For `[a.b.c]`, the parts `a` and `b` are walked or created by descend_for_header, and
        // only `c` is defined here. The span runs from the first bracket to the last.
        const std::size_t start = pos_;
        const bool array_of_tables = peek(1) == '[';
        pos_ += array_of_tables ? 2 : 1;
        std::vector<KeyPart> key = dotted_key();
        if (int(key.size()) > kMaxDepth) fail("tables and arrays are nested too deeply", key.front().span);
        // Counts key parts only, so that key_value can add its own parts and check the total
        // against kMaxDepth.
        current_depth_ = int(key.size());
        skip_ws();
        if (peek() != ']') fail("expected `]` after a table name", pos_);
        ++pos_;
        if (array_of_tables) {
            if (peek() != ']') fail("expected `]]` after an array-of-tables name", pos_);
            ++pos_;
        }
        const Span span{start, pos_};

        Value* t = &root_;
        for (std::size_t i = 0; i + 1 < key.size(); ++i) t = descend_for_header(*t, key[i]);
        const KeyPart& last = key.back();
        auto it = t->table.find(last.name);
        if (array_of_tables) {
            // The first `[[x]]` creates the array; each one, the first included, then appends a
            // table. An array of this origin is therefore never empty, which descend_for_header
            // relies on when it takes back().
            if (it == t->table.end()) {
                Value arr = Value::make_array();
                arr.origin = Value::Origin::ArrayOfTables;
                arr.span = span;
                it = t->table.emplace(last.name, std::move(arr)).first;
            } else if (!(it->second.is_array() && it->second.origin == Value::Origin::ArrayOfTables)) {
                fail(fmt::format("cannot define `{}` as an array of tables: it is already defined", last.name),
                     last.span);
            }
            Value tbl = Value::make_table();
            tbl.origin = Value::Origin::Header;
            tbl.span = span;
            it->second.array.push_back(std::move(tbl));
            // Points at the element inside the tree, not at the local table that was moved into
            // it.
            current_ = &it->second.array.back();
        } else {
            if (it == t->table.end()) {
                Value tbl = Value::make_table();
                tbl.origin = Value::Origin::Header;
                tbl.span = span;
                it = t->table.emplace(last.name, std::move(tbl)).first;
            } else if (it->second.is_table() && it->second.origin == Value::Origin::Implicit) {
                // `[a.b]` creates `a` as Implicit, so a later `[a]` may still define it once. That
                // turns it into Header, and a second `[a]` is refused.
                it->second.origin = Value::Origin::Header;
                it->second.span = span;
            } else {
                fail(fmt::format("table `{}` is defined twice", last.name), last.span);
            }
            current_ = &it->second;
        }
    }

    // Finds the table that a leading header part names, creating it when missing. For an array of
    // tables that is the newest element, so `[x.y]` after two `[[x]]` belongs to the second.
    // Tables made by dotted keys can be passed through, although header() refuses to define them
    // again.
    Value* descend_for_header(Value& t, const KeyPart& k) {
        auto it = t.table.find(k.name);
        if (it == t.table.end()) {
            Value tbl = Value::make_table();
            tbl.origin = Value::Origin::Implicit;
            tbl.span = k.span;
            it = t.table.emplace(k.name, std::move(tbl)).first;
            return &it->second;
        }
        Value& v = it->second;
        if (v.is_table() && v.origin != Value::Origin::Inline) return &v;
        if (v.is_array() && v.origin == Value::Origin::ArrayOfTables) return &v.array.back();
        fail(fmt::format("`{}` is not a table that can be extended", k.name), k.span);
    }

    // ---- key/value pairs ----

    void key_value(Value& table, int depth) {
        // Handles lines of the document and entries of inline tables alike. `table` receives the
        // key, and `depth` is how deep that table lies.
        std::vector<KeyPart> key = dotted_key();
        if (depth + int(key.size()) > kMaxDepth) fail("tables and arrays are nested too deeply", key.front().span);
        skip_ws();
        if (peek() != '=') fail("expected `=` after a key", pos_);
        ++pos_;
        skip_ws();
        Value* t = &table;
        // Leading parts may pass only through tables that dotted keys made. `a.b = 1` then `a.c =
        // 2` shares `a`, but a table opened by a header or written inline cannot be extended this
        // way.
        for (std::size_t i = 0; i + 1 < key.size(); ++i) {
            auto it = t->table.find(key[i].name);
            if (it == t->table.end()) {
                Value tbl = Value::make_table();
                tbl.origin = Value::Origin::Dotted;
                tbl.span = key[i].span;
                it = t->table.emplace(key[i].name, std::move(tbl)).first;
            } else if (!(it->second.is_table() && it->second.origin == Value::Origin::Dotted)) {
                fail(fmt::format("cannot add to `{}` with a dotted key: it is already defined", key[i].name),
                     key[i].span);
            }
            t = &it->second;
        }
        const KeyPart& last = key.back();
        // Checked before the value is read, so a repeated key is reported even when its value is
        // faulty too. Without the check, emplace would keep the first value and drop the second
        // silently.
        if (t->table.count(last.name)) fail(fmt::format("duplicate key `{}`", last.name), last.span);
        // Under `[a.b]`, the key `c.d` gives depth 2 + 2 = 4, and an array as its value opens at
        // depth 5. The value is built apart from the tree, so `t` stays valid meanwhile.
        Value v = value(depth + int(key.size()));
        t->table.emplace(last.name, std::move(v));
    }

    // ---- values ----

    // `depth`: how deeply the value's container is nested in the document.
    Value value(int depth) {
        // The first character selects the form, and whatever is no string, container or boolean
        // must be a number or date-time. The span is set at the end from the cursor, so it holds
        // the literal without the blanks around it.
        const std::size_t start = pos_;
        if (at_end()) fail("expected a value", start);
        const char c = s_[pos_];
        Value v;
        if (c == '"') {
            std::string str = (peek(1) == '"' && peek(2) == '"') ? multiline_string('"') : basic_string();
            v = Value::make_string(std::move(str));
        } else if (c == '\'') {
            std::string str = (peek(1) == '\'' && peek(2) == '\'') ? multiline_string('\'') : literal_string();
            v = Value::make_string(std::move(str));
        } else if (c == '[' || c == '{') {
            // Nesting is bounded so that a hostile file cannot exhaust the stack of the parser
            // or of the readers that walk the tree.
            if (depth + 1 > kMaxDepth) fail("tables and arrays are nested too deeply", start);
            v = c == '[' ? array(depth + 1) : inline_table(depth + 1);
        } else if (s_.substr(pos_, 4) == "true" && !continues_word(pos_ + 4)) {
            pos_ += 4;
            v = Value::make_boolean(true);
        } else if (s_.substr(pos_, 5) == "false" && !continues_word(pos_ + 5)) {
            pos_ += 5;
            v = Value::make_boolean(false);
        } else {
            v = number_or_datetime();
        }
        v.span = {start, pos_};
        return v;
    }

    // Keeps `trueish` from being read as `true` with leftovers; it goes on to the number branch
    // and is refused there.
    bool continues_word(std::size_t p) const { return p < s_.size() && is_bare_key_char(s_[p]); }

    // After a comma the loop starts again at the test for `]`, which is what permits a trailing
    // comma. `[,]` still fails, because value() finds no literal at the comma.
    Value array(int depth) {
        ++pos_;  // '['
        Value arr = Value::make_array();
        while (true) {
            skip_ws_comments_newlines();
            if (peek() == ']') {
                ++pos_;
                return arr;
            }
            arr.array.push_back(value(depth));
            skip_ws_comments_newlines();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return arr;
            }
            fail("expected `,` or `]` in an array", pos_);
        }
    }

    // Entries go through key_value, so dotted keys and the duplicate check work as they do on
    // document lines. Newlines, comments and a trailing comma are allowed.
    Value inline_table(int depth) {
        ++pos_;  // '{'
        Value tbl = Value::make_table();
        tbl.origin = Value::Origin::Inline;
        while (true) {
            skip_ws_comments_newlines();
            if (peek() == '}') {
                ++pos_;
                break;
            }
            key_value(tbl, depth);
            skip_ws_comments_newlines();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                break;
            }
            fail("expected `,` or `}` in an inline table", pos_);
        }
        seal(tbl);
        return tbl;
    }

    // Tables made by dotted keys inside an inline table belong to it and are closed with it.
    static void seal(Value& t) {
        // Follows only Dotted children: a nested inline table was already sealed when its own
        // brace closed.
        t.origin = Value::Origin::Inline;
        for (auto& [k, v] : t.table)
            if (v.is_table() && v.origin == Value::Origin::Dotted) seal(v);
    }

    // ---- strings ----

    void check_string_char(unsigned char c, std::size_t at, bool multiline) {
        // Bytes of non-ASCII characters pass because the parameter is unsigned; as negative chars
        // they would count as below 0x20.
        if (c == '\t') return;
        if (multiline && c == '\n') return;
        if (c < 0x20 || c == 0x7F) fail("control character in a string", at);
    }

    // Demands exactly n digits. With n at most 8, the result fits 32 bits.
    uint32_t escape_digits(int n) {
        uint32_t cp = 0;
        for (int i = 0; i < n; ++i) {
            if (!is_hex(peek())) fail("invalid escape: expected a hexadecimal digit", pos_);
            cp = cp * 16 + uint32_t(hex_value(s_[pos_]));
            ++pos_;
        }
        return cp;
    }

    // Starts on the backslash. `\x` names a code point, not a raw byte: `\xE9` appends the two
    // UTF-8 bytes of U+00E9. Two digits reach at most 0xFF, so that form needs no range check.
    void escape(std::string& out) {
        const std::size_t start = pos_;
        ++pos_;  // backslash
        const char c = peek();
        ++pos_;
        switch (c) {
            case 'b': out += '\b'; return;
            case 't': out += '\t'; return;
            case 'n': out += '\n'; return;
            case 'f': out += '\f'; return;
            case 'r': out += '\r'; return;
            case 'e': out += '\x1b'; return;
            case '"': out += '"'; return;
            case '\\': out += '\\'; return;
            case 'x': append_utf8(out, escape_digits(2)); return;
            case 'u':
            case 'U': {
                const uint32_t cp = escape_digits(c == 'u' ? 4 : 8);
                // Surrogates and numbers above U+10FFFF have no valid UTF-8 form, so they are
                // refused before encoding.
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    fail("invalid escape: not a Unicode scalar value", Span{start, pos_});
                append_utf8(out, cp);
                return;
            }
            default: fail("invalid escape sequence", Span{start, pos_});
        }
    }

    // An unterminated string is reported at its opening quote, but a stray carriage return at its
    // own place. An escaped quote is consumed by escape() and so never reaches the closing test.
    std::string basic_string() {
        const std::size_t start = pos_;
        ++pos_;
        std::string out;
        while (true) {
            if (at_end() || at_newline() || peek() == '\r') {
                if (peek() == '\r' && peek(1) != '\n') fail("control character in a string", pos_);
                fail("unterminated string", start);
            }
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                escape(out);
                continue;
            }
            check_string_char(static_cast<unsigned char>(c), pos_, false);
            out += c;
            ++pos_;
        }
    }

    // A backslash is an ordinary character here, so the next single quote closes the string in
    // every case.
    std::string literal_string() {
        const std::size_t start = pos_;
        ++pos_;
        std::string out;
        while (true) {
            if (at_end() || at_newline()) fail("unterminated string", start);
            const char c = s_[pos_];
            if (c == '\'') {
                ++pos_;
                return out;
            }
            check_string_char(static_cast<unsigned char>(c), pos_, false);
            out += c;
            ++pos_;
        }
    }

    // Multi-line strings: a newline right after the opening quotes is dropped; CRLF becomes LF;
    // up to two quotes may stand right before the closing three.
    void multiline_newline(std::string& out) {
        if (peek() == '\r') {
            if (peek(1) != '\n') fail("control character in a string", pos_);
            ++pos_;
        }
        ++pos_;
        out += '\n';
    }

    // Takes three quotes as the end, then gives up to two more back to the content. In `a"""""`
    // the string is `a""`; a sixth quote would stay unread and fail in the caller. One or two
    // quotes alone return false and are copied as content.
    bool closes_multiline(char q, std::string& out) {
        if (!(peek() == q && peek(1) == q && peek(2) == q)) return false;
        pos_ += 3;
        for (int extra = 0; extra < 2 && peek() == q; ++extra) {
            out += q;
            ++pos_;
        }
        return true;
    }

    // Both multi-line forms; only the basic one (`"`) knows escapes and line-ending backslashes.
    std::string multiline_string(char quote) {
        const std::size_t start = pos_;
        pos_ += 3;
        std::string out;
        // Must come before the loop, which would otherwise add this first newline to the content.
        if (at_newline()) newline();
        while (true) {
            if (at_end()) fail("unterminated multi-line string", start);
            if (closes_multiline(quote, out)) return out;
            const char c = s_[pos_];
            if (c == '\n' || c == '\r') {
                multiline_newline(out);
                continue;
            }
            if (quote == '"' && c == '\\') {
                // The line-ending form is tried first, because escape() would refuse a backslash
                // followed by a blank or newline.
                if (!line_ending_backslash()) escape(out);
                continue;
            }
            check_string_char(static_cast<unsigned char>(c), pos_, true);
            out += c;
            ++pos_;
        }
    }

    // A backslash at the end of a line joins the lines, dropping the blank space and newlines
    // that follow it. False (nothing consumed) when the backslash starts an escape instead.
    bool line_ending_backslash() {
        // Looks ahead with its own index, so pos_ moves only once a newline is certain. Blanks may
        // stand between the backslash and the line end.
        std::size_t p = pos_ + 1;
        while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t')) ++p;
        const bool at_eol = p < s_.size() && (s_[p] == '\n' || (s_[p] == '\r' && p + 1 < s_.size() && s_[p + 1] == '\n'));
        if (!at_eol) return false;
        pos_ = p;
        // Swallows any number of blank lines and the next line's indentation. At the end of the
        // text it returns true, and the caller reports the unterminated string.
        while (true) {
            if (peek() == ' ' || peek() == '\t') {
                ++pos_;
            } else if (at_newline()) {
                newline();
            } else {
                return true;
            }
        }
    }

    // ---- numbers and date-times ----

    // The run of characters that can belong to a number or date-time literal.
    std::string_view scalar_token() const {
        // Takes in letters that no number allows, so `12abc` is refused as one literal instead of
        // as `12` followed by something unexpected.
        std::size_t p = pos_;
        while (p < s_.size()) {
            const char c = s_[p];
            if (is_bare_key_char(c) || c == '.' || c == '+' || c == ':') {
                ++p;
            } else {
                break;
            }
        }
        return s_.substr(pos_, p - pos_);
    }

    // Four digits and a dash are enough to choose the date reader, which then gives the precise
    // error. With fewer than 10 bytes left the literal is tried as a number instead and refused
    // there.
    bool looks_like_date() const {
        return pos_ + 10 <= s_.size() && is_digit(s_[pos_]) && is_digit(s_[pos_ + 1]) && is_digit(s_[pos_ + 2]) &&
               is_digit(s_[pos_ + 3]) && s_[pos_ + 4] == '-';
    }
    bool looks_like_time() const {
        return pos_ + 5 <= s_.size() && is_digit(s_[pos_]) && is_digit(s_[pos_ + 1]) && s_[pos_ + 2] == ':';
    }

    Value number_or_datetime() {
        // Must come first: scalar_token would also take in a date, and number() would refuse it
        // for its dashes.
        if (looks_like_date() || looks_like_time()) return datetime();
        const std::size_t start = pos_;
        std::string_view tok = scalar_token();
        if (tok.empty()) fail("expected a value", start);
        pos_ += tok.size();
        const Span span{start, pos_};
        return number(tok, span);
    }

    // `tok` keeps the sign and `body` does not. The order of the tests matters: the radix prefixes
    // come before the float test, because the E in `0xE1` is a digit and not an exponent.
    Value number(std::string_view tok, Span span) {
        std::string_view body = tok;
        bool negative = false;
        bool has_sign = false;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            negative = body[0] == '-';
            has_sign = true;
            body.remove_prefix(1);
        }
        if (body == "inf" || body == "nan") {
            Value v = Value::make_float(body == "inf" ? HUGE_VAL : std::nan(""));
            if (negative) v.floating.value = -v.floating.value;
            return v;
        }
        // Needs a character after the prefix; a bare `0x` falls through to the decimal reader,
        // which refuses the x.
        if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
            if (has_sign) fail("a sign is not allowed on a hexadecimal, octal or binary integer", span);
            const int radix = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
            return radix_integer(body.substr(2), radix, span);
        }
        const bool is_float = body.find_first_of(".eE") != std::string_view::npos;
        if (is_float) return float_literal(tok, body, span);
        return decimal_integer(body, negative, span);
    }

    // Digits with single underscores between them; returns the digits alone.
    std::string digits(std::string_view part, int radix, Span span, bool allow_leading_zero) {
        std::string out;
        if (part.empty()) fail("invalid number: missing digits", span);
        // Stays true after each underscore, so `_1`, `1__0` and `1_` all fail while `1_0` gives
        // "10".
        bool last_us = true;  // so a leading underscore fails
        for (char c : part) {
            if (c == '_') {
                if (last_us) fail("invalid number: misplaced underscore", span);
                last_us = true;
                continue;
            }
            const bool ok = radix == 16 ? is_hex(c) : radix == 8 ? (c >= '0' && c <= '7')
                                                      : radix == 2 ? (c == '0' || c == '1') : is_digit(c);
            if (!ok) fail("invalid number", span);
            out += c;
            last_us = false;
        }
        if (last_us) fail("invalid number: misplaced underscore", span);
        // A single `0` is fine and `007` is not. Radix integers, fractions and exponents may start
        // with zeros.
        if (!allow_leading_zero && out.size() > 1 && out[0] == '0') fail("invalid number: leading zero", span);
        return out;
    }

    static Integer accumulate(const std::string& ds, int radix, bool negative) {
        Integer n;
        n.negative = negative;
        const u128 max = ~u128(0);
        for (char c : ds) {
            const u128 d = u128(hex_value(c));
            // Tests before multiplying, as u128 would wrap silently. On a scale with maximum 255
            // and radix 10, 25 followed by 5 passes, as (255 - 5) / 10 = 25, while 25 followed by
            // 6 fails, as (255 - 6) / 10 = 24. After an overflow, magnitude holds only the leading
            // digits and is not the number's value.
            if (n.magnitude > (max - d) / u128(radix)) {
                n.overflow = true;
                break;
            }
            n.magnitude = n.magnitude * u128(radix) + d;
        }
        // Makes `-0` the same integer as `0`.
        if (n.magnitude == 0) n.negative = false;
        return n;
    }

    Value radix_integer(std::string_view body, int radix, Span span) {
        Value v;
        v.kind = Kind::Integer;
        v.integer = accumulate(digits(body, radix, span, true), radix, false);
        return v;
    }

    Value decimal_integer(std::string_view body, bool negative, Span span) {
        Value v;
        v.kind = Kind::Integer;
        v.integer = accumulate(digits(body, 10, span, false), 10, negative);
        return v;
    }

    // Rebuilds the literal without underscores and with each part checked: `-1_000.5E+3` becomes
    // `-1000.5e+3`. `.5`, `5.` and `1e` fail in digits() because a part is empty.
    Value float_literal(std::string_view tok, std::string_view body, Span span) {
        // int part, optional fraction, optional exponent
        std::size_t e = body.find_first_of("eE");
        std::string_view mantissa = body.substr(0, e);
        std::string_view exponent = e == std::string_view::npos ? std::string_view{} : body.substr(e + 1);
        std::size_t dot = mantissa.find('.');
        std::string_view int_part = mantissa.substr(0, dot);
        // A leading plus is dropped, because from_chars accepts a plus only in the exponent.
        std::string clean = tok[0] == '-' ? "-" : "";
        clean += digits(int_part, 10, span, false);
        if (dot != std::string_view::npos) {
            clean += '.';
            clean += digits(mantissa.substr(dot + 1), 10, span, true);
        }
        if (e != std::string_view::npos) {
            clean += 'e';
            std::string_view ex = exponent;
            if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
                clean += ex[0];
                ex.remove_prefix(1);
            }
            clean += digits(ex, 10, span, true);
        }
        double d = 0;
        // from_chars does not depend on the locale, so the decimal point is always a dot.
        const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), d);
        Value v = Value::make_float(0);
        // from_chars leaves `d` untouched for both cases, so strtod has to tell them apart:
        // `1e400` gives infinity and `1e-400` zero.
        if (r.ec == std::errc::result_out_of_range) {
            // Either beyond the range (an overflow the readers report) or below it (zero).
            d = std::strtod(clean.c_str(), nullptr);
        } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
            fail("invalid float", span);
        }
        v.floating.value = d;
        // A written `inf` never comes here, so only a finite literal that grew too large is marked
        // as an overflow.
        v.floating.overflow = std::isinf(d);
        return v;
    }

    // Reads exactly n digits. The error span runs from the start of the whole literal to the
    // offending character.
    int fixed_digits(int n, std::size_t token_start) {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (!is_digit(peek())) fail("invalid date or time", Span{token_start, pos_ + 1});
            v = v * 10 + (s_[pos_] - '0');
            ++pos_;
        }
        return v;
    }

    void expect(char c, std::size_t token_start) {
        if (peek() != c) fail("invalid date or time", Span{token_start, pos_ + 1});
        ++pos_;
    }

    // Seconds may be left out, and a fraction is read only after them. Second 60 is accepted, as
    // leap seconds have it.
    Time time_part(std::size_t start) {
        Time t;
        t.hour = fixed_digits(2, start);
        expect(':', start);
        t.minute = fixed_digits(2, start);
        if (peek() == ':') {
            ++pos_;
            t.second = fixed_digits(2, start);
            if (peek() == '.') {
                ++pos_;
                if (!is_digit(peek())) fail("invalid date or time: missing fraction digits", Span{start, pos_ + 1});
                uint32_t ns = 0;
                int n = 0;
                while (is_digit(peek())) {
                    // Digits beyond the ninth are read but dropped, without rounding. For `.5`, ns
                    // is 5 with n = 1, and eight multiplications by ten give 500000000.
                    if (n < 9) ns = ns * 10 + uint32_t(s_[pos_] - '0');
                    ++n;
                    ++pos_;
                }
                for (; n < 9; ++n) ns *= 10;
                t.nanosecond = ns;
            }
        }
        if (t.hour > 23 || t.minute > 59 || t.second > 60) fail("invalid date or time: out of range", Span{start, pos_});
        return t;
    }

    Value datetime() {
        const std::size_t start = pos_;
        DateTime dt;
        if (looks_like_date()) {
            Date d;
            d.year = fixed_digits(4, start);
            expect('-', start);
            d.month = fixed_digits(2, start);
            expect('-', start);
            d.day = fixed_digits(2, start);
            // The month is checked first, so days_in_month is asked only about months 1 to 12.
            if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month))
                fail("invalid date: out of range", Span{start, pos_});
            dt.date = d;
            const char sep = peek();
            // A `T` commits to a time, but a blank may simply end the value, as in `1979-05-27 #
            // note`. It counts as a separator only when two digits and a colon follow.
            const bool time_follows = (sep == 'T' || sep == 't') ||
                                      (sep == ' ' && pos_ + 3 < s_.size() && is_digit(s_[pos_ + 1]) &&
                                       is_digit(s_[pos_ + 2]) && s_[pos_ + 3] == ':');
            if (time_follows) {
                ++pos_;
                dt.time = time_part(start);
                const char o = peek();
                if (o == 'Z' || o == 'z') {
                    ++pos_;
                    dt.offset_minutes = 0;
                    // `Z` and `+00:00` both give offset 0; this flag keeps the written form apart.
                    dt.z = true;
                } else if (o == '+' || o == '-') {
                    ++pos_;
                    const int h = fixed_digits(2, start);
                    expect(':', start);
                    const int m = fixed_digits(2, start);
                    if (h > 23 || m > 59) fail("invalid offset: out of range", Span{start, pos_});
                    // The sign covers hours and minutes together: `-05:30` gives -330.
                    dt.offset_minutes = (o == '-' ? -1 : 1) * (h * 60 + m);
                }
            }
        } else {
            dt.time = time_part(start);
        }
        // Refuses leftovers that touch the literal. This also catches an offset on a time without
        // a date, such as `07:32Z`, since offsets are read only after a date.
        if (continues_word(pos_) || peek() == '.' || peek() == ':' || peek() == '+')
            fail("invalid date or time", Span{start, pos_ + 1});
        Value v;
        v.kind = Kind::DateTime;
        v.datetime = dt;
        return v;
    }

    // Limits header parts, dotted key parts and nested arrays or inline tables as one sum, not
    // each on its own.
    static constexpr int kMaxDepth = 128;

    std::string_view s_;
    std::size_t pos_ = 0;
    int current_depth_ = 0;  // key parts of the current table's header
    Value root_;
    // Points into root_, so it must not be used once run() has moved the tree out.
    Value* current_ = nullptr;
};

}  // namespace

// Turns a Fail into a result: on an error the root is an empty table, so callers never see a
// half-built tree.
Parsed parse(std::string_view text) {
    Parsed out;
    try {
        out.root = Parser(text).run();
    } catch (Fail& f) {
        out.root = Value::make_table();
        out.error = std::move(f.error);
    }
    return out;
}

// Walks the tree depth first and returns the first number that the plain form cannot hold. The
// recursion on a parsed tree is bounded by the parser's nesting limit.
std::optional<ParseError> check_plain(const Value& v) {
    switch (v.kind) {
        case Kind::Integer:
            if (!v.integer.fits_i64()) return ParseError{"integer number out of the 64-bit range", v.span};
            return std::nullopt;
        case Kind::Float:
            if (v.floating.overflow) return ParseError{"floating-point number overflowed", v.span};
            return std::nullopt;
        case Kind::Array:
            for (const Value& e : v.array)
                if (auto err = check_plain(e)) return err;
            return std::nullopt;
        case Kind::Table:
            for (const auto& [k, e] : v.table)
                if (auto err = check_plain(e)) return err;
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Keeps the contract of parse(): a number out of range also empties the root and sets the error.
Parsed parse_plain(std::string_view text) {
    Parsed out = parse(text);
    if (out.ok()) {
        if (auto err = check_plain(out.root)) {
            out.root = Value::make_table();
            out.error = std::move(err);
        }
    }
    return out;
}

}  // namespace qm::tomldoc
