// Code generation: code buffer and emission primitives, jump lists and
// backpatching, markers and LINE instructions, jumping code of conditions,
// calls, labels, function frames, the exported-function list and the
// end-of-compile check for undefined functions.
//
// Every branch whose target is unknown when it is emitted goes into a jump
// list; `backpatch` writes target minus operand address into the operand
// and raises the target's reference count. A function's code runs from its
// SUB_TEXT (at the code base) through its RET; its SUB_LINK frame follows.
#include "vic/codegen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "headers/itab.h"
#include "lib/al_1/mal.h"
#include "vic/decl.h"
#include "vic/diag.h"
#include "vic/objread.h"
#include "vic/objwrite.h"
#include "vic/optim.h"
#include "vic/parser.h"
#include "vic/typecheck.h"

int32_t vic_code_base = 0;
VicDllFunction *vic_dllfunc_list = nullptr;
char *vic_object_description = nullptr;

// The function whose body is open (between init_function_object and
// currtab_close); null outside bodies.
static CompilerSymbol *cg_open_function = nullptr;
// The exported-function node added last (for a description that follows).
static VicDllFunction *cg_last_dllfunc = nullptr;

static constexpr uint32_t CG_ALLOC = MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO;

// ------------------------------------------------------------ code buffer


void cg_add_ref(int32_t address)
{
    if (address >= 0 && address < vic.code_buffer_size)
        cg_refcounts()[address]++;
}

int32_t cg_long_text_value(const char *text)
{
    // Nine digits and nothing else: no overflow is possible, the value is
    // the digits' own; any other text (a sign, blanks, more digits) goes
    // the library's way.
    uint32_t v = 0;
    int n = 0;
    for (; n < 10 && text[n] >= '0' && text[n] <= '9'; n++)
        v = v * 10 + uint32_t(text[n] - '0');
    if (n > 0 && n < 10 && text[n] == 0)
        return int32_t(v);
    return int32_t(strtoul(text, nullptr, 10));
}

void cg_reserve(int32_t bytes)
{
    if (!vic.code_buffer)
        allocate_object_buffers();
    int32_t used = cg_address();
    if (used + bytes + 16 <= vic.code_buffer_size)
        return;
    // The object grows beyond the buffer: double both buffers, keeping the
    // code and the reference counts.
    int32_t size = vic.code_buffer_size;
    while (used + bytes + 16 > size)
        size *= 2;
    auto *code_buffer = static_cast<unsigned char *>(mal_allocater(size, CG_ALLOC, 0));
    auto *companion = static_cast<unsigned char *>(mal_allocater(2 * size_t(size), CG_ALLOC, 0));
    memcpy(code_buffer, vic.code_buffer, size_t(used));
    memcpy(companion, vic.companion_buffer, 2 * size_t(vic.code_buffer_size));
    mal_free(vic.code_buffer);
    mal_free(vic.companion_buffer);
    vic.code_buffer = code_buffer;
    vic.companion_buffer = companion;
    vic.code_buffer_size = size;
    vic.code_write = code_buffer + used;
}

// Room for `width` more bytes at the write position, which it returns.
static inline unsigned char *cg_room(int width)
{
    if (!vic.code_buffer || cg_address() + width + 16 > vic.code_buffer_size)
        cg_reserve(width);
    return vic.code_write;
}

// The low `width` bytes of `value`, most significant first, at `w`.
static inline unsigned char *cg_bytes(unsigned char *w, uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; i--)
        *w++ = static_cast<unsigned char>(value >> (8 * i));
    return w;
}

static void cg_put(uint32_t value, int width) { vic.code_write = cg_bytes(cg_room(width), value, width); }

static void cg_write16(int32_t address, uint32_t value)
{
    vic.code_buffer[address] = static_cast<unsigned char>(value >> 8);
    vic.code_buffer[address + 1] = static_cast<unsigned char>(value);
}

static void cg_write32(int32_t address, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        vic.code_buffer[address + i] = static_cast<unsigned char>(value >> (8 * (3 - i)));
}

// ------------------------------------------------------ emission primitives

