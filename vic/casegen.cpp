// Case statements: parse actions, the entry list with its duplicate checks,
// and the dispatch code (a SWITCH_T table or a compare chain).
//
// Owns the CaseValue records and their code copies from the moment a
// "case"/"default" is read until generate_case_code frees them. The entry
// list keeps the constant entries first, ascending; every branch or table
// target this module writes raises the reference count of its target.
#include "vic/casegen.h"

#include <cstring>

#include "headers/itab.h"
#include "lib/al_1/mal.h"
#include "vic/diag.h"
#include "vic/optim.h"

static constexpr uint32_t CASE_KIND_MASK = LONG | DOUBLE | STRING | ENUM | BITSET;

static void *case_alloc(size_t n)
{
    return mal_allocater(n, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0);
}

static uint32_t be_read(const unsigned char *p, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v = (v << 8) | p[i];
    return v;
}

// The constant a value's code pushes when that code is exactly one constant
// push: 1 with *value set, else 0.
static int decode_long_push(const unsigned char *c, int32_t length, int32_t *value)
{
    if (length < 2)
        return 0;
    int width = 0;
    bool negative = false;
    switch (c[0]) {
    case PUSHBYTE: width = 1; break;
    case PUSHINT: width = 2; break;
    case PUSHLONG: width = 4; break;
    case PUSHNEGB: width = 1; negative = true; break;
    case PUSHNEGI: width = 2; negative = true; break;
    case PUSHNEGL: width = 4; negative = true; break;
    default: return 0;
    }
    if (length != 1 + width)
        return 0;
    uint32_t v = be_read(c + 1, width);
    *value = negative ? static_cast<int32_t>(0u - v) : static_cast<int32_t>(v);
    return 1;
}

static int decode_string_push(const unsigned char *c, int32_t length, int32_t *offset)
{
    int width = 0;
    switch (length > 0 ? c[0] : 0xff) {
    case PUSHS_B: width = 1; break;
    case PUSHS: width = 2; break;
    case PUSHS_3B: width = 3; break;
    default: return 0;
    }
    if (length != 1 + width)
        return 0;
    *offset = static_cast<int32_t>(be_read(c + 1, width));
    return 1;
}

static bool is_long_constant(const CaseValue *e)
{
    return !e->is_default && (e->type & CONSTANT) && (e->type & CASE_KIND_MASK) == LONG;
}

static bool is_string_constant(const CaseValue *e)
{
    return !e->is_default && (e->type & CONSTANT) && (e->type & CASE_KIND_MASK) == STRING &&
           e->string_symbol;
}

static bool is_constant_entry(const CaseValue *e)
{
    return is_long_constant(e) || is_string_constant(e);
}

// ----------------------------------------------------------- parse actions

void case_switch_value(CaseSwitchValue *switch_value, int32_t mark, const ParseValue &value)
{
    switch_value->address = mark;
    switch_value->code_length = cg_address() - mark;
    switch_value->type = value.type;
}

void case_entries_init(CaseEntries *entries)
{
    *entries = CaseEntries{};
    entries->state = 2;
}

CaseValue *case_value(int32_t mark, const ParseValue &value)
{
    auto *e = static_cast<CaseValue *>(case_alloc(sizeof(CaseValue)));
    int32_t length = cg_address() - mark;
    if (length < 0)
        length = 0;
    e->code_length = length;
    e->body_address = mark;
    e->type = value.type;
    e->value_aux = value.code;
    if (length == 0)
        e->type &= ~CONSTANT;   // nothing was compiled (after an error)
    if (length > 0) {
        e->code_copy = static_cast<unsigned char *>(case_alloc(3 * static_cast<size_t>(length)));
        const unsigned char *c = cg_code_at(mark);
        memcpy(e->code_copy, c, static_cast<size_t>(length));
        uint16_t *counts = cg_refcounts();
        // The count of the value's first byte belongs to the jumps that
        // arrive from outside (the previous body's fall-through): they now
        // land on this entry's body, which starts there once the value's
        // code is cut out, so that count stays. Expression code never jumps
        // to its own first byte.
        memset(e->code_copy + length, 0, 2);
        for (int32_t i = 1; i < length; i++) {
            memcpy(e->code_copy + length + 2 * i, &counts[mark + i], 2);
            counts[mark + i] = 0;
        }
        if (is_long_constant(e)) {
            // The value is what the code pushes; code that is not one
            // constant push (a negated or otherwise computed value) is
            // compared at run time.
            if (!decode_long_push(c, length, &e->value))
                e->type &= ~CONSTANT;
        } else if ((e->type & CONSTANT) && (e->type & CASE_KIND_MASK) == STRING) {
            CompilerSymbol *s = value.symbol;
            if (s && s->token == TOK_STRING_CONST) {
                e->string_symbol = s;
                if (!decode_string_push(c, length, &e->value))
                    e->value = s->offset;
            } else {
                e->type &= ~CONSTANT;
            }
        }
    }
    cg_set_address(mark);
    push_memory_forget();
    return e;
}

