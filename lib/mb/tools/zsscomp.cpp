// zsscomp: compiles the installation's character-set definition source into
// the compiled character-set file.
//
// A hand-written scanner and recursive-descent parser of the source
// language. Every allocation statement is checked by a round trip of its
// conversions (first, last, and every code of ranges up to 65,536 codes);
// at the end each set's allocations are sorted, their ZSS and intrinsic
// codes computed, and every pair of them checked for overlap, natively and
// after conversion. The first error ends the run (exit 1) and no file is
// written; a token over the scanner's limit ends it with exit 2.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_cfile.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_locale.h"
#include "lib/yy_1/yy.h"

namespace {

// Longest token in source characters, counting quotes, prefixes and the backslash.
constexpr size_t kTokenMax = 8191;   // ZSSLMAX
// Ranges of up to this many codes are checked code by code in round_trip; of larger ones the first
// and last code are checked.
constexpr uint32_t kRoundTripAll = 65536;

// ------------------------------------------------------------------ messages

bool sSilent = false;
// Points into argv, which lasts as long as the program. Null means that messages go to stderr.
const char *sErrorPath = nullptr;
FILE *sErrorFile = nullptr;
// Line of the token that Parser::advance read last. The parser reads one token ahead, so a message
// names the line of the token it is looking at.
int sLine = 1;
// A bit mask: 1 shows sets, 2 item counts, 4 round trips, 8 sort characters and 16 tokens, so -d
// 20 shows round trips and tokens. A debug statement in the source replaces the value from -d.
int sDebug = 0;

// Opens the file at the first message, so a run without messages does not touch it. The result is
// null if it cannot be opened; comp_handler then drops the text.
FILE *comp_out(void) {
    if (!sErrorPath) return stderr;
    if (!sErrorFile) sErrorFile = std::fopen(sErrorPath, "w+");
    return sErrorFile;
}

// Reads error_class as bits: 4 adds the line heading, and a value of 1 in the low two bits ends
// the run. Class 5 thus does both, while class 6 prints its heading and text and returns. -s
// silences the output but not the exit.
void comp_handler(int error_class, const char *text) {
    if (!sSilent) {
        FILE *out = comp_out();
        if (out) {
            if (error_class & 4) std::fprintf(out, "*** Error at line %d:\n", sLine);
            std::fputs(text, out);
            std::fflush(out);
        }
    }
    if ((error_class & 3) == 1) {
        if (sErrorFile) std::fclose(sErrorFile);
        std::exit(1);
    }
}

// Every error of the source is fatal and names its line (class 5); the
// handler ends the run.
template <typename... Args>
[[noreturn]] void comp_error(int number, Args... args) {
    zss_error("", 5, number, args...);
    // Class 5 already ends the run in comp_handler. This exit keeps the promise of not returning
    // should another handler be installed.
    std::exit(1);
}

// Scanner failures end the run with exit status 2.
[[noreturn]] void comp_scanner_failure(const char *text) {
    // Goes straight to stderr, so neither -s nor -e has an effect on it.
    std::fprintf(stderr, "%s\n", text);
    std::exit(2);
}

// ------------------------------------------------------------------ scanner

enum TokenKind {
    // Numbers and backslash characters have separate kinds because the grammar takes a number
    // where it would refuse an escape; is_number and is_character draw that line.
    T_EOF, T_STRING, T_CHARLIT, T_DEC, T_OCT, T_HEX, T_BIN, T_DECCHAR, T_OCTCHAR, T_HEXCHAR, T_ESC,
    T_WORD, T_KEYWORD, T_OTHER,
};

// value holds a number or a character code. For a quoted character it comes from a signed char, so
// bytes from 80 up are negative and are compared after a cast to uint32_t.
struct Token {
    TokenKind kind = T_EOF;
    std::string text;    // strings: the characters; words and keywords: the word (keywords lower case)
    long value = 0;
    int line = 1;
};

const char *const kKeywords[] = {"set", "range", "store", "setno", "bytes", "in", "out",
                                 "sort", "case", "digit", "space", "debug"};

// Tells which characters may stand inside a quoted string. Newline, tab, backslash and '|' are
// among those that may not. The test for zero is needed because strchr also finds the terminator
// of its list.
bool comp_string_char(unsigned char c) {
    if (std::isalnum(c) || c == ' ') return true;
    return std::strchr("@#$%&()*+,-./:;<>?[]_{}", c) != nullptr && c != 0;
}

// Cuts the source into tokens on request. i_ is the first unread character and line_ its line. No
// token contains a newline, so counting them in the skipping loop of next() is enough.
class Scanner {
public:
    explicit Scanner(std::string text) : s_(std::move(text)) {}