void code(int b) { cg_put(uint32_t(b), 1); }
void codes(int s) { cg_put(uint32_t(s), 2); }
void codel(int32_t l) { cg_put(uint32_t(l), 4); }
void codeu3b(int32_t v) { cg_put(uint32_t(v), 3); }
// The emitters of whole instructions ask for room once: they are called
// for nearly every operand.
void code2(int op, int s) { vic.code_write = cg_bytes(cg_bytes(cg_room(3), op, 1), s, 2); }
void code_i(int op, int s) { code2(op, s); }
void code2b(int op, int b) { vic.code_write = cg_bytes(cg_bytes(cg_room(2), op, 1), b, 1); }
void code_b(int op, int b) { code2b(op, b); }
void code3b(int op, int b1, int b2)
{
    vic.code_write = cg_bytes(cg_bytes(cg_bytes(cg_room(3), op, 1), b1, 1), b2, 1);
}
void code3s(int op, int s1, int s2)
{
    vic.code_write = cg_bytes(cg_bytes(cg_bytes(cg_room(5), op, 1), s1, 2), s2, 2);
}
void code3sb(int op, int s, int b)
{
    vic.code_write = cg_bytes(cg_bytes(cg_bytes(cg_room(4), op, 1), s, 2), b, 1);
}
void code3bs(int op, int b, int s)
{
    vic.code_write = cg_bytes(cg_bytes(cg_bytes(cg_room(4), op, 1), b, 1), s, 2);
}
void code_l(int op, int32_t l) { vic.code_write = cg_bytes(cg_bytes(cg_room(5), op, 1), uint32_t(l), 4); }
void code_3b(int op, int32_t v) { vic.code_write = cg_bytes(cg_bytes(cg_room(4), op, 1), uint32_t(v), 3); }

void code3s3b(int op, int32_t s, int32_t v)
{
    if (uint32_t(s) > 0xFFFF)
        return;
    vic.code_write = cg_bytes(cg_bytes(cg_bytes(cg_room(6), op, 1), s, 2), uint32_t(v), 3);
}

void push_long_constant(int32_t value)
{
    uint32_t n = uint32_t(value);
    if (n < 256)
        code_b(PUSHBYTE, int(n));
    else if (n <= 0xFFFF)
        code_i(PUSHINT, int(n));
    else
        code_l(PUSHLONG, value);
}

void push_string_constant(CompilerSymbol *s)
{
    if (!(s->flags & USED))
        add_str_list(s);
    uint32_t offset = uint32_t(s->offset);
    if (offset < 256)
        code_b(PUSHS_B, int(offset));
    else if (offset <= 0xFFFF)
        code_i(PUSHS, int(offset));
    else
        code_3b(PUSHS_3B, int32_t(offset));
}

void push_double_constant(CompilerSymbol *s)
{
    if (!(s->flags & USED))
        add_dbl_list(s);
    if (s->number <= 255)
        code_b(PUSHFP_B, s->number);
    else
        code_i(PUSHFP, s->number);
}

CompilerSymbol *push_string_text(const char *text)
{
    CompilerSymbol *s = constant(text, TOK_STRING_CONST);
    push_string_constant(s);
    return s;
}

// ------------------------------------------------- expressions, statements

int experror(uint32_t left_type, const char *operator_text, uint32_t right_type)
{
    return error("Illegal type combination: '%s %s %s'", vic_type_name(left_type), operator_text,
                 vic_type_name(right_type));
}

uint32_t cg_bool_to_long(VicJumpList *true_list, VicJumpList *false_list)
{
    backpatch(true_list, cg_address());
    code_b(PUSHBYTE, 1);
    code2(BRA, 4);                       // over the PUSHBYTE 0
    backpatch(false_list, cg_address());
    code_b(PUSHBYTE, 0);
    cg_add_ref(cg_address());
    return LONG;
}

void vic_generate_code_exit(int kind)
{
    if (kind == 0)
        code2(JSR_0P, 0);                // global function 0: the built-in "exit"
    else
        code3sb(JSR_P, 1, 0);
}

