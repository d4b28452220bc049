// Test-support assembler of object files (see objasm.h for the language).
//
// Two passes over the description: the first collects declarations and
// gives every instruction, label and function its code address (all
// instruction lengths follow from the mnemonic alone); the second encodes
// the operands, adding strings, doubles and global functions as they are
// named. The object record is then written by the object-file writer, so
// every object this tool makes passes through the same encoder as any other.
#include "tests/objasm/objasm.h"

#include "headers/itab.h"
#include "lib/al_1/path.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

namespace {

// One word of a line. The quoted flag outlives the quotes themselves, so "12" in quotes is text
// while a bare 12 is a number.
struct Tok {
    std::string text;
    bool quoted = false;
};

// A declared variable as the script gave it. Its place in vars_ is the symbol number, so entries
// must not be reordered once operands refer to them.
struct Var {
    std::string name;
    uint32_t attrs = 0;
    std::vector<uint32_t> values;   // compiler order
    std::string domain;
};

// A defined or extern function. Its place in funcs_ is its function number, and both kinds share
// that numbering; an extern one has a DLL number and keeps start and end at 0.
struct Func {
    std::string name;
    bool ext = false;
    uint32_t dllno = 0;
    uint32_t start = 0, end = 0;    // SUB_TEXT address, address after RET
    std::vector<std::pair<std::string, bool>> args;   // name, by reference
    std::vector<std::string> locals, externs;
};

enum ItemKind { ITEM_INSN, ITEM_BYTES, ITEM_SUB_TEXT, ITEM_SUB_LINK };

// One piece of code, placed in the first pass and encoded in the second. The line is kept for
// messages, addr is checked again when the bytes are written, and func stays -1 except for the two
// SUB kinds.
struct Item {
    ItemKind kind;
    int line;
    uint32_t addr;
    int op = 0;
    std::vector<Tok> operands;
    std::vector<unsigned char> raw;
    int func = -1;
};

// Thrown by fail and caught in run, so a script error leaves any depth of parsing without return
// codes.
struct Failure {
    std::string text;
};

// Holds the state of one assembly. It serves for a single run, because finish moves obj_ out to
// the caller and nothing resets the tables.
class Assembler {
public:
    int run(const std::string &text, ObjectFile *object, std::string *error);

private:
    // noreturn lets a function such as target end in a fail call without a return value. The
    // format numbers are 2 and 3 because the hidden this pointer counts as the first argument.
    [[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void tokenize(const std::string &line, std::vector<Tok> *out);
    void pass1(const std::vector<Tok> &t);
    void encode(const Item &item);
    void encode_operands(const Item &item);
    int64_t number(const Tok &t);
    uint32_t ranged(int64_t v, int64_t lo, int64_t hi, const char *what);
    uint32_t symbol(const Tok &t, uint32_t max);
    uint32_t function_index(const Tok &t);
    uint32_t global(const Tok &t, uint32_t max);
    uint32_t target(const Tok &t);
    uint32_t string_offset(const Tok &t, uint32_t max);
    uint32_t double_index(const Tok &t, uint32_t max);
    void emit(uint64_t v, int width);
    ObjectSymbolEntry symbol_entry(const Var &v);
    void finish(ObjectFile *o);

    // Counted up from 1 while reading, then set from each item while encoding; 0 means that a
    // message gets no line number.
    int line_ = 0;
    ObjectFile obj_;
    bool dll_ = false, trailer_ = true;
    uint32_t flags_ = 0, revision_ = 1;
    // Optional, so that a script can ask for an explicit 0 and still be told apart from one that
    // names no value.
    std::optional<uint32_t> startdate_, fsm_;
    std::string name_, source_ = "objasm", user_ = "objasm";
    std::vector<std::string> idents_;
    std::vector<Var> vars_;
    std::map<std::string, int> var_index_;
    std::vector<Func> funcs_;
    std::map<std::string, int> func_index_;
    // Labels belong to the whole script, not to one function, so the same label cannot be used
    // again in a later function.
    std::map<std::string, uint32_t> labels_;
    std::map<std::string, uint32_t> string_offsets_;
    // Offset that the next new string will get.
    uint32_t string_next_ = 0;
    std::vector<Item> items_;
    // Index into funcs_, or -1 between functions.
    int current_ = -1;          // function being assembled
    // Address of the next byte of code. It moves only in the first pass; encoding measures
    // obj_.code instead.
    uint32_t addr_ = 0;
    // Names are looked up in finish, so a description may come before its function.
    std::vector<std::pair<std::string, std::string>> descriptions_;  // function, text
public:
    std::string fsm_path;       // default name for the fsm word
};

void Assembler::fail(const char *format, ...)
{
    // Longer messages are cut to 299 characters by vsnprintf.
    char text[300];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    throw Failure{line_ ? "line " + std::to_string(line_) + ": " + text : std::string(text)};
}

// Splits a line at white space and commas, which are equal, so "a,b" and "a b" give the same
// words. A blank or comment line yields no words.
void Assembler::tokenize(const std::string &line, std::vector<Tok> *out)
{
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (isspace((unsigned char)c) || c == ',') {
            i++;
            continue;
        }
        // Starts a comment only where a new word would begin; in a#b it is part of the word.
        if (c == '#') break;
        Tok t;
        if (c == '"') {
            t.quoted = true;
            // Inside quotes, spaces, commas and # are plain text; only the closing quote or the
            // end of the line stops the loop.
            for (i++;; i++) {
                if (i >= line.size()) fail("string not terminated");
                char d = line[i];
                if (d == '"') break;
                if (d != '\\') {
                    t.text += d;
                    continue;
                }
                // Steps onto the escaped character. A backslash at the very end of the line leaves
                // the string open, which is an error.
                if (++i >= line.size()) fail("string not terminated");
                switch (line[i]) {
                case 'n': t.text += '\n'; break;
                case 't': t.text += '\t'; break;
                case 'x': {
                    // Takes the two characters after the x, so \x41 gives A and the i += 2 below
                    // passes over both digits. One digit at the end of the line is refused by the
                    // size check.
                    std::string hex = line.substr(i + 1, 2);
                    char *end;
                    long v = strtol(hex.c_str(), &end, 16);
                    if (hex.size() != 2 || *end) fail("bad \\x escape");
                    t.text += (char)v;
                    i += 2;
                    break;
                }
                default: t.text += line[i]; break;
                }
            }
            // Passes the closing quote. An empty pair of quotes still yields a word, with empty
            // text.
            i++;
        } else {
            while (i < line.size() && !isspace((unsigned char)line[i]) && line[i] != ',')
                t.text += line[i++];
        }
        out->push_back(std::move(t));
    }
}

// Reads a whole word as a number with base 0: 16, 0x10 and 020 all give 16. Trailing characters,
// as in 12ab, are refused.
int64_t Assembler::number(const Tok &t)
{
    if (t.quoted || t.text.empty()) fail("number expected, found '%s'", t.text.c_str());
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for one of this call.
    errno = 0;
    char *end;
    long long v = strtoll(t.text.c_str(), &end, 0);
    if (*end || errno) fail("number expected, found '%s'", t.text.c_str());
    return v;
}

// Checks in 64 bits before narrowing, so 0x100000000 is refused and not cut to 0. Where lo is
// negative, a negative value comes back in two's complement: -1 becomes 0xFFFFFFFF.
uint32_t Assembler::ranged(int64_t v, int64_t lo, int64_t hi, const char *what)
{
    if (v < lo || v > hi) fail("%s %lld out of range %lld..%lld", what, (long long)v, (long long)lo, (long long)hi);
    return (uint32_t)v;
}

// Looks at the first character only. A word like 3x therefore counts as a number and then fails in
// number, so it can't serve as a symbol or function name in an operand.
static bool is_number(const Tok &t)
{
    return !t.quoted && !t.text.empty() && (isdigit((unsigned char)t.text[0]) || t.text[0] == '-');
}

// Turns a name or a number into a symbol index. A number is checked against max alone, not against
// the declared variables. Names are looked up in the second pass, so a variable may be declared
// after the code that uses it.
uint32_t Assembler::symbol(const Tok &t, uint32_t max)
{
    if (is_number(t)) return ranged(number(t), 0, max, "symbol index");
    auto it = var_index_.find(t.text);
    if (it == var_index_.end()) fail("unknown symbol '%s'", t.text.c_str());
    return ranged(it->second, 0, max, "symbol index");
}

// Unlike target, this accepts extern functions too, because it yields the function number and not
// a code address.
uint32_t Assembler::function_index(const Tok &t)
{
    if (is_number(t)) return ranged(number(t), 0, 0xFFFF, "function index");
    auto it = func_index_.find(t.text);
    if (it == func_index_.end()) fail("unknown function '%s'", t.text.c_str());
    return (uint32_t)it->second;
}

// Returns the index of a global function, adding a name the first time it is seen. The global
// directive calls this in the first pass, so names declared that way come before those first met
// in an instruction: after two such lines a new name in an operand gets index 2.
uint32_t Assembler::global(const Tok &t, uint32_t max)
{
    if (is_number(t)) return ranged(number(t), 0, max, "global-function index");
    std::vector<std::string> &g = obj_.global_functions;
    auto it = std::find(g.begin(), g.end(), t.text);
    size_t index = it - g.begin();
    if (it == g.end()) g.push_back(t.text);
    return ranged((int64_t)index, 0, max, "global-function index");
}

// Gives the code address for a jump or call. A label wins over a function of the same name, and an
// extern function is refused because it has no address here. Bare numbers are looked up as names
// too, not taken as addresses.
uint32_t Assembler::target(const Tok &t)
{
    auto l = labels_.find(t.text);
    if (l != labels_.end()) return l->second;
    auto f = func_index_.find(t.text);
    if (f != func_index_.end() && !funcs_[f->second].ext) return funcs_[f->second].start;
    fail("unknown label or function '%s'", t.text.c_str());
}

// A bare operand is an offset used as it stands; a quoted one is looked up in the pool and added
// if new. Equal texts share one offset.
uint32_t Assembler::string_offset(const Tok &t, uint32_t max)
{
    if (!t.quoted) return ranged(number(t), 0, max, "string offset");
    auto it = string_offsets_.find(t.text);
    uint32_t offset;
    if (it != string_offsets_.end()) {
        offset = it->second;
    } else {
        offset = string_next_;
        string_offsets_[t.text] = offset;
        obj_.strings.push_back(t.text);
        // Each string takes its length plus 3: with "ab" at offset 0, the next new string gets
        // offset 5.
        string_next_ += (uint32_t)t.text.size() + 3;
    }
    return ranged(offset, 0, max, "string offset");
}

// Constants are compared as text, so 1.0 and 1.00 become two entries.
uint32_t Assembler::double_index(const Tok &t, uint32_t max)
{
    std::vector<std::string> &d = obj_.doubles;
    auto it = std::find(d.begin(), d.end(), t.text);
    size_t index = it - d.begin();
    if (it == d.end()) d.push_back(t.text);
    return ranged((int64_t)index, 0, max, "floating-point constant index");
}

// Writes the low width bytes of v, highest byte first: emit(0x1234, 2) appends 12 and then 34.
// Higher bits are dropped silently, so callers check the range first.
void Assembler::emit(uint64_t v, int width)
{
    for (int i = width - 1; i >= 0; i--) obj_.code.push_back((unsigned char)(v >> (8 * i)));
}

// Maps a script word to a member of ObjectAttributeBits, not to a value, so the bits themselves
// come from obj_compiler_bits where the table is used.
static const struct { const char *word; uint32_t ObjectAttributeBits::*bit; } attr_words[] = {
    {"long", &ObjectAttributeBits::LONG},       {"double", &ObjectAttributeBits::DOUBLE},
    {"string", &ObjectAttributeBits::STRING},   {"extern", &ObjectAttributeBits::EXTERN},
    {"array", &ObjectAttributeBits::ARRAY},     {"fixed", &ObjectAttributeBits::FIXED},
    {"based", &ObjectAttributeBits::BASED},     {"zss", &ObjectAttributeBits::ZSS_STRING},
    {"common", &ObjectAttributeBits::COMMON},   {"dd_name", &ObjectAttributeBits::DD_NAME},
    {"table", &ObjectAttributeBits::TABLE},
};

// Handles one non-empty line of the first pass. Directive words are tried in turn and only what is
// left is looked up as a mnemonic, so a directive hides a mnemonic spelled the same. Each branch
// that makes code must advance addr_ by just the number of bytes that encode will write.
void Assembler::pass1(const std::vector<Tok> &t)
{
    const std::string &w = t[0].text;
    // Fetches an operand that must be there; reading t directly would run past the end on a short
    // line.
    auto arg = [&](size_t i) -> const Tok & {
        if (i >= t.size()) fail("'%s' needs more operands", w.c_str());
        return t[i];
    };
    // A label must stand alone on its line. With an instruction after it the word falls through
    // and is reported as an unknown mnemonic.
    if (w.size() > 1 && w.back() == ':' && t.size() == 1 && !t[0].quoted) {
        std::string label = w.substr(0, w.size() - 1);
        if (!labels_.emplace(label, addr_).second) fail("label '%s' defined twice", label.c_str());
        return;
    }
    if (w == "object") {
        for (size_t i = 1; i < t.size(); i++) {
            const std::string &f = t[i].text;
            if (f == "dll") dll_ = true;
            else if (f == "debug") flags_ |= OBJ_DEBUG;
            else if (f == "profile") flags_ |= OBJ_PROFILE;
            else if (f == "sticky") flags_ |= OBJ_STICKY;
            else if (f == "notransactions") flags_ |= OBJ_NOTRANSACTIONS;
            else fail("unknown object flag '%s'", f.c_str());
        }
    } else if (w == "revision") {
        revision_ = ranged(number(arg(1)), 0, 0xFFFFFFFFll, "revision");
    } else if (w == "startdate") {
        startdate_ = ranged(number(arg(1)), 0, 0xFFFFFFFFll, "start date");
    } else if (w == "name") {
        name_ = arg(1).text;
    } else if (w == "fsm") {
        fsm_ = ranged(number(arg(1)), 0, 0xFFFFFFFFll, "fsm");
    } else if (w == "integrity") {
        // All three words must be given. The lower bound lets them be written as signed or
        // unsigned, so -1 and 0xFFFFFFFF give the same word.
        for (int k = 0; k < 3; k++) obj_.integrity[k] = ranged(number(arg(1 + k)), INT32_MIN, 0xFFFFFFFFll, "integrity word");
    } else if (w == "source") {
        source_ = arg(1).text;
    } else if (w == "user") {
        user_ = arg(1).text;
    } else if (w == "ident") {
        idents_.push_back(arg(1).text);
    } else if (w == "dll") {
        obj_.used_dlls.push_back(arg(1).text);
    } else if (w == "global") {
        // The index is not needed here; the call is made to reserve the name's place in the list.
        global(arg(1), 0xFFFF);
    } else if (w == "string") {
        Tok s = arg(1);
        // Marks even a bare word as text, since string_offset would otherwise read it as a numeric
        // offset.
        s.quoted = true;
        string_offset(s, 0xFFFFFFFF);
    } else if (w == "double") {
        double_index(arg(1), 0xFFFF);
    } else if (w == "var") {
        Var v;
        v.name = arg(1).text;
        for (size_t i = 2; i < t.size(); i++) {
            const Tok &x = t[i];
            if (x.text == "domain") {
                v.domain = arg(++i).text;
                continue;
            }
            // Values and attribute words may be mixed in any order; only the order among the
            // values counts.
            if (is_number(x)) {
                v.values.push_back(ranged(number(x), 0, 0xFFFFFFFFll, "value"));
                continue;
            }
            bool known = false;
            for (const auto &a : attr_words)
                if (x.text == a.word) {
                    v.attrs |= obj_compiler_bits.*a.bit;
                    known = true;
                }
            if (!known) fail("unknown attribute '%s'", x.text.c_str());
        }
        // The index is the size before the push below, so the two steps must stay together.
        if (!var_index_.emplace(v.name, (int)vars_.size()).second) fail("symbol '%s' declared twice", v.name.c_str());
        vars_.push_back(std::move(v));
    } else if (w == "export") {
        // The function itself need not be known yet; finish looks up its number by name.
        ObjectPrototype p;
        p.name = arg(1).text;
        p.attributes = obj_compiler_bits.FUNCTION | obj_compiler_bits.EXTERN | obj_compiler_bits.LONG;
        int required = -1, max = -1;
        // Options come in pairs of word and value, hence the step of two.
        for (size_t i = 2; i < t.size(); i += 2) {
            const std::string &k = t[i].text;
            if (k == "return") p.return_domain = arg(i + 1).text;
            else if (k == "attrs") p.attributes = ranged(number(arg(i + 1)), 0, 0xFFFFFFFFll, "attributes");
            else if (k == "required") required = (int)ranged(number(arg(i + 1)), 0, 255, "count");
            else if (k == "max") max = (int)ranged(number(arg(i + 1)), 0, 255, "count");
            else fail("unknown export option '%s'", k.c_str());
        }
        p.required_args = (uint8_t)(required < 0 ? 0 : required);
        p.max_args = (uint8_t)(max < 0 ? 0 : max);
        // required/max -1: follow the argument records (fixed in finish)
        if (required < 0) p.required_args = 0xFF;
        if (max < 0) p.max_args = 0xFE;
        obj_.prototypes.push_back(std::move(p));
    } else if (w == "arg") {
        // An arg line belongs to the latest export, so the lines of one prototype must directly
        // follow it, before the next export.
        if (obj_.prototypes.empty()) fail("'arg' without 'export'");
        ObjectPrototypeArg a;
        a.name = arg(1).text;
        a.attributes = obj_compiler_bits.LONG;
        for (size_t i = 2; i < t.size(); i++) {
            const std::string &k = t[i].text;
            if (k == "domain") a.domain = arg(++i).text;
            else if (k == "attrs") a.attributes = ranged(number(arg(++i)), 0, 0xFFFFFFFFll, "attributes");
            else if (k == "where") {
                // Added to the attributes gathered so far. The attrs option replaces the whole
                // word, so it has to be written before where for this bit to stay.
                a.attributes |= OBJ_PROTO_WHERE_USED;
                a.where_used = (uint16_t)ranged(number(arg(++i)), 0, 0xFFFF, "where-used number");
            } else if (k == "values") {
                // Takes the whole rest of the line, so values must be the last option.
                for (i++; i < t.size(); i++) a.values.push_back(ranged(number(t[i]), 0, 0xFFFFFFFFll, "value"));
            } else fail("unknown arg option '%s'", k.c_str());
        }
        obj_.prototypes.back().args.push_back(std::move(a));
    } else if (w == "usage") {
        obj_.descriptions.dll_usage = arg(1).text;
    } else if (w == "describe") {
        descriptions_.emplace_back(arg(1).text, arg(2).text);
    } else if (w == "notrailer") {
        trailer_ = false;
    } else if (w == "function") {
        if (current_ >= 0) fail("function inside function '%s'", funcs_[current_].name.c_str());
        Func f;
        f.name = arg(1).text;
        if (func_index_.count(f.name)) fail("function '%s' defined twice", f.name.c_str());
        // An extern function makes no code and needs no end line; it only takes the next function
        // number.
        if (t.size() > 2 && t[2].text == "extern") {
            f.ext = true;
            f.dllno = ranged(number(arg(3)), 0, 0xFFFF, "DLL number");
            func_index_[f.name] = (int)funcs_.size();
            funcs_.push_back(std::move(f));
            return;
        }
        // The word that opened the current list. Each name goes to the latest one, so the lists
        // may come in any order or be repeated.
        enum { NONE, ARGS, LOCALS, EXTERNS } list = NONE;
        for (size_t i = 2; i < t.size(); i++) {
            const std::string &k = t[i].text;
            if (k == "args") list = ARGS;
            else if (k == "locals") list = LOCALS;
            else if (k == "externs") list = EXTERNS;
            else if (list == NONE) fail("'args', 'locals' or 'externs' expected before '%s'", k.c_str());
            else if (list == ARGS) f.args.emplace_back(k[0] == '&' ? k.substr(1) : k, k[0] == '&');
            else if (list == LOCALS) f.locals.push_back(k);
            else f.externs.push_back(k);
        }
        f.start = addr_;
        current_ = (int)funcs_.size();
        func_index_[f.name] = current_;
        funcs_.push_back(std::move(f));
        items_.push_back({ITEM_SUB_TEXT, line_, addr_, SUB_TEXT, {}, {}, current_});
        // Must equal what encode writes for this item: 1 byte of opcode, 4 of size and 2 of
        // function number.
        addr_ += 7;
    } else if (w == "end") {
        if (current_ < 0) fail("'end' outside a function");
        Func &f = funcs_[current_];
        // Taken before the SUB_LINK item is added, so the size written in SUB_TEXT leaves that
        // record out.
        f.end = addr_;
        items_.push_back({ITEM_SUB_LINK, line_, addr_, SUB_LINK, {}, {}, current_});
        // 10 fixed bytes (opcode 1, size 4, counts 1, 2 and 2) and 2 for each name. One argument
        // and two locals give 16. encode computes the same size again, and the two must agree.
        addr_ += 10 + 2 * (uint32_t)(f.args.size() + f.locals.size() + f.externs.size());
        current_ = -1;
    } else if (w == "bytes") {
        // Puts bytes into the code as given, outside a function as well as inside. They are read
        // as hexadecimal without a prefix, so 10 means 16.
        Item item{ITEM_BYTES, line_, addr_, 0, {}, {}, -1};
        for (size_t i = 1; i < t.size(); i++) {
            char *end;
            unsigned long v = strtoul(t[i].text.c_str(), &end, 16);
            if (t[i].quoted || *end || t[i].text.empty() || v > 0xFF) fail("hex byte expected, found '%s'", t[i].text.c_str());
            item.raw.push_back((unsigned char)v);
        }
        addr_ += (uint32_t)item.raw.size();
        items_.push_back(std::move(item));
    } else {
        int op = itab_opcode(w.c_str());
        if (op < 0) fail("unknown directive or mnemonic '%s'", w.c_str());
        // Later addresses depend on this length, so an instruction without a fixed one can't be
        // placed.
        if (itab[op].length <= 0) fail("%s has a variable length: write it with 'bytes'", w.c_str());
        Item item{ITEM_INSN, line_, addr_, op, {}, {}, -1};
        // Operands stay as words until the second pass, when labels and functions further down
        // have their addresses.
        item.operands.assign(t.begin() + 1, t.end());
        addr_ += (uint32_t)itab[op].length;
        items_.push_back(std::move(item));
    }
}

// Writes the operand bytes that follow an opcode. The operand kind decides the count, the width
// and how a distance is measured; the bytes written must add up to the length that the first pass
// took from itab.
void Assembler::encode_operands(const Item &item)
{
    const std::vector<Tok> &o = item.operands;
    int kind = itab[item.op].operand_kind;
    // Indexed by operand kind, so the order must follow the OPK_ values; a new kind needs its
    // count here and a case below.
    static const int operand_count[32] = {0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 2, 2, 2,
                                          2, 2, 2, 2, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 0, 0};
    if ((int)o.size() != operand_count[kind])
        fail("%s takes %d operand(s), found %zu", itab[item.op].mnemonic, operand_count[kind], o.size());
    // Distances count from the byte after the opcode, not from the instruction's own address.
    int64_t base = (int64_t)item.addr + 1;
    // These two opcodes share the 16-bit symbol kind, but their operand is a function number, so
    // the name must be sought among the functions.
    bool function_operand = item.op == S_JSR_0 || item.op == S_JSR_0P;
    switch (kind) {
    case OPK_NONE: break;
    case OPK_SYM16: emit(function_operand ? function_index(o[0]) : symbol(o[0], 0xFFFF), 2); break;
    case OPK_SYM8: emit(symbol(o[0], 0xFF), 1); break;
    // A signed distance: at address 20 with the label at 10 it is 10 - 21 = -11, written as FFF5.
    case OPK_BRANCH16: emit(ranged((int64_t)target(o[0]) - base, -32768, 32767, "branch distance") & 0xFFFF, 2); break;
    case OPK_FWD8: emit(ranged((int64_t)target(o[0]) - base, 0, 255, "forward distance"), 1); break;
    // The direction is implied by the opcode, so the distance is written as a positive number:
    // from address 20 back to 10 it is 11. A target on the wrong side gives a negative value and
    // is refused.
    case OPK_BWD8: emit(ranged(base - (int64_t)target(o[0]), 0, 255, "backward distance"), 1); break;
    case OPK_FWD_FUNC: emit(ranged((int64_t)target(o[0]) - base, 0, 0xFFFF, "forward distance"), 2); break;
    case OPK_BWD_FUNC: emit(ranged(base - (int64_t)target(o[0]), 0, 0xFFFF, "backward distance"), 2); break;
    case OPK_ARGS_FWD_FUNC:
        emit(ranged(number(o[0]), 0, 255, "argument count"), 1);
        // The argument count comes before the distance, so the distance counts from one byte
        // further on. At address 100 a target of 200 gives 200 - 102 = 98.
        emit(ranged((int64_t)target(o[1]) - (base + 1), 0, 0xFFFF, "forward distance"), 2);
        break;
    case OPK_ARGS_BWD_FUNC:
        emit(ranged(number(o[0]), 0, 255, "argument count"), 1);
        emit(ranged(base + 1 - (int64_t)target(o[1]), 0, 0xFFFF, "backward distance"), 2);
        break;
    case OPK_BYTE: emit(ranged(number(o[0]), 0, 255, "byte"), 1); break;
    case OPK_GLOB8: emit(global(o[0], 0xFF), 1); break;
    case OPK_GLOB16: emit(global(o[0], 0xFFFF), 2); break;
    case OPK_GLOB8_ARGS:
        emit(global(o[0], 0xFF), 1);
        emit(ranged(number(o[1]), 0, 255, "argument count"), 1);
        break;
    case OPK_GLOB16_ARGS:
        emit(global(o[0], 0xFFFF), 2);
        emit(ranged(number(o[1]), 0, 255, "argument count"), 1);
        break;
    case OPK_SYM16_SYM16: emit(symbol(o[0], 0xFFFF), 2); emit(symbol(o[1], 0xFFFF), 2); break;
    case OPK_SYM8_SYM8: emit(symbol(o[0], 0xFF), 1); emit(symbol(o[1], 0xFF), 1); break;
    case OPK_NUM16_SYM16:
        emit(ranged(number(o[0]), 0, 0xFFFF, "number"), 2);
        emit(symbol(o[1], 0xFFFF), 2);
        break;
    case OPK_ARGS_FUNC:
        emit(ranged(number(o[0]), 0, 255, "argument count"), 1);
        emit(function_index(o[1]), 2);
        break;
    case OPK_SUB_TEXT:
        emit(ranged(number(o[0]), 0, 0xFFFFFFFFll, "size"), 4);
        emit(ranged(number(o[1]), 0, 0xFFFF, "function number"), 2);
        break;
    case OPK_CONST8: emit(ranged(number(o[0]), 0, 0xFF, "constant"), 1); break;
    case OPK_CONST16: emit(ranged(number(o[0]), 0, 0xFFFF, "constant"), 2); break;
    // Accepts signed and unsigned spellings, so -1 and 0xFFFFFFFF give the same four bytes.
    case OPK_CONST32: emit(ranged(number(o[0]), INT32_MIN, 0xFFFFFFFFll, "constant"), 4); break;
    case OPK_DOUBLE8: emit(double_index(o[0], 0xFF), 1); break;
    case OPK_DOUBLE16: emit(double_index(o[0], 0xFFFF), 2); break;
    case OPK_STR8: emit(string_offset(o[0], 0xFF), 1); break;
    case OPK_STR16: emit(string_offset(o[0], 0xFFFF), 2); break;
    case OPK_STR24: emit(string_offset(o[0], 0xFFFFFF), 3); break;
    case OPK_LINE:
        emit(ranged(number(o[0]), 0, 0xFFFF, "line number"), 2);
        emit(string_offset(o[1], 0xFFFFFF), 3);
        break;
    default: fail("%s cannot be assembled from operands", itab[item.op].mnemonic);
    }
}

// Appends one item to the code. Strings, doubles and global functions named in operands are added
// to obj_ on the way, so items must be encoded in script order to keep those numbers stable.
void Assembler::encode(const Item &item)
{
    line_ = item.line;
    size_t before = obj_.code.size();
    // Checks that both passes agree on every length so far. If one item wrote more or fewer bytes
    // than planned, all later labels would be off; the error shows at the item after it.
    if (before != item.addr) fail("internal: address %zu, expected %u", before, item.addr);
    switch (item.kind) {
    case ITEM_BYTES: obj_.code.insert(obj_.code.end(), item.raw.begin(), item.raw.end()); return;
    case ITEM_SUB_TEXT: {
        const Func &f = funcs_[item.func];
        emit(SUB_TEXT, 1);
        // The distance from SUB_TEXT to SUB_LINK, known only now that the end line has been read.
        // A function without instructions gives 7, the size of SUB_TEXT itself.
        emit(f.end - f.start, 4);
        emit((uint32_t)item.func, 2);
        return;
    }
    case ITEM_SUB_LINK: {
        const Func &f = funcs_[item.func];
        size_t n = f.args.size() + f.locals.size() + f.externs.size();
        // The limits are those of the count fields below: one byte for arguments, two for locals
        // and for externals.
        if (f.args.size() > 255 || f.locals.size() > 0xFFFF || f.externs.size() > 0xFFFF)
            fail("function '%s' has too many arguments, locals or externals", f.name.c_str());
        emit(SUB_LINK, 1);
        emit(10 + 2 * n, 4);
        emit(f.args.size(), 1);
        emit(f.locals.size(), 2);
        emit(f.externs.size(), 2);
        // The top bit marks an argument by reference, so the index is held to 15 bits: symbol 3 is
        // written as 0003, or as 8003 by reference.
        for (const auto &a : f.args) emit(symbol({a.first}, 0x7FFF) | (a.second ? 0x8000 : 0), 2);
        for (const std::string &l : f.locals) emit(symbol({l}, 0xFFFF), 2);
        for (const std::string &e : f.externs) emit(symbol({e}, 0xFFFF), 2);
        return;
    }
    case ITEM_INSN:
        emit(item.op, 1);
        encode_operands(item);
        return;
    }
}

// The entry the compiler's writer would make of a variable: width from the
// values, values in file order, the name when the object stores it.
ObjectSymbolEntry Assembler::symbol_entry(const Var &v)
{
    const ObjectAttributeBits &b = obj_compiler_bits;
    ObjectSymbolEntry e;
    uint32_t attrs = v.attrs;
    bool array = attrs & b.ARRAY, string = attrs & b.STRING, dd = attrs & b.DD_NAME;
    if (!v.domain.empty() && !string) fail("symbol '%s': only strings take a domain", v.name.c_str());
    if (dd) {
        if (!v.values.empty()) fail("symbol '%s': a dictionary name takes no values", v.name.c_str());
    } else if (array) {
        if (v.values.empty() || v.values.size() > 4) fail("symbol '%s': an array takes 1 to 4 values", v.name.c_str());
        // One width serves all values, so the largest decides: 10 and 20 need no width bit, 10 and
        // 300 take WIDTH16, and a single value above 65535 makes it WIDTH32 and ends the search.
        uint32_t width = 0;
        for (uint32_t x : v.values) {
            if (x > 0xFFFF) {
                width = b.WIDTH32;
                break;
            }
            if (x >= 256) width = b.WIDTH16;
        }
        // An array of strings with a domain never goes below 16 bits, even if all its values would
        // fit in a byte.
        if (string && !v.domain.empty() && width == 0) width = b.WIDTH16;
        attrs |= width;
        if (string) {
            // For a string array the first value stays in front and only the others are reversed:
            // 20 3 4 becomes 20 4 3. Other arrays are reversed as a whole, so 3 4 becomes 4 3.
            e.values.push_back(v.values[0]);
            for (size_t i = v.values.size(); i-- > 1;) e.values.push_back(v.values[i]);
        } else {
            e.values.assign(v.values.rbegin(), v.values.rend());
        }
    } else if (string) {
        if (v.values.size() != 1) fail("symbol '%s': a string takes its length", v.name.c_str());
        uint32_t len = v.values[0];
        // With a domain the width is fixed at 16 bits whatever the length. Without one it grows
        // with the length: 255 needs no width bit, 256 takes WIDTH16 and 65536 takes WIDTH32.
        if (!v.domain.empty()) {
            if (len > 0xFFFF) fail("symbol '%s': length too large for a domain string", v.name.c_str());
            attrs |= b.WIDTH16;
        } else if (len > 0xFFFF) {
            attrs |= b.WIDTH32;
        } else if (len > 255) {
            attrs |= b.WIDTH16;
        }
        e.values = v.values;
    } else if (!v.values.empty()) {
        fail("symbol '%s' takes no values", v.name.c_str());
    }
    // The entry stores a place in the compiler's attribute table, not the bits, so a combination
    // that the table lacks can't be written. The width bits must be set before this lookup.
    int index = obj_attr_index(obj_attr_compiler_table(), attrs);
    if (index < 0) fail("symbol '%s': flag %011o is not in the attribute table", v.name.c_str(), attrs);
    e.attr = (uint8_t)index;
    ObjectEntryLayout layout;
    objfile_entry_layout(e.attr, flags_, false, &layout);
    if (layout.named) e.name = v.name;
    return e;
}

// Returns today's day number and leaves the local time in now, which finish uses again for the
// ident line.
static uint32_t objasm_today(struct tm *now)
{
    time_t t = time(nullptr);
    localtime_r(&t, now);
    // Days from 1 January of year 1 (day 1), proleptic Gregorian.
    long y = now->tm_year + 1900, m = now->tm_mon + 1, d = now->tm_mday;
    // Counts years from March, so that the leap day falls at the end of a year and the month
    // formula below needs no special case for it.
    if (m <= 2) y--;
    long era = y / 400, yoe = y - era * 400;
    // Day within the March-based year, from 0. For 1 March 2000 doy and doe are 0 and era is 5, so
    // the next lines give 5 * 146097 - 719468 = 11017 days since 1970, and the result is 730180.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days_since_1970 = era * 146097 + doe - 719468;
    return (uint32_t)(days_since_1970 + 719163);
}

// Builds the tables around the finished code and hands the object over. The caller's object is
// assigned only in the last step, so a failure leaves it as it was.
void Assembler::finish(ObjectFile *o)
{
    // What fails from here on concerns the object as a whole, so messages carry no line number.
    line_ = 0;
    ObjectFileHeader &h = obj_.header;
    objfile_init_header(&h, dll_);
    // Added after objfile_init_header, and with |=, so the flags that call has set are kept.
    h.flags |= flags_;
    h.obj_revision = revision_;
    struct tm now;
    uint32_t today = objasm_today(&now);
    h.startdate = startdate_ ? *startdate_ : today;
    // A name in the script wins over the output path. The fsm word is then the explicit value if
    // given, even 0, or else computed from this name, or 0 if there is no name.
    std::string fsm_name = !name_.empty() ? name_ : fsm_path;
    h.fsm = fsm_ ? *fsm_ : fsm_name.empty() ? 0 : fname_sum(fsm_name.c_str());

    // Kept in declaration order, because the code already holds symbol numbers taken from vars_.
    for (const Var &v : vars_) obj_.symbols.push_back(symbol_entry(v));
    const ObjectAttributeTable *table = obj_attr_compiler_table();
    const ObjectAttributeBits &b = obj_compiler_bits;
    for (const Func &f : funcs_) {
        ObjectSymbolEntry e;
        e.attr = (uint8_t)obj_attr_index(table, f.ext ? (b.FUNCTION | b.EXTERN) : b.FUNCTION);
        // The one value of a function entry is its DLL number if it is extern, otherwise its code
        // address.
        e.values.push_back(f.ext ? f.dllno : f.start);
        ObjectEntryLayout layout;
        objfile_entry_layout(e.attr, h.flags, true, &layout);
        if (layout.named) e.name = f.name;
        obj_.functions.push_back(std::move(e));
    }
    for (ObjectPrototype &p : obj_.prototypes) {
        auto it = func_index_.find(p.name);
        if (it == func_index_.end()) fail("exported function '%s' is not defined", p.name.c_str());
        p.function_number = (uint16_t)it->second;
        // The arg lines follow their export, so their number is known only now. An export with two
        // arg lines and neither option gets 2 for both counts.
        if (p.required_args == 0xFF) p.required_args = (uint8_t)p.args.size();
        if (p.max_args == 0xFE) p.max_args = (uint8_t)p.args.size();
    }
    // Must wait until all lines are read, since arg lines attach to the last prototype in the
    // list. Exports of equal name keep their script order.
    std::stable_sort(obj_.prototypes.begin(), obj_.prototypes.end(),
                     [](const ObjectPrototype &a, const ObjectPrototype &b) { return a.name < b.name; });

    char date[16];
    // Gives ten digits without separators (yymmddHHMM); the format below picks them out two at a
    // time.
    strftime(date, sizeof date, "%y%m%d%H%M", &now);
    char first[1024];
    snprintf(first, sizeof first, "@(#)%s, %.2s/%.2s/%.2s [%.2s:%.2s], From %s", source_.c_str(), date,
             date + 2, date + 4, date + 6, date + 8, user_.c_str());
    // The generated line comes first, ahead of the script's own ident lines.
    obj_.idents.push_back(first);
    obj_.idents.insert(obj_.idents.end(), idents_.begin(), idents_.end());

    obj_.descriptions.present = trailer_;
    for (const auto &d : descriptions_) {
        auto it = func_index_.find(d.first);
        if (it == func_index_.end()) fail("description of unknown function '%s'", d.first.c_str());
        obj_.descriptions.functions.push_back({(uint16_t)it->second, d.second});
    }

    // Domains name symbol-table entry offsets, which the writer computes:
    // write once to learn them, then fill the domain list.
    std::vector<unsigned char> scratch;
    ObjectFileError err;
    // The bytes are dropped; this call is made for the offset it leaves in each symbol, which the
    // loop below reads.
    if (objfile_write(&obj_, &scratch, &err) != OBJ_OK) fail("%s", err.text);
    for (size_t i = 0; i < vars_.size(); i++) {
        const std::string &dom = vars_[i].domain;
        if (dom.empty()) continue;
        // Finds the domain by name or adds it, so variables with the same domain share one entry
        // and domains stand in order of first use.
        auto it = std::find_if(obj_.domains.begin(), obj_.domains.end(),
                               [&](const ObjectDomain &d) { return d.name == dom; });
        if (it == obj_.domains.end()) it = obj_.domains.insert(obj_.domains.end(), ObjectDomain{dom, {}});
        it->symbol_offsets.push_back(obj_.symbols[i].offset);
    }
    if (objfile_write(&obj_, &scratch, &err) != OBJ_OK) fail("%s", err.text);
    *o = std::move(obj_);
}

// Runs both passes and finish, and turns a thrown failure into -1 with a text. All lines are read
// before any item is encoded, which is what allows forward references.
int Assembler::run(const std::string &text, ObjectFile *object, std::string *error)
{
    try {
        size_t pos = 0;
        // The <= lets a last line without a newline through. Text that ends in a newline gives one
        // more, empty line, which adds nothing.
        while (pos <= text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            // Blank and comment lines count too, so the number matches the script.
            line_++;
            std::vector<Tok> t;
            tokenize(text.substr(pos, nl - pos), &t);
            if (!t.empty()) pass1(t);
            pos = nl + 1;
        }
        if (current_ >= 0) fail("function '%s' has no 'end'", funcs_[current_].name.c_str());
        for (const Item &item : items_) encode(item);
        finish(object);
        return 0;
    } catch (const Failure &f) {
        // The caller may pass null if it wants only the return value.
        if (error) *error = f.text;
        return -1;
    } catch (const std::bad_alloc &) {
        if (error) *error = "out of memory";
        return -1;
    }
}

}  // namespace

// Sets no fsm_path, so the fsm word is 0 unless the script has a name or fsm line.
int objasm_assemble(const std::string &text, ObjectFile *object, std::string *error)
{
    Assembler a;
    return a.run(text, object, error);
}

// Assembles in memory and returns the bytes of the object file. Errors of the script and of the
// writer both end up in error.
int objasm_build(const std::string &text, std::vector<unsigned char> *bytes, std::string *error)
{
    ObjectFile o;
    if (objasm_assemble(text, &o, error) != 0) return -1;
    ObjectFileError err;
    if (objfile_write(&o, bytes, &err) != OBJ_OK) {
        if (error) *error = err.text;
        return -1;
    }
    return 0;
}

int objasm_write_file(const std::string &text, const std::string &path, std::string *error)
{
    Assembler a;
    // Must be set before run, because finish reads it when the script gives no name.
    a.fsm_path = path;
    ObjectFile o;
    if (a.run(text, &o, error) != 0) return -1;
    std::vector<unsigned char> bytes;
    ObjectFileError err;
    // The || stops at the first failure, so nothing is saved when the object could not be encoded,
    // and err holds the text of the step that failed.
    if (objfile_write(&o, &bytes, &err) != OBJ_OK || objfile_save(path.c_str(), bytes, &err) != OBJ_OK) {
        if (error) *error = err.text;
        return -1;
    }
    return 0;
}