    Token next() {
        for (;;) {
            if (i_ >= s_.size()) return make(T_EOF, "", 0);
            char c = s_[i_];
            // A comment begins in the first column alone; elsewhere '#' and '!' become T_OTHER.
            // The newline is left in place so that the branch below counts it.
            if ((c == '#' || c == '!') && at_line_start()) {
                while (i_ < s_.size() && s_[i_] != '\n') i_++;
                continue;
            }
            if (c == ' ' || c == '\t') {
                i_++;
                continue;
            }
            if (c == '\n') {
                i_++;
                line_++;
                continue;
            }
            break;
        }
        const size_t start = i_;
        const char c = s_[i_];
        if (c == '"') {
            size_t k = i_ + 1;
            while (k < s_.size() && comp_string_char(static_cast<unsigned char>(s_[k]))) k++;
            // Needs at least one character and the closing quote. Otherwise, as with "", the
            // opening quote falls through to T_OTHER, which no rule of the parser accepts.
            if (k > i_ + 1 && k < s_.size() && s_[k] == '"') {
                limit(k + 1 - start);
                Token t = make(T_STRING, s_.substr(i_ + 1, k - i_ - 1), 0);
                i_ = k + 1;
                return t;
            }
        }
        // Takes any single byte between two quotes, even a quote itself. A newline is excluded
        // because it would escape the line count.
        if (c == '\'' && i_ + 2 < s_.size() && s_[i_ + 1] != '\n' && s_[i_ + 2] == '\'') {
            Token t = make(T_CHARLIT, s_.substr(i_, 3), static_cast<signed char>(s_[i_ + 1]));
            i_ += 3;
            return t;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) return number(false);
        if (c == '\\' && i_ + 1 < s_.size()) {
            char d = s_[i_ + 1];
            if (std::isdigit(static_cast<unsigned char>(d))) return number(true);
            // Parallel to the letters above: \e gives 1B, \n gives 0A and \s a space. Capital
            // letters work as well.
            const char *escapes = "enrfvbts";
            const int values[] = {0x1B, 0x0A, 0x0D, 0x0C, 0x0B, 0x08, 0x09, 0x20};
            // strchr would match a zero byte with the end of the list and index past values; the
            // test of d prevents that.
            if (const char *p = std::strchr(escapes, std::tolower(static_cast<unsigned char>(d))); p && d) {
                Token t = make(T_ESC, s_.substr(i_, 2), values[p - escapes]);
                i_ += 2;
                return t;
            }
        }
        // A word consists of letters alone, so set2 gives the keyword set and then the number 2.
        // Keywords match in upper or lower case and are passed on in lower case, while other words
        // keep their spelling.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t k = i_;
            while (k < s_.size() && std::isalpha(static_cast<unsigned char>(s_[k]))) k++;
            limit(k - start);
            std::string word = s_.substr(i_, k - i_);
            i_ = k;
            std::string lower = word;
            for (char &ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            for (const char *kw : kKeywords)
                if (lower == kw) return make(T_KEYWORD, lower, 0);
            return make(T_WORD, word, 0);
        }
        // Any other character becomes a token of its own, so wrong input is left to the parser,
        // which reports it with its place in the grammar.
        i_++;
        return make(T_OTHER, std::string(1, c), static_cast<unsigned char>(c));
    }

    int line() const { return line_; }

private:
    bool at_line_start() const { return i_ == 0 || s_[i_ - 1] == '\n'; }

    void limit(size_t len) const {
        if (len > kTokenMax) comp_scanner_failure("token too large, exceeds ZSSLMAX");
    }

    Token make(TokenKind kind, std::string text, long value) {
        Token t;
        t.kind = kind;
        t.text = std::move(text);
        t.value = value;
        t.line = line_;
        return t;
    }

    // Keeps the low 32 bits: the digits 1FFFFFFFF in base 16 give FFFFFFFF. A digit outside the
    // base ends the value but not the token, so 0189 gives 1 and is still read whole.
    static long digits_value(const std::string &d, int base) {
        unsigned long v = 0;
        for (char ch : d) {
            int x = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
            if (x >= base) break;   // an 8 or 9 ends an octal value
            v = v * unsigned(base) + unsigned(x);
        }
        return long(v & 0xFFFFFFFFul);
    }