int check_dims_assign(uint32_t type, int target_dims, int value_dims)
{
    int s = (type & STRING) ? 1 : 0;
    if (target_dims != value_dims) {
        error("Dimensions in array assignment differs: %d:%d", target_dims - s, value_dims - s);
        return 1;
    }
    if (target_dims - s <= 0)
        return 0;
    // Whole arrays: the two last pushes are the target and the value.
    const PushMemoryEntry *value = push_memory_get(0), *target = push_memory_get(1);
    if (!value || !target || !value->symbol || !target->symbol)
        return 0;
    CompilerSymbol *t = target->symbol, *v = value->symbol;
    if (t->dims != v->dims) {
        error("Dimensions in array assignment differs: %d:%d", t->dims - s, v->dims - s);
        do_pr_symbol(t);
        do_pr_symbol(v);
        return 1;
    }
    if (!((t->flags | v->flags) & BASED)) {
        for (int i = 0; i < 4; i++)
            if (t->dim[i] != v->dim[i]) {
                error("Arrays have different subscripts in '%s = %s'", t->name, v->name);
                do_pr_symbol(t);
                do_pr_symbol(v);
                return 1;
            }
    }
    return 0;
}

// The code of a value is exactly one push of a constant symbol: its
// numeric value in *value.
static bool cg_single_constant_push(const ParseValue *v, int32_t *value)
{
    int32_t start = v->address, end = cg_address();
    if (const PushMemoryEntry *p = push_memory_at(start, end)) {
        if (p->symbol && (p->symbol->flags & CONSTANT)) {
            *value = int32_t(strtol(p->symbol->name, nullptr, 10));
            return true;
        }
        return false;
    }
    const CompilerSymbol *s = v->symbol;
    if (!s || s->token != TOK_LONG_CONST || !(s->flags & CONSTANT) || !(v->type & CONSTANT))
        return false;
    if (end <= start)
        return false;
    unsigned char op = vic.code_buffer[start];
    if (op != PUSHBYTE && op != PUSHINT && op != PUSHLONG)
        return false;
    if (end - start != itab[op].length)
        return false;
    *value = cg_long_text_value(s->name);
    return true;
}

void cg_condition(ParseValue *v, bool in_condition)
{
    if (in_condition && v->dims) {
        error("Boolean expression expected. Array name not allowed.");
        v->dims = 0;
    }
    if (v->type & BOOL)
        return;
    uint32_t t = v->type & VIC_TYPE_MASK;
    v->true_list = v->false_list = nullptr;
    if (t == LONG || t == BITSET) {
        int32_t value = 0;
        if (cg_single_constant_push(v, &value)) {
            // Decided now: no test instruction.
            cg_set_address(v->address);
            push_memory_clear();
            if (value == 0)
                v->false_list = forward_jump();
        } else {
            v->false_list = makelist(cg_branch(TBEQ));
        }
    } else if (t == DOUBLE || t == 0) {
        if (t == 0)
            save_fun_arg(v->symbol, LONG, nullptr, 0, nullptr, 0);
        v->false_list = makelist(cg_branch(TBEQ));
    } else {
        // Reported; the value keeps its type (so that the operator's type
        // check names it) and the condition has empty lists.
        if (t & ENUM)
            error("Enumerate can't be used as boolean.");
        else if (t == STRING && !in_condition)
            error("String can't be used as boolean.");
        else
            error("Boolean expression expected.");
        return;
    }
    v->type = BOOL;
    v->dims = 0;
}

// The last node of a list, or null.
static VicJumpList *cg_last_node(VicJumpList *list)
{
    while (list && list->next)
        list = list->next;
    return list;
}

// The left operand of "or" ends with its false branch just before the
// right operand (the branch unmerge inverts). A left operand decided at
// compile time has none: when it can fall through (always true) an
// unconditional jump into its true list is put in between.
void cg_boolean_left_or(ParseValue *left)
{
    VicJumpList *last = cg_last_node(left->false_list);
    int32_t here = cg_address();
    if (last && last->address == here - 2) {
        unsigned char op = vic.code_buffer[here - 3];
        if (itab[op].paired_opcode || op == BRA)
            return;
    }
    left->true_list = merge(left->true_list, makelist(cg_branch(BRA)));
}

void cg_or(ParseValue *result, ParseValue *left, ParseValue *right, int32_t right_start)
{
    VicJumpList *last = cg_last_node(left->false_list);
    VicJumpList *inverted = nullptr;
    if (last && last->address == right_start - 2 && itab[vic.code_buffer[right_start - 3]].paired_opcode)
        inverted = unmerge(&left->false_list, right_start - 2);
    backpatch(left->false_list, right_start);
    result->true_list = merge(merge(left->true_list, inverted), right->true_list);
    result->false_list = right->false_list;
    result->type = BOOL;
}