int case_value_check(const CaseSwitchValue *switch_value, const CaseValue *entry)
{
    if (!switch_value->type || !entry)
        return 0;
    if ((switch_value->type & (LONG | STRING)) == (entry->type & (LONG | STRING)))
        return 0;
    error("Case value should have type %s", (switch_value->type & STRING) ? "STRING" : "LONG");
    return 1;
}

CaseValue *case_default()
{
    auto *e = static_cast<CaseValue *>(case_alloc(sizeof(CaseValue)));
    e->body_address = cg_address();
    e->is_default = 1;
    return e;
}

// -1, 0, 1 as a compares with b; both constants of the same kind.
static int compare_entries(const CaseValue *a, const CaseValue *b)
{
    if (is_string_constant(a))
        return vic_strcmp(a->string_symbol->name, b->string_symbol->name);
    return a->value < b->value ? -1 : a->value > b->value ? 1 : 0;
}

static void insert_entry(CaseEntries *entries, CaseValue *e)
{
    CaseValue **pp = &entries->head;
    if (e->is_default) {
        for (CaseValue *p = entries->head; p; p = p->next)
            if (p->is_default) {
                error("Duplicate default in case.");
                break;
            }
        while (*pp)
            pp = &(*pp)->next;
    } else if (is_constant_entry(e)) {
        bool string = is_string_constant(e);
        for (; *pp && is_constant_entry(*pp); pp = &(*pp)->next) {
            if (is_string_constant(*pp) != string)
                continue;
            int c = compare_entries(e, *pp);
            if (c < 0)
                break;
            if (c == 0) {
                if (string)
                    error("Duplicate value '%s' in case.", e->string_symbol->name);
                else
                    error("Duplicate value '%d' in case.", e->value);
            }
        }
    } else {
        while (*pp)
            pp = &(*pp)->next;
    }
    e->next = *pp;
    *pp = e;
    entries->last = e;
}

void case_entry_end(CaseEntries *entries, CaseValue *entry, ParseValue *body)
{
    if (body) {
        backpatch(body->next_list, cg_address());
        body->next_list = nullptr;
    }
    bool has_break = body && body->break_list;
    if (body) {
        entries->break_list = merge(entries->break_list, body->break_list);
        entries->continue_list = merge(entries->continue_list, body->continue_list);
        body->break_list = nullptr;
        body->continue_list = nullptr;
    }
    if (entry)
        insert_entry(entries, entry);
    if (has_break)
        entries->state = 0;
    else if (entries->state != 0)
        entries->state = (vic.parser_state & VIC_PS_UNREACHABLE) ? 1 : 2;
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
}

void case_statement_end(CaseEntries *entries, const CaseSwitchValue *switch_value,
                        VicJumpList *dispatch_jump, ParseValue *result)
{
    VicJumpList *end_jump = forward_jump();
    backpatch(dispatch_jump, cg_address());
    bool has_default = false;
    for (CaseValue *e = entries->head; e; e = e->next)
        if (e->is_default)
            has_default = true;
    generate_case_code(entries->head, switch_value);
    entries->head = entries->last = nullptr;
    if (result) {
        result->next_list = merge(end_jump, entries->break_list);
        result->continue_list = entries->continue_list;
        result->break_list = nullptr;
    } else {
        cg_free_list(end_jump);
        cg_free_list(entries->break_list);
        cg_free_list(entries->continue_list);
    }
    entries->break_list = entries->continue_list = nullptr;
    if (entries->state == 1 && has_default)
        vic.parser_state |= VIC_PS_UNREACHABLE;
    else
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
}