    // A number, or with `escaped` a backslash character.
    Token number(bool escaped) {
        const size_t start = i_;
        size_t k = i_ + (escaped ? 1 : 0);
        auto is_hex = [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; };
        TokenKind kind;
        long value;
        // The prefix counts only with a hex digit behind it. A lone 0x is read as the octal number
        // 0 followed by the word x.
        if (s_[k] == '0' && k + 2 < s_.size() + 1 && k + 1 < s_.size() && (s_[k + 1] == 'x' || s_[k + 1] == 'X') &&
            k + 2 < s_.size() && is_hex(s_[k + 2])) {
            size_t e = k + 2;
            while (e < s_.size() && is_hex(s_[e])) e++;
            value = digits_value(s_.substr(k + 2, e - k - 2), 16);
            kind = escaped ? T_HEXCHAR : T_HEX;
            k = e;
        } else if (!escaped && s_[k] == '0' && k + 2 < s_.size() && (s_[k + 1] == 'b' || s_[k + 1] == 'B') &&
                   (s_[k + 2] == '0' || s_[k + 2] == '1')) {
            // Binary has no backslash form: \0b1 gives the character \0, then the word b and the
            // number 1.
            size_t e = k + 2;
            while (e < s_.size() && (s_[e] == '0' || s_[e] == '1')) e++;
            value = digits_value(s_.substr(k + 2, e - k - 2), 2);
            kind = T_BIN;
            k = e;
        } else {
            size_t e = k;
            while (e < s_.size() && std::isdigit(static_cast<unsigned char>(s_[e]))) e++;
            std::string d = s_.substr(k, e - k);
            // A leading zero selects octal: 017 is 15, while 17 is 17. After a backslash the same
            // rule holds, so \65, \0101 and \0x41 all give 65.
            if (d[0] == '0') {
                value = digits_value(d, 8);
                kind = escaped ? T_OCTCHAR : T_OCT;
            } else {
                value = digits_value(d, 10);
                kind = escaped ? T_DECCHAR : T_DEC;
            }
            k = e;
        }
        limit(k - start);
        Token t = make(kind, s_.substr(start, k - start), value);
        i_ = k;
        return t;
    }

    std::string s_;
    size_t i_ = 0;
    int line_ = 1;
};

void comp_trace_token(const Token &t) {
    if (!(sDebug & 16)) return;
    long v = t.value;
    switch (t.kind) {
    case T_DEC: std::fprintf(stderr, "dec number: %8ld 0%08lo 0x%08lx \n", v, v, v); break;
    case T_OCT: std::fprintf(stderr, "oct number: %8ld 0%08lo 0x%08lx \n", v, v, v); break;
    case T_HEX: std::fprintf(stderr, "hex number: %8ld 0%08lo 0x%08lx \n", v, v, v); break;
    case T_BIN: std::fprintf(stderr, "bin number: %8ld 0%08lo 0x%08lx \n", v, v, v); break;
    case T_STRING: std::fprintf(stderr, "string: '%s'\n", t.text.c_str()); break;
    case T_DECCHAR: std::fprintf(stderr, "Dec char \\%ld\n", v); break;
    case T_OCTCHAR: std::fprintf(stderr, "Oct char \\0%lo\n", v); break;
    case T_HEXCHAR: std::fprintf(stderr, "Hex char \\0x%lx\n", v); break;
    case T_CHARLIT: std::fprintf(stderr, "Lit char '%c'\n", int(v)); break;
    case T_ESC: std::fprintf(stderr, "Esc char %ld\n", v); break;
    default: break;
    }
}

// ------------------------------------------------------------------- parser

// Where a syntax error happens decides its report.
enum class Where { Outside, InBraces, AllocHead, AllocTail };

// Items per attribute statement. They serve the debug listing in finish_set and are not stored in
// the set.
struct AttrCounts {
    int sort = 0, cas = 0, digit = 0, space = 0;
};

// Works with one token of lookahead: a rule finds its first token in tok_ and leaves there the
// token behind its last one. The constructor reads the first token, so source() can start at once.
// Finished sets go into the table.
class Parser {
public:
    Parser(Scanner &scanner, ZssSetTable *table) : sc_(scanner), table_(table) { advance(); }