void cg_and(ParseValue *result, ParseValue *left, ParseValue *right, int32_t right_start)
{
    backpatch(left->true_list, right_start);
    result->true_list = right->true_list;
    result->false_list = merge(left->false_list, right->false_list);
    result->type = BOOL;
}

void cg_not(ParseValue *v)
{
    VicJumpList *t = v->false_list;
    v->false_list = v->true_list;
    v->true_list = t;
    int32_t here = cg_address();
    VicJumpList *last = cg_last_node(v->true_list);
    if (last && last->address == here - 2) {
        unsigned char op = vic.code_buffer[here - 3];
        if (itab[op].paired_opcode) {
            VicJumpList *b = unmerge(&v->true_list, here - 2);
            v->false_list = merge(v->false_list, b);
            return;
        }
        if (op == BRA)
            return;                      // never falls through: stays true
    }
    // The operand falls through when true: now that means false.
    v->false_list = merge(v->false_list, makelist(cg_branch(BRA)));
}

// ------------------------------------------------------------- jump lists

// Jump-list nodes are made and freed by the thousand, a few alive at a
// time: a freed node waits here for the next list instead of going back to
// the allocator.
static VicJumpList *cg_spare_nodes = nullptr;

static void cg_release_node(VicJumpList *node)
{
    node->next = cg_spare_nodes;
    cg_spare_nodes = node;
}

VicJumpList *makelist(int32_t address)
{
    VicJumpList *l = cg_spare_nodes;
    if (l)
        cg_spare_nodes = l->next;
    else
        l = static_cast<VicJumpList *>(mal_allocater(sizeof(VicJumpList), CG_ALLOC, 0));
    l->address = address;
    l->next = nullptr;
    return l;
}

VicJumpList *cg_append_list(VicJumpList *list1, VicJumpList *list2)
{
    cg_last_node(list1)->next = list2;
    return list1;
}

void backpatch(VicJumpList *list, int32_t target)
{
    while (list) {
        VicJumpList *n = list->next;
        cg_add_ref(target);
        cg_write16(list->address, uint32_t(uint16_t(int16_t(target - list->address))));
        cg_release_node(list);
        list = n;
    }
}

void cg_free_list(VicJumpList *list)
{
    while (list) {
        VicJumpList *n = list->next;
        cg_release_node(list);
        list = n;
    }
}

VicJumpList *unmerge(VicJumpList **list, int32_t address)
{
    VicJumpList **pp = list;
    while (*pp && (*pp)->next)
        pp = &(*pp)->next;
    if (!*pp || (*pp)->address != address)
        fatal_error("Can't recover from earlier errors, good bye.");
    VicJumpList *node = *pp;
    *pp = nullptr;
    bra_invert(address - 1);
    return node;
}

int32_t cg_branch(int op)
{
    code(op);
    int32_t at = cg_address();
    codes(0);
    return at;
}

void cg_branch_to(int op, int32_t target)
{
    code(op);
    int32_t at = cg_address();
    codes(uint16_t(int16_t(target - at)));
    cg_add_ref(target);
}

// ------------------------------------------------------------------ markers

int32_t cg_file_string_offset()
{
    CompilerSymbol *f = vic.file_symbol;
    if (!f)
        return 0;
    if (!(f->flags & USED))
        add_str_list(f);
    return f->offset;
}

static bool cg_lines_wanted()
{
    return (vic.options & VIC_OPT_DEBUG) && vic.debug_switch;
}

// The LINE operand is 16 bits wide in the object and the VM reads it so: a
// line past 65535 is written as its low 16 bits, and a line whose low 16
// bits are 0 writes no LINE at all (0 is no line), which keeps the code of
// long sources exactly what it has always been.
static void cg_line_operand(uint32_t line)
{
    const uint16_t operand = static_cast<uint16_t>(line & 0xFFFFu);
    if (operand != 0)
        code3s3b(LINE, operand, cg_file_string_offset());
}

static void cg_line(uint32_t line)
{
    if (!cg_lines_wanted() || line == 0)
        return;
    cg_line_operand(line);
}

int32_t statement_mark()
{
    if (vic.parser_state & VIC_PS_UNREACHABLE) {
        warning(5, "Statement not reached");
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
    }
    cg_line(vic.line);
    return cg_address();
}

int32_t body_line_mark()
{
    if (cg_lines_wanted() && vic.line > 1)
        cg_line_operand(vic.line - 1);
    return cg_address();
}