// ----------------------------------------------------------- dispatch code

// A count, default, subtrahend or divisor: value-kind code and its bytes.
static void code_number(uint32_t v)
{
    if (v <= 0xFF) {
        code(7);
        code(static_cast<int>(v));
    } else if (v <= 0xFFFF) {
        code(8);
        codes(static_cast<int>(v));
    } else {
        code(10);
        codel(static_cast<int32_t>(v));
    }
}

static int number_kind(uint32_t v) { return v <= 0xFF ? 7 : v <= 0xFFFF ? 8 : 10; }

// A value of `width` bytes (1 to 4), most significant first.
static void code_width(uint32_t v, int width)
{
    for (int i = width - 1; i >= 0; i--)
        code(static_cast<int>((v >> (8 * i)) & 0xFF));
}

// The instruction `op` with the 16-bit distance to a known target.
static void code_branch_to(int op, int32_t target)
{
    int32_t operand = cg_address() + 1;
    code2(op, static_cast<int>(target - operand));
    cg_add_ref(target);
}

static void free_entries(CaseValue *entries)
{
    while (entries) {
        CaseValue *n = entries->next;
        if (entries->code_copy)
            mal_free(entries->code_copy);
        mal_free(entries);
        entries = n;
    }
}

// The switch value is one PUSH followed by the BRA to the dispatch code:
// the PUSH and BRA become the BRA (distance + 3) and three NOPs, and the
// table names the variable itself. Returns the symbol index, or -1.
static int32_t take_switch_push(const CaseSwitchValue *sw)
{
    if (sw->code_length != 3)
        return -1;
    unsigned char *c = cg_code_at(sw->address);
    if (c[0] != PUSH || c[3] != BRA)
        return -1;
    int32_t index = static_cast<int32_t>(be_read(c + 1, 2));
    int32_t distance = static_cast<int16_t>(be_read(c + 4, 2));
    distance += 3;
    c[0] = BRA;
    c[1] = static_cast<unsigned char>((distance >> 8) & 0xFF);
    c[2] = static_cast<unsigned char>(distance & 0xFF);
    c[3] = c[4] = c[5] = NOP;
    return index;
}