    void source() {
        // The loop body runs at least once, so a source without statements is a syntax error and
        // not an empty table.
        do item();
        while (tok_.kind != T_EOF);
    }

private:
    void advance() {
        tok_ = sc_.next();
        sLine = tok_.line;
        comp_trace_token(tok_);
    }

    bool is_keyword(const char *kw) const { return tok_.kind == T_KEYWORD && tok_.text == kw; }
    bool is_other(char c) const { return tok_.kind == T_OTHER && tok_.text[0] == c; }

    bool is_number() const { return tok_.kind == T_DEC || tok_.kind == T_OCT || tok_.kind == T_HEX || tok_.kind == T_BIN; }
    bool is_character() const {
        switch (tok_.kind) {
        // T_BIN is absent here: a 0b number is accepted as a number but not as a character.
        case T_DEC: case T_OCT: case T_HEX: case T_DECCHAR: case T_OCTCHAR: case T_HEXCHAR: case T_CHARLIT: case T_ESC:
            return true;
        default:
            return false;
        }
    }

    [[noreturn]] void syntax_error() {
        // Class 6 prints the general message and returns, so that the fatal message chosen by
        // where_ can follow it.
        zss_error("Scanner", 6, 43, "syntax error");
        switch (where_) {
        case Where::AllocTail: comp_error(12);
        case Where::AllocHead: comp_error(11);
        case Where::InBraces: comp_error(4);
        case Where::Outside:
        default:
            // Reads on to find out what is broken: a '{' means a faulty set heading (13), while
            // the next statement or the end of the source gives 6. The scanner repeats T_EOF at
            // the end, so the loop stops. advance() moves sLine, so this message names the line
            // where the search ended.
            for (;;) {
                if (is_other('{')) comp_error(13);
                if (tok_.kind == T_EOF || is_keyword("set") || is_keyword("debug")) comp_error(6);
                advance();
            }
        }
    }

    void expect_other(char c) {
        if (!is_other(c)) syntax_error();
        advance();
    }
    void expect_keyword(const char *kw) {
        if (!is_keyword(kw)) syntax_error();
        advance();
    }
    long number() {
        if (!is_number()) syntax_error();
        long v = tok_.value;
        advance();
        return v;
    }
    std::string string() {
        if (tok_.kind != T_STRING) syntax_error();
        std::string s = tok_.text;
        advance();
        return s;
    }
    long character() {
        if (!is_character()) syntax_error();
        long v = tok_.value;
        advance();
        return v;
    }

    void item() {
        where_ = Where::Outside;
        if (is_keyword("debug")) {
            advance();
            expect_other('(');
            long v = number();
            expect_other(')');
            expect_other(';');
            // The token behind the semicolon has already been read and traced under the old mask;
            // the new one applies from the token after it.
            sDebug = int(v);
            return;
        }
        if (is_keyword("set")) {
            set_definition();
            return;
        }
        syntax_error();
    }

    void set_definition() {
        advance();
        expect_other('(');
        long number_ = number();
        expect_other(',');
        std::string name = string();
        expect_other(',');
        std::string description = string();
        if (!is_other(')')) syntax_error();
        // The number indexes table_->sets, so 255 is the highest allowed. Testing before the
        // parenthesis is consumed keeps sLine on the heading.
        if (uint32_t(number_) > 255) comp_error(15, int(number_), 256);
        advance();
        expect_other('{');
        where_ = Where::InBraces;
        AttrCounts counts;
        std::vector<ZssAllocation> allocs;
        uint32_t max_bytes = 0;
        // The first token decides between allocations and attributes. A body that mixes them fails
        // at the test for '}', and an empty body is accepted.
        if (is_other('(')) {
            while (is_other('(')) allocs.push_back(allocation(&max_bytes));
        } else {
            while (tok_.kind == T_KEYWORD &&
                   (tok_.text == "sort" || tok_.text == "case" || tok_.text == "digit" || tok_.text == "space"))
                attribute(&counts);
        }
        if (!is_other('}')) syntax_error();
        // Runs while '}' is still the current token, so that an error found there names the end of
        // this set and not the next statement.
        finish_set(int(number_), name, description, counts, allocs, max_bytes);
        advance();
        where_ = Where::Outside;
    }