int32_t end_line_mark()
{
    cg_line(vic.line);
    return cg_address();
}

VicJumpList *forward_jump() { return makelist(cg_branch(BRA)); }

void cg_line_directive(const char *name, int line, bool debug_on)
{
    CompilerSymbol *s = constant(name, TOK_STRING_CONST);
    if ((vic.options & VIC_OPT_DEBUG) && !(s->flags & USED))
        add_str_list(s);
    vic.file_symbol = s;
    vic.file_string_offset = s->offset;
    snprintf(vic.file_name, sizeof vic.file_name, "%s", name);
    vic.line = static_cast<uint32_t>(line) - 1;
    vic.debug_switch = debug_on ? 1 : 0;
}

// -------------------------------------------------------------------- labels

// Messages about a symbol at the place it was made.
struct CgSourcePlace {
    char file[sizeof vic.file_name];
    uint32_t line;
    explicit CgSourcePlace(const CompilerSymbol *s)
    {
        memcpy(file, vic.file_name, sizeof file);
        line = vic.line;
        if (s->file && *s->file)
            snprintf(vic.file_name, sizeof vic.file_name, "%s", s->file);
        vic.line = s->line;
    }
    ~CgSourcePlace()
    {
        memcpy(vic.file_name, file, sizeof file);
        vic.line = line;
    }
};

void cg_define_label(CompilerSymbol *label)
{
    // The parser gave the label the line of its definition.
    uint32_t line = label->line;
    if (label->flags & DECLARED) {
        uint32_t saved = vic.line;
        vic.line = line;
        error("Label '%s' already defined.", label->name);
        vic.line = saved;
    }
    if (auto *forward = static_cast<VicJumpList *>(label->body)) {
        backpatch(forward, cg_address());
        label->body = nullptr;
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
    }
    label->dim[2] = (vic.parser_state & VIC_PS_UNREACHABLE) ? 1 : 0;
    label->offset = cg_address();
    label->file = vic.file_symbol ? vic.file_symbol->name : label->file;
    label->line = line;
    if (!(label->flags & (USED | DECLARED)))
        add_label_list(label);
    label->flags |= DECLARED;
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
    cg_line(line);
}

void golabel(CompilerSymbol *label)
{
    if (select_level(-3))
        error("GOTO not allowed in SELECT statement.");
    code(RESETBUF);
    if (label->flags & DECLARED) {
        cg_branch_to(BRA, label->offset);
    } else {
        auto *forward = static_cast<VicJumpList *>(label->body);
        label->body = merge(forward, makelist(cg_branch(BRA)));
        if (!(label->flags & USED))
            add_label_list(label);
    }
    label->dim[2] = 0;
    label->flags |= USED;
}

void check_labels()
{
    for (CompilerSymbol *l = vic.list_head[VIC_LIST_LABEL]; l; l = l->next) {
        CgSourcePlace at(l);
        if ((l->flags & USED) && !(l->flags & DECLARED)) {
            error("Jump to unknown label '%s'", l->name);
            cg_free_list(static_cast<VicJumpList *>(l->body));
            l->body = nullptr;
        } else if ((l->flags & DECLARED) && l->dim[2]) {
            warning(5, "Label '%s' not reached", l->name);
        }
    }
    vic.list_head[VIC_LIST_LABEL] = vic.list_tail[VIC_LIST_LABEL] = nullptr;
}

// ----------------------------------------------------------------- calls

void cg_call(CompilerSymbol *f, int count, int usage, bool with_arguments)
{
    bool statement = usage == VIC_USE_STATEMENT;
    int number = f->number;
    if (f->flags & GLOBAL) {
        if (!with_arguments || count == 0)
            code2(statement ? JSR_0P : JSR_0, number);
        else
            code3sb(statement ? JSR_P : JSR, number, count);
    } else {
        if (!with_arguments || count == 0)
            code2(statement ? S_JSR_0P : S_JSR_0, number);
        else
            code3bs(statement ? S_JSR_P : S_JSR, count, number);
    }
}

void cg_note_value_return(CompilerSymbol *function)
{
    if (function)
        function->dim[3] = cg_address();
}

// ----------------------------------------------------------------- functions

// The object-initialisation function of the library include (function 1).
static CompilerSymbol *cg_initialize_function()
{
    return vic.library_switch ? looktoken(nullptr, "__initialize_object", TOK_FUNCTION) : nullptr;
}