int generate_case_code(CaseValue *entries, const CaseSwitchValue *switch_value)
{
    const uint32_t sw_kind = switch_value ? (switch_value->type & CASE_KIND_MASK) : 0;
    const bool string_switch = sw_kind == STRING;
    const bool long_switch = sw_kind == LONG;
    const int32_t end = cg_address();

    // Scan: body addresses past leading NOPs, the value count H, the
    // largest string offset F, the smallest difference E, the default and
    // the lowest body address w.
    int32_t h = 0;
    uint32_t f = 0;
    int64_t e_min = -1;
    bool table = string_switch || long_switch;
    CaseValue *dflt = nullptr;
    const CaseValue *previous = nullptr;
    int32_t w = end;
    for (CaseValue *e = entries; e; e = e->next) {
        while (e->body_address < end && *cg_code_at(e->body_address) == NOP)
            e->body_address++;
        if (e->body_address < w)
            w = e->body_address;
        if (e->is_default) {
            dflt = e;
            continue;
        }
        h++;
        if (string_switch) {
            if (!is_string_constant(e))
                table = false;
            else if (static_cast<uint32_t>(e->value) > f)
                f = static_cast<uint32_t>(e->value);
        } else if (long_switch) {
            if (!is_long_constant(e)) {
                table = false;
            } else {
                if (previous) {
                    int64_t d = int64_t(e->value) - int64_t(previous->value);
                    if (e_min < 0 || d < e_min)
                        e_min = d;
                }
                previous = e;
            }
        }
    }
    if (!table)
        h = 0;

    int result = 0;
    if (h > 0) {
        int32_t symbol_index = switch_value ? take_switch_push(switch_value) : -1;
        int32_t off = cg_address();
        int32_t base = off + 1;
        code(SWITCH_T);
        if (symbol_index < 0) {
            code(1);
        } else if (symbol_index <= 0xFF) {
            code(2);
            code(symbol_index);
        } else {
            code(3);
            codes(symbol_index);
        }
        uint32_t largest = static_cast<uint32_t>(base - w);
        int a_kind = number_kind(largest);
        uint32_t default_distance = 0;
        if (dflt) {
            default_distance = static_cast<uint32_t>(base - dflt->body_address);
            cg_add_ref(dflt->body_address);
            result = static_cast<int>(default_distance);
        }
        if (long_switch) {
            int64_t k = 0, last = 0;
            bool first = true;
            for (CaseValue *e = entries; e; e = e->next) {
                if (e->is_default)
                    continue;
                if (first)
                    k = e->value;
                first = false;
                last = e->value;
            }
            int64_t j = last - k;
            int64_t u = 1;
            if (h >= 2) {
                if (e_min == 0)
                    fatal_error("Duplicate value in case.");
                // The step is taken only when every value itself is a
                // multiple of it; then the values minus K are too.
                bool multiple = true;
                for (CaseValue *e = entries; e; e = e->next)
                    if (!e->is_default && int64_t(e->value) % e_min != 0)
                        multiple = false;
                if (multiple)
                    u = e_min;
            }
            int64_t span = j / u;
            bool direct = span / h < 3;
            uint32_t n = direct ? static_cast<uint32_t>(span + 1) : static_cast<uint32_t>(h);
            int s_kind = direct ? 0 : number_kind(static_cast<uint32_t>(span));
            code_number(n);
            code_number(default_distance);
            code_number(static_cast<uint32_t>(static_cast<int32_t>(k)));
            code_number(u == 1 ? 0 : static_cast<uint32_t>(u));
            code(s_kind);
            code(a_kind);
            int a_width = size_in_instructions[a_kind];
            CaseValue *next = entries;
            auto next_value = [&next]() {
                while (next && next->is_default)
                    next = next->next;
            };
            next_value();
            if (direct) {
                for (uint32_t i = 0; i < n; i++) {
                    if (next && (int64_t(next->value) - k) / u == int64_t(i)) {
                        code_width(static_cast<uint32_t>(base - next->body_address), a_width);
                        cg_add_ref(next->body_address);
                        next = next->next;
                        next_value();
                    } else {
                        code_width(0, a_width);
                    }
                }
            } else {
                int s_width = size_in_instructions[s_kind];
                for (; next; next = next->next, next_value()) {
                    code_width(static_cast<uint32_t>((int64_t(next->value) - k) / u), s_width);
                    code_width(static_cast<uint32_t>(base - next->body_address), a_width);
                    cg_add_ref(next->body_address);
                }
            }
        } else {
            int s_kind = f <= 0xFF ? 4 : f <= 0xFFFF ? 5 : 6;
            code_number(static_cast<uint32_t>(h));
            code_number(default_distance);
            code_number(0);
            code_number(0);
            code(s_kind);
            code(a_kind);
            int s_width = size_in_instructions[s_kind];
            int a_width = size_in_instructions[a_kind];
            for (CaseValue *e = entries; e; e = e->next) {
                if (e->is_default)
                    continue;
                code_width(static_cast<uint32_t>(e->value), s_width);
                code_width(static_cast<uint32_t>(base - e->body_address), a_width);
                cg_add_ref(e->body_address);
            }
        }
    } else {
        // Compare chain: the switch value stays on the stack while each case
        // value is pushed and tested.
        CompilerSymbol *chr = nullptr;
        for (CaseValue *e = entries; e; e = e->next) {
            if (e->is_default)
                continue;
            if (e->code_length > 0) {
                int32_t at = cg_address();
                cg_reserve(e->code_length);
                for (int32_t i = 0; i < e->code_length; i++)
                    code(e->code_copy[i]);
                uint16_t *counts = cg_refcounts();
                for (int32_t i = 0; i < e->code_length; i++) {
                    uint16_t c;
                    memcpy(&c, e->code_copy + e->code_length + 2 * i, 2);
                    counts[at + i] = static_cast<uint16_t>(counts[at + i] + c);
                }
            }
            if (string_switch && !(e->type & STRING)) {
                if (!chr)
                    chr = lookfunction("chr$");
                code3sb(JSR, chr->number, 1);
            }
            code_branch_to(EQ21, e->body_address);
        }
        code(POP);
        code(RESETBUF);
        if (dflt) {
            code_branch_to(BRA, dflt->body_address);
            result = dflt->body_address;
        }
    }
    // Nothing is combined across the dispatch code.
    push_memory_clear();
    free_entries(entries);
    return result;
}