    void attribute(AttrCounts *counts) {
        // Copied because the next advance() overwrites tok_.
        const std::string kind = tok_.text;
        advance();
        int n = 0;
        for (;;) {
            long c1 = character();
            // Case items are pairs such as 'a':'A'. The second character is checked for its form
            // and then dropped.
            if (kind == "case") {
                expect_other(':');
                character();
            } else if (is_other('-')) {
                advance();
                long c2 = character();
                // The start must lie below the end, both taken as unsigned; equal ends are refused
                // too.
                if (uint32_t(c1) >= uint32_t(c2)) comp_error(46);
                if (kind == "sort" && (sDebug & 8)) std::fprintf(stderr, "type %d, ch %ld,%ld\n", 2, c1, c2);
            } else if (kind == "sort" && (sDebug & 8)) {
                std::fprintf(stderr, "type %d, ch %ld,%d\n", 1, c1, 0);
            }
            // A range counts as one item: 'a'-'z', 'A' gives 2.
            n++;
            if (!is_other(',')) break;
            advance();
        }
        expect_other(';');
        // A later statement of the same kind replaces the earlier one.
        if (kind == "sort") counts->sort = n;
        else if (kind == "case") counts->cas = n;
        else if (kind == "digit") counts->digit = n;
        else counts->space = n;
    }

    // One operand of a conversion: its kind, number and text.
    void operand(uint8_t *kind, uint32_t *value, std::string *text) {
        // Fills *text for an expression or *value for an operator with a number; *kind tells the
        // caller which of them to use.
        if (tok_.kind == T_STRING) {
            *kind = ZSS_CONV_EXPR;
            *text = string();
            return;
        }
        static const struct {
            char c;
            uint8_t kind;
        } ops[] = {{'-', ZSS_CONV_SUB}, {'+', ZSS_CONV_ADD}, {'&', ZSS_CONV_AND}, {'|', ZSS_CONV_OR}};
        for (const auto &op : ops) {
            if (is_other(op.c)) {
                advance();
                *kind = op.kind;
                *value = uint32_t(number());
                return;
            }
        }
        syntax_error();
    }

    ZssAllocation allocation(uint32_t *max_bytes) {
        advance();   // "("
        // Up to the last code of the range a syntax error is reported as 11, and from then on as
        // 12.
        where_ = Where::AllocHead;
        expect_keyword("range");
        uint32_t first = uint32_t(number());
        expect_other('-');
        if (!is_number()) syntax_error();
        uint32_t last = uint32_t(tok_.value);
        where_ = Where::AllocTail;
        advance();
        ZssAllocation a{};
        a.first = first;
        a.last = last;
        std::string in_text, out_text;
        // The two conversions come as a pair: after in, out is required. Without them the kinds
        // and operands stay zero from a{}.
        if (is_keyword("in")) {
            advance();
            operand(&a.in_kind, &a.in_operand, &in_text);
            expect_keyword("out");
            operand(&a.out_kind, &a.out_operand, &out_text);
        }
        expect_keyword("store");
        uint32_t store = uint32_t(number());
        expect_keyword("bytes");
        uint32_t bytes = uint32_t(number());
        expect_keyword("setno");
        uint32_t setno = uint32_t(number());
        if (!is_other(')')) syntax_error();
        // Puts the byte 9B in front of a store value of up to three bytes: 0x010203 becomes
        // 0x9B010203. Zero is left as zero.
        a.store = store ? 0x9B000000u + store : 0;
        // Cut to 16 bits. The maximum below reads the field back as unsigned, so that 0x8000 and
        // above do not count as negative.
        a.bytes = int16_t(bytes & 0xFFFF);
        a.setno = int16_t(setno & 0xFFFF);
        if (a.in_kind == ZSS_CONV_EXPR) {
            // The allocation outlives this call but in_text does not, so the text is saved first
            // and the saved copy is the one compiled.
            a.in_text = zss_strsave(in_text.c_str());
            a.in_compiled = yy_expr_compile(a.in_text, ZSSmalloc);
        }
        if (a.out_kind == ZSS_CONV_EXPR) {
            a.out_text = zss_strsave(out_text.c_str());
            a.out_compiled = yy_expr_compile(a.out_text, ZSSmalloc);
        }
        // Needs store, operands and compiled expressions to be in place. The closing parenthesis
        // is still the current token, so an error names this allocation's line.
        round_trip(a);
        *max_bytes = std::max<uint32_t>(*max_bytes, uint32_t(uint16_t(a.bytes)));
        advance();
        where_ = Where::InBraces;
        return a;
    }