void init_function_object(CompilerSymbol *f)
{
    vic.current_scope = f;
    if (f->offset)
        error("Function '%s' already declared.", f->name);
    vic_code_base = cg_address();
    f->offset = vic_code_base;
    f->dim[3] = 0;
    cg_open_function = f;
    // The size is filled in when the function closes; the function number
    // is the present one (the finishing passes renumber it).
    code(SUB_TEXT);
    codel(0);
    codes((f->flags & USED) ? f->number : 0);
    for (CompilerSymbol *p = f->next_param; p; p = p->next_param) {
        if (p->flags & USED)
            error("Argument '%s' for function '%s' already used.", p->name, f->name);
        else
            add_symbol_list(p);
    }
}

void currtab_init()
{
    CompilerSymbol *f = vic.current_scope;
    if (!f)
        return;
    // Every function with code gets its number (the object's function
    // table names each one).
    if (!(f->flags & USED))
        add_fun_list(f);
    init_function_object(f);
    add_funlist_list(f);
    if (f->flags & EXTERN) {
        add_funcall(f, vic.main_function);
        add_dllfunc_list(f);
    }
    push_memory_clear();
}

void check_return(CompilerSymbol *f, int unreachable)
{
    if (!f || !(f->flags & VIC_TYPE_MASK) || f == vic.main_function)
        return;
    int32_t here = cg_address();
    bool none = f->dim[3] == 0;
    if (!none && (unreachable || (cg_refcounts()[here] == 0 && f->dim[3] == here - 1)))
        return;
    CgSourcePlace at(f);                 // reported at the function's header
    if (none)
        error("Missing RETURN(..) in function '%s'", f->name);
    else
        error("Missing RETURN(..) at end of function '%s'", f->name);
}

// The symbols of a simple list (prepended links) in the order of entry.
static int cg_list_symbols(void *list, CompilerSymbol **out, int max)
{
    int n = 0;
    for (auto *l = static_cast<VicListLink *>(list); l; l = l->next)
        n++;
    int count = n < max ? n : max;
    int i = n;
    for (auto *l = static_cast<VicListLink *>(list); l; l = l->next) {
        i--;
        if (i < count)
            out[i] = static_cast<CompilerSymbol *>(l->value);
    }
    return count;
}

static void cg_emit_frame(CompilerSymbol *f)
{
    int32_t start = cg_address();
    code(SUB_LINK);
    codel(0);
    code(0);
    codes(0);
    codes(0);
    int arguments = 0, locals = 0, externals = 0;
    CompilerSymbol *p = f->next_param;
    for (; p && arguments < f->dim[0]; p = p->next_param, arguments++)
        codes((p->number & 0x7FFF) | ((p->flags & REF_ARG) ? 0x8000 : 0));
    // Optional parameters are not bound by the entry; they still need
    // their cells, so they stand among the locals.
    for (; p; p = p->next_param, locals++)
        codes(p->number);
    static CompilerSymbol *symbols[VIC_MAX_SYMBOLS];
    int n = cg_list_symbols(f->locals, symbols, VIC_MAX_SYMBOLS);
    for (int i = 0; i < n; i++, locals++)
        codes(symbols[i]->number);
    n = cg_list_symbols(f->externals, symbols, VIC_MAX_SYMBOLS);
    for (int i = 0; i < n; i++, externals++)
        codes(symbols[i]->number);
    int32_t length = cg_address() - start;
    cg_write32(start + 1, uint32_t(length));
    vic.code_buffer[start + 5] = static_cast<unsigned char>(arguments);
    cg_write16(start + 6, uint32_t(locals));
    cg_write16(start + 8, uint32_t(externals));
    f->dim[2] += length;
}

void currtab_close()
{
    CompilerSymbol *f = cg_open_function;
    if (!f)
        return;
    check_return(f, (vic.parser_state & VIC_PS_UNREACHABLE) != 0);
    code(RET);
    int32_t base = f->offset;
    int32_t length = cg_address() - base;
    cg_write32(base + 1, uint32_t(length));
    check_labels();
    int32_t optimised = optim_function_object(length, base);
    cg_set_address(base + optimised);
    f->dim[2] = optimised;
    cg_write32(base + 1, uint32_t(optimised));
    cg_emit_frame(f);
    vic_code_base = cg_address();
    cg_open_function = nullptr;
    push_memory_clear();
}

void add_funcall(CompilerSymbol *callee, CompilerSymbol *caller)
{
    if (!callee || (callee->flags & GLOBAL))
        return;
    add_fun_call(caller, callee);
    if ((callee->flags & REF_TO_DLL) && vic_where_used_fn)
        vic_where_used_fn(callee->file ? callee->file : "", 10);
}

void save_funref(CompilerSymbol *function, int argument_count, int call_kind)
{
    vic_save_call_check(function, argument_count, call_kind);
}

void check_extern_in_globtab(CompilerSymbol *s)
{
    CompilerSymbol *g = nullptr;
    for (CompilerSymbol *c = vic_owner_first(vic_hash_first(s->name), nullptr); c; c = vic_owner_next(c))
        if (!c->owner && c != s && (c->flags & (IDENT | DD_NAME | DECLARED | EXTERN))
            && !(c->flags & (KEYWORD | MACRO | FUNCTION)) && c->token == TOK_NAME) {
            g = c;
            break;
        }
    if (g) {
        bool same = (g->flags & VIC_TYPE_MASK) == (s->flags & VIC_TYPE_MASK) && g->dims == s->dims
                    && g->body == s->body && memcmp(g->dim, s->dim, sizeof g->dim) == 0;
        if (!same) {
            error("External '%s' differs from global declaration at %s(%d).", s->name,
                  g->file ? g->file : "", g->line);
            do_pr_symbol(s);
            do_pr_symbol(g);
            return;
        }
    } else {
        warning(12, "External variable '%s' added in external symbol table.", s->name);
        g = addsymbol(nullptr, s->name, s->flags & ~USED, s->token);
        g->dims = s->dims;
        memcpy(g->dim, s->dim, sizeof g->dim);
        g->body = s->body;
    }
    if (!(g->flags & USED))
        add_symbol_list(g);
    add_fun_extern(vic.current_scope, g);
    s->number = g->number;
    s->flags |= USED;
}

void add_dllfunc_list(CompilerSymbol *function)
{
    auto *node = static_cast<VicDllFunction *>(mal_allocater(sizeof(VicDllFunction), CG_ALLOC, 0));
    node->function = function;
    VicDllFunction **pp = &vic_dllfunc_list;
    while (*pp && strcmp((*pp)->function->name, function->name) <= 0)
        pp = &(*pp)->next;
    node->next = *pp;
    *pp = node;
    cg_last_dllfunc = node;
}

int link_dll_function(CompilerSymbol *function)
{
    if (function->flags & REF_TO_DLL)
        return 1;
    // A function this object defines is never taken from a library.
    if ((function->flags & DECLARED) && function->offset)
        return 0;
    while (!(function->flags & REF_TO_DLL))
        if (!load_next_dll())
            return 0;
    return 1;
}

void check_undefined_functions()
{
    CompilerSymbol *main_function = vic.main_function;
    if ((vic.parser_state & VIC_PS_LIBRARY) && (vic.options & VIC_OPT_OBJECT) && main_function
        && !main_function->offset) {
        // A library object started as a program says so and ends.
        init_object();
        vic.current_scope = main_function;
        currtab_init();
        CompilerSymbol *message = looktoken(nullptr, "message", TOK_FUNCTION);
        if (message && (message->flags & GLOBAL)) {
            if (!(message->flags & USED))
                add_glob_fun_list(message);
            add_funcall(message, main_function);
            char text[512];
            const char *base = strrchr(vic.source_name, '/');
            snprintf(text, sizeof text, "Can't execute DLL '%s' as main program.",
                     base ? base + 1 : vic.source_name);
            push_string_text(text);
            cg_call(message, 1, VIC_USE_STATEMENT, true);
        }
        currtab_close();
        vic.current_scope = nullptr;
    }
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next) {
        if (f->offset)
            continue;
        if (!(vic.options & VIC_OPT_OBJECT) && f == main_function)
            continue;
        // Without the library include the initialisation function was
        // never declared, and the start-up code does not call it.
        if (f == cg_initialize_function() && !(f->flags & DECLARED))
            continue;
        if (link_dll_function(f))
            continue;
        CgSourcePlace at(f);
        error("Unresolved reference to function '%s'.", f->name);
    }
    // Every library object is read, so that a function found in two of
    // them is reported (warning level 19).
    if (!(vic.warning_mask & (1u << 18)))
        while (load_next_dll()) {
        }
}