    // Applies the in conversion, then the out conversion, to each code that
    // the check covers; every code must come back as itself.
    void round_trip(const ZssAllocation &a) {
        // The in conversion gives a code without the store value, whereas calc_out is given one
        // with it; back() therefore adds a.store.
        auto intermediate = [&](uint32_t c) { return calc_ext_intrinsic(c, &a); };
        auto back = [&](uint32_t i) { return calc_out(i + a.store, &a); };
        // Ends up as the first code that failed. If none did, the debug report shows the first
        // code of the range.
        uint32_t failed = a.first;
        bool ok = true;
        auto check = [&](uint32_t c) {
            if (ok && back(intermediate(c)) != c) {
                ok = false;
                failed = c;
            }
        };
        check(a.first);
        check(a.last);
        // The difference is one less than the number of codes: 0 to 0xFFFF passes with 65536
        // codes, 0 to 0x10000 does not. Testing the order first prevents the subtraction from
        // wrapping.
        if (a.last >= a.first && a.last - a.first < kRoundTripAll)
            for (uint32_t c = a.first; ok && c <= a.last; c++) check(c);
        if ((sDebug & 4) || !ok) {
            uint32_t c = failed, i = intermediate(c), r = back(i);
            std::fprintf(stderr, "Expression evaluation results:\n");
            std::fprintf(stderr, "-----------------------------:\n");
            std::fprintf(stderr, "IN  type = %d : Character %x -> %x\n", a.in_kind, c, i);
            std::fprintf(stderr, "OUT type = %d : Character %x -> %x\n", a.out_kind, i, r);
            std::fprintf(stderr, "RESULT = %s\n", ok ? "OK" : "ERROR");
        }
        if (!ok) comp_error(17);
    }

    void finish_set(int number_, const std::string &name, const std::string &description, const AttrCounts &counts,
                    const std::vector<ZssAllocation> &allocs, uint32_t max_bytes) {
        if (sDebug & 1)
            std::fprintf(stderr, "chset #%d; name '%s'; descr '%s'\n", number_, name.c_str(), description.c_str());
        table_->count++;
        if (sDebug & 2) {
            if (counts.sort) std::fprintf(stderr, "Sort  items = %d\n", counts.sort);
            if (counts.cas) std::fprintf(stderr, "Case  items = %d\n", counts.cas);
            if (counts.digit) std::fprintf(stderr, "Digit items = %d\n", counts.digit);
            if (counts.space) std::fprintf(stderr, "Space items = %d\n", counts.space);
            if (!allocs.empty()) std::fprintf(stderr, "Alloc items = %d\n", int(allocs.size()));
        }
        // Set numbers must be unique in the whole source; the message names the set that already
        // holds this one.
        if (ZssCharacterSet *earlier = table_->sets[number_]) comp_error(16, number_, earlier->name);
        auto *set = static_cast<ZssCharacterSet *>(zss_malloc(sizeof(ZssCharacterSet)));
        set->number = number_;
        set->name = zss_strsave(name.c_str());
        set->description = zss_strsave(description.c_str());
        if (!allocs.empty()) {
            // The vector ends with set_definition, so the entries are copied. The copy is shallow:
            // the set's allocations point to the same saved texts and compiled expressions.
            set->allocations = static_cast<ZssAllocation *>(zss_malloc(allocs.size() * sizeof(ZssAllocation)));
            std::copy(allocs.begin(), allocs.end(), set->allocations);
        }
        set->allocation_count = int32_t(allocs.size());
        set->max_bytes = max_bytes;
        table_->sets[number_] = set;
    }

    Scanner &sc_;
    ZssSetTable *table_;
    Token tok_;
    Where where_ = Where::Outside;
};

// Sorts, computes the codes of every allocation and rejects overlaps.
void comp_final_check(ZssSetTable *table) {
    for (ZssCharacterSet *set : table->sets) {
        if (!set || set->allocation_count < 1) continue;
        ZssAllocation *a = set->allocations;
        const int n = set->allocation_count;
        // Orders the stored allocations by first code; in an overlap message the range that starts
        // lower thus comes first.
        std::stable_sort(a, a + n, [](const ZssAllocation &x, const ZssAllocation &y) { return x.first < y.first; });
        for (int i = 0; i < n; i++) {
            // Must be filled in for the whole set before the pair loop, which compares the ZSS
            // codes of two allocations.
            a[i].zss_first = calc_in(a[i].first, &a[i]);
            a[i].zss_last = calc_in(a[i].last, &a[i]);
            a[i].intrinsic_first = calc_ext_intrinsic(a[i].first, &a[i]);
            a[i].intrinsic_last = calc_ext_intrinsic(a[i].last, &a[i]);
        }
        // Both ends belong to a range: 40-7E and 7E-90 meet, 40-7E and 7F-90 do not. min and max
        // are needed because a conversion may turn the ends round.
        auto meets = [](uint32_t f1, uint32_t l1, uint32_t f2, uint32_t l2) {
            uint32_t lo1 = std::min(f1, l1), hi1 = std::max(f1, l1), lo2 = std::min(f2, l2), hi2 = std::max(f2, l2);
            return lo1 <= hi2 && lo2 <= hi1;
        };
        // Every pair, so that a range inside another or an overlap of ranges
        // that are not neighbours is found as well.
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++) {
                if (meets(a[i].first, a[i].last, a[j].first, a[j].last))
                    comp_error(18, a[i].first, a[i].last, a[j].first, a[j].last, set->name);
                // Ranges that are apart natively can still land on the same ZSS codes through
                // their conversions, so they are compared a second time.
                if (meets(a[i].zss_first, a[i].zss_last, a[j].zss_first, a[j].zss_last))
                    comp_error(19, a[i].first, a[i].last, a[j].first, a[j].last, set->name);
            }
    }
}

[[noreturn]] void comp_usage(const char *program) {
    char in[64], out[64];
    // The default names depend on the release and are built here so that the usage text shows the
    // ones main would use.
    std::snprintf(in, sizeof in, "lib/zss%s", get_release());
    GetZssOFilename(out);
    std::fprintf(stderr,
                 "Zentor Super Set Compiler\n\nUsage: %s [-svV][-d debug_level][-i input_file][-o output_file]\n\t\t"
                 "[-e error_file]\n\n\t-s  : Suppress printing of errors. Use the exit value of the\n\t      program to "
                 "determine if the program was successful\n\t-e  : Write all warnings and errors to "
                 "'error_file'\n\t-vV : Prints the version string\n\t-d  : Debug level (1-99). Use this to get some "
                 "more information about\n\t      the parsing process. A higher number gives you more\n\t      "
                 "information.\n\t-i  : The ZSS input file. Without this option the program will read\n\t      from "
                 "%s\n\t-o  : The target file. Default: %s\n",
                 program, in, out);
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    std::string input, output;
    int c;
    while ((c = getopt(argc, argv, "svVd:i:o:e:")) != -1) {
        switch (c) {
        case 's': sSilent = true; break;
        case 'e': sErrorPath = optarg; break;
        case 'v':
        case 'V':
            print_version(1);
            return 0;
        case 'd': sDebug = std::atoi(optarg); break;
        case 'i': input = optarg; break;
        case 'o': output = optarg; break;
        default: comp_usage(argv[0]);
        }
    }
    // Installed before the input is opened, so that a failure there already goes through
    // comp_handler and its exit status.
    zss_set_error_handler(comp_handler);
    if (input.empty()) input = std::string(get_vse()) + "/lib/zss" + get_release();
    if (output.empty()) {
        char rel[64];
        GetZssOFilename(rel);
        output = std::string(get_vse()) + "/" + rel;
    }
    // Binary mode keeps the bytes as they are, since characters in the source count by their byte
    // values.
    std::ifstream in(input, std::ios::binary);
    // No return follows: stopping here rests on comp_handler ending the run for a fatal class.
    if (!in) zss_error("", ZSS_FATAL, 23, input.c_str());
    std::ostringstream text;
    text << in.rdbuf();

    // Nothing here clears the table, yet finish_set increments count and takes a null pointer as a
    // free number. The memory must therefore start out zeroed.
    auto *table = static_cast<ZssSetTable *>(zss_malloc(sizeof(ZssSetTable)));
    Scanner scanner(text.str());
    Parser parser(scanner, table);
    parser.source();
    comp_final_check(table);
    zss_free_pool();

    // The writer receives only a path and takes the table from this global, so the assignment has
    // to come before the call. It stands behind the checks, so the global is set to a table that
    // passed them.
    zss = table;
    if (ZSSwrite_compiled_data(output.c_str()) != 0) zss_error("", ZSS_FATAL, 22, errno);
    // Reached when warnings opened the error file but the run succeeded; on a fatal error
    // comp_handler closes it.
    if (sErrorFile) std::fclose(sErrorFile);
    return 0;
}