void save_description(const char *text, int function_usage)
{
    CompilerSymbol *f = vic.current_scope;
    if (!f) {
        if (vic_object_description) {
            error("Global description already present.");
            return;
        }
        vic_object_description = mal_strsave(text ? text : "", MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
        return;
    }
    if (!(f->flags & EXTERN)) {
        if (!function_usage)
            error("Description only possible for 'function extern'.");
        return;
    }
    VicDllFunction *node = cg_last_dllfunc;
    if (!node)
        return;
    if (node->description) {
        error("Description for function '%s' already present.", node->function->name);
        return;
    }
    node->description = mal_strsave(text ? text : "", MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
}

int validate_fito(const char *name)
{
    // Stored with every character raised by one.
    static char reserved13[] = "yuppm`dpnqjmf";          // 13 characters
    static char reserved19[] = "tzt`uppm`jojujbmj{f";    // 19 characters
    static bool clear = false;
    if (!clear) {
        for (char *p = reserved13; *p; p++)
            (*p)--;
        for (char *p = reserved19; *p; p++)
            (*p)--;
        clear = true;
    }
    if (!name || (name[0] != 'x' && name[0] != 's'))
        return 0;
    size_t n = strlen(name);
    if (n == 13)
        return strcmp(name, reserved13) == 0;
    if (n == 19)
        return strcmp(name, reserved19) == 0;
    return 0;
}

// ------------------------------------------------------------ start-up

void cg_emit_startup_code(int call_initialize)
{
    CompilerSymbol *initialize = cg_initialize_function();
    if (call_initialize && initialize && (initialize->flags & DECLARED))
        code2(S_JSR_0P, 1);              // "__initialize_object"
    code2(S_JSR_0P, 0);                  // "main"
    vic_generate_code_exit(0);
    vic_code_base = cg_address();
}

// --------------------------------------------------- object-writer sources

static int cg_exported_count()
{
    int n = 0;
    for (VicDllFunction *d = vic_dllfunc_list; d; d = d->next)
        n++;
    return n;
}

static CompilerSymbol *cg_exported(int index)
{
    for (VicDllFunction *d = vic_dllfunc_list; d; d = d->next, index--)
        if (index == 0)
            return d->function;
    return nullptr;
}

static const char *cg_dll_description() { return vic_object_description; }

static const char *cg_function_description(const CompilerSymbol *function)
{
    for (VicDllFunction *d = vic_dllfunc_list; d; d = d->next)
        if (d->function == function)
            return d->description;
    return nullptr;
}

static uint16_t cg_where_used_number(const CompilerSymbol *argument)
{
    return (argument->flags & WHERE_USED) ? argument->number2 : 0;
}

static uint16_t cg_dll_number(const CompilerSymbol *function)
{
    return static_cast<uint16_t>(optim_dll_number(optim_function_dll(function)));
}

// The used library objects in the order of their numbers.
static const VicListLink *cg_used_dll(int index)
{
    for (int number = 1;; number++) {
        const VicListLink *found = nullptr;
        for (const VicListLink *l = vic.dll_list; l; l = l->next)
            if (optim_dll_number(l) == number)
                found = l;
        if (!found)
            return nullptr;
        if (number - 1 == index)
            return found;
    }
}

static int cg_dll_count()
{
    int n = 0;
    while (cg_used_dll(n))
        n++;
    return n;
}

static const char *cg_dll_name(int index)
{
    const VicListLink *l = cg_used_dll(index);
    return l ? static_cast<const char *>(l->value) : nullptr;
}

static const VicObjectSources cg_object_sources = {
    .exported_count = cg_exported_count,
    .exported = cg_exported,
    .where_used_number = cg_where_used_number,
    .dll_number = cg_dll_number,
    .dll_count = cg_dll_count,
    .dll_name = cg_dll_name,
    .dll_description = cg_dll_description,
    .function_description = cg_function_description,
};

void cg_reset()
{
    vic_code_base = 0;
    vic_dllfunc_list = nullptr;
    vic_object_description = nullptr;
    cg_open_function = nullptr;
    cg_last_dllfunc = nullptr;
    vic_objread_reset();
    vic_release_pending_checks();
}

void cg_init()
{
    vic_emit_startup_code = cg_emit_startup_code;
    vic_set_object_sources(&cg_object_sources);
}
