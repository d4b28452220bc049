// The assembler listing: prints the code buffer one instruction at a time,
// naming symbols, functions, global functions, constants and strings from
// the compiler's numbered lists.
//
// It owns the listing stream between open_assembler and close_assembler.
// Invariant: print_instruction returns the instruction's full length, so a
// walk over the code buffer lands on every instruction's first byte.
#include "vic/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "headers/itab.h"
#include "lib/al_1/stream.h"
#include "vic/diag.h"
#include "vic/objwrite.h"
#include "vic/state.h"


// The system error of the last call, as "<name>: <text>" on standard error.
static void lst_syserror(const char *name)
{
    // Printing may change errno, so the value is taken first and put back for the caller.
    int saved = errno;
    fprintf(stderr, "%s: %s\n", name, strerror(saved));
    errno = saved;
}

// Set only after a successful open and null again after the close, so it doubles as the "listing
// is open" mark.
static Stream *lst_stream;

Stream *vic_listing_stream() { return lst_stream; }

int vic_listing_read_object = 0;

// Operands are stored with the high byte first. Building them byte by byte works on any host and
// at odd addresses: 01 02 gives 258.
static uint32_t lst_u16(const unsigned char *p) { return (uint32_t(p[0]) << 8) | p[1]; }
static uint32_t lst_u24(const unsigned char *p) { return (uint32_t(p[0]) << 16) | lst_u16(p + 1); }
static uint32_t lst_u32(const unsigned char *p) { return (uint32_t(p[0]) << 24) | lst_u24(p + 1); }

// Value of `width` bytes (0 to 4), most significant first.
static uint32_t lst_value(const unsigned char *p, int width)
{
    // A width of 0 reads nothing and gives 0. With width 2, the bytes 01 2C give 1, then 256 + 44
    // = 300.
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v = (v << 8) | p[i];
    return v;
}

// The record of a list that `matches`. After the finishing passes the
// dropped records carry number 0 and offset 0 as well, so a used record is
// preferred; none at all is fatal with `missing` and the key.
template <typename Match>
static CompilerSymbol *lst_find(VicListKind kind, Match matches, const char *missing, uint32_t key)
{
    // Remembers the first match without USED, the fallback if the walk finds no used one.
    CompilerSymbol *any = nullptr;
    for (CompilerSymbol *s = vic.list_head[kind]; s; s = s->next) {
        if (!matches(s))
            continue;
        if (s->flags & USED)
            return s;
        if (!any)
            any = s;
    }
    if (!any) {
        if (vic_listing_read_object) {
            // A damaged object names what its tables do not hold: the key is
            // shown in brackets instead.
            static CompilerSymbol unknown;
            // The record and its text are static, so the next unknown key overwrites them. Callers
            // print a name before they look up another.
            static char text[24];
            snprintf(text, sizeof text, "[%d]", int(key));
            // Clearing the record leaves no owner or flags, so lst_symbol prints the bare
            // bracketed number.
            unknown = CompilerSymbol{};
            unknown.token = TOK_NAME;
            unknown.name = text;
            return &unknown;
        }
        // `missing` is a format with one %d for the key.
        fatal_error(missing, int(key));
    }
    return any;
}

static CompilerSymbol *lst_numbered(VicListKind kind, uint32_t number)
{
    return lst_find(kind, [number](const CompilerSymbol *s) { return s->number == number; },
                    "Symbol number '%d' not found.", number);
}

static CompilerSymbol *lst_string(uint32_t offset)
{
    // The key is cast to int32_t because the record's offset field is signed.
    return lst_find(VIC_LIST_STRING, [offset](const CompilerSymbol *s) { return s->offset == int32_t(offset); },
                    "String with offset '%d' not found.", offset);
}

// The function whose SUB_TEXT stands at `offset`, or null.
static CompilerSymbol *lst_function_at(uint32_t offset)
{
    // Records without USED are skipped: a dropped function has offset 0 and would otherwise pass
    // for the one that really starts there. A miss is not fatal here, as callers print the offset
    // in brackets.
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next)
        if ((f->flags & USED) && f->offset == int32_t(offset))
            return f;
    return nullptr;
}

// A symbol as an operand; `newline` ends the line after it.
static void lst_symbol(Stream *out, const CompilerSymbol *s, bool newline)
{
    // String constants are quoted, and a symbol owned by a scope other than the global one is
    // shown as "owner.name".
    const char *end = newline ? "\n" : "";
    if (s->token == TOK_STRING_CONST)
        stream_printf(out, "   \"%s\"%s", s->name, end);
    else if (s->owner && s->owner != vic.global_scope)
        stream_printf(out, "   %s.%s%s", s->owner->name, s->name, end);
    else
        stream_printf(out, "   %s%s", s->name, end);
}

static void lst_function_target(Stream *out, uint32_t target, const int *count)
{
    // `target` is already an absolute offset in the code buffer. It is matched against the
    // functions' SUB_TEXT offsets; a null `count` means the instruction has no argument count.
    CompilerSymbol *f = lst_function_at(target);
    if (f)
        stream_printf(out, "   %s", f->name);
    else
        stream_printf(out, "   [%d]", int(target));
    if (count)
        stream_printf(out, "   %d", *count);
    stream_printf(out, "\n");
}

// SUB_LINK: the function's frame. Returns the instruction's length.
static int lst_frame(Stream *out, const unsigned char *code)
{
    // Fixed part: opcode, 4 bytes of length, 1 byte for arguments, 2 for locals and 2 for
    // externals, 10 bytes in all. One 2-byte word per name follows, in that same order.
    uint32_t length = lst_u32(code + 1);
    int arguments = code[5];
    int locals = int(lst_u16(code + 6));
    int externals = int(lst_u16(code + 8));
    stream_printf(out, "   %d arguments, %d locals, %d externs/global/statics:\n", arguments, locals,
                  externals);
    const unsigned char *p = code + 10;
    for (int i = 0; i < arguments; i++, p += 2) {
        // The top bit marks a reference and the low 15 bits are the symbol number: 0x8005 is
        // symbol 5 by reference. The words of locals and externals are used whole.
        uint32_t word = lst_u16(p);
        const CompilerSymbol *s = lst_numbered(VIC_LIST_SYMBOL, word & 0x7FFF);
        // The symbol's CONST_ARG flag wins over the reference bit.
        const char *tag = (s->flags & CONST_ARG) ? "(const)" : (word & 0x8000) ? "(ref)" : "(val)";
        stream_printf(out, "\t\t   %-10s%s\n", tag, s->name);
    }
    for (int i = 0; i < locals; i++, p += 2)
        stream_printf(out, "\t\t   (loc)     %s\n", lst_numbered(VIC_LIST_SYMBOL, lst_u16(p))->name);
    for (int i = 0; i < externals; i++, p += 2) {
        const CompilerSymbol *s = lst_numbered(VIC_LIST_SYMBOL, lst_u16(p));
        // STATIC is tested first, so a symbol with both flags is listed as static.
        const char *tag = (s->flags & STATIC) ? "(static) " : (s->flags & EXTERN) ? "(extern) " : "(global) ";
        stream_printf(out, "\t\t   %s %s\n", tag, s->name);
    }
    // The step to the next instruction comes from the stored length, not from the number of names
    // printed.
    return int(length);
}

// SWITCH_T: the switch table. Returns the instruction's length.
static int lst_switch(Stream *out, const unsigned char *code, uint32_t offset)
{
    // The operand comes first as a kind byte and its value, then four coded numbers, two kind
    // bytes and the entries. `p` moves through them in that order, and its final place gives the
    // length.
    const unsigned char *p = code + 1;
    int operand_kind = p[0];
    // The operand's value is skipped, not printed. A kind of 17 or more is treated as 0 to stay
    // inside the size table.
    p += 1 + size_in_instructions[operand_kind < 17 ? operand_kind : 0];
    // One value-kind code and its value bytes.
    auto coded = [&p]() {
        // Each call moves `p` past one kind byte and its value, so the four calls below must keep
        // their order.
        int kind = p[0] < 17 ? p[0] : 0;
        uint32_t v = lst_value(p + 1, size_in_instructions[kind]);
        p += 1 + size_in_instructions[kind];
        return v;
    };
    uint32_t entries = coded();
    uint32_t dflt = coded();
    uint32_t subtract = coded();
    uint32_t divide = coded();
    // These two kinds stand once for the whole table and set the width of every key and target.
    int key_kind = p[0] < 17 ? p[0] : 0;
    int target_kind = p[1] < 17 ? p[1] : 0;
    p += 2;
    const uint32_t base = offset + 1;   // targets count back from the byte after the opcode
    // With the opcode at offset 100 the base is 101, so a distance of 21 means offset 80. A
    // distance of 0 is printed as 0, not as the base.
    auto absolute = [base](uint32_t distance) { return distance ? int(base - distance) : 0; };
    stream_printf(out, "\n\tType arg:  %d\n", operand_kind);
    stream_printf(out, "\tDept:      %d\n", int(entries));
    stream_printf(out, "\tDefault:   %d\n", absolute(dflt));
    stream_printf(out, "\tSubtract:  %d\n", int(subtract));
    stream_printf(out, "\tDivide:\t   %d\n", int(divide));
    // Key kind 0 is a jump table, where the position selects the target; with other kinds the keys
    // are searched.
    stream_printf(out, key_kind ? "\tSearch  -> addr\n" : "\tJump    -> addr\n");
    stream_printf(out, "\t---------------\n");
    const int key_width = size_in_instructions[key_kind];
    const int target_width = size_in_instructions[target_kind];
    // Keys of kinds 4 to 6 are string offsets and are listed as text.
    const bool string_keys = key_kind >= 4 && key_kind <= 6;
    for (uint32_t i = 0; i < entries; i++) {
        uint32_t key = lst_value(p, key_width);
        uint32_t target = lst_value(p + key_width, target_width);
        p += key_width + target_width;
        if (string_keys)
            stream_printf(out, "\t        -> %-5d \"%s\"\n", absolute(target), lst_string(key)->name);
        else
            stream_printf(out, "\t%-5d   -> %-5d\n", int(key_kind ? key : i), absolute(target));
    }
    return int(p - code);
}

int print_instruction(const unsigned char *code, Stream *out)
{
    // Branch and call targets are worked out from this offset, so `code` must point into
    // vic.code_buffer.
    const uint32_t offset = static_cast<uint32_t>(code - vic.code_buffer);
    const unsigned opcode = code[0];
    // Checked before the table is indexed, since the byte may come from a damaged object.
    if (opcode >= unsigned(ITAB_SIZE))
        fatal_error("ERROR IN OBJECT CODE");
    const InstructionInfo &info = itab[opcode];
    if (opcode == SUB_TEXT) {
        CompilerSymbol *f = lst_function_at(offset);
        if (f)
            stream_printf(out, "\nfunction %s:\n", f->name);
        else
            stream_printf(out, "\nfunction [%d]:\n", int(offset));
    }
    stream_printf(out, "%5d\t%-8s", int(offset), info.mnemonic);
    // The table's length holds for fixed-size instructions; SUB_LINK and the switch replace it
    // below with their own.
    int length = info.length;
    const unsigned char *op = code + 1;
    switch (info.operand_kind) {
    case OPK_NONE:
        stream_printf(out, "\n");
        break;
    case OPK_SYM16:
        // These two opcodes carry a function number, which must be looked up in the function list,
        // not among the symbols.
        if (opcode == S_JSR_0 || opcode == S_JSR_0P)
            lst_symbol(out, lst_numbered(VIC_LIST_FUNCTION, lst_u16(op)), true);
        else
            lst_symbol(out, lst_numbered(VIC_LIST_SYMBOL, lst_u16(op)), true);
        break;
    case OPK_SYM8:
        lst_symbol(out, lst_numbered(VIC_LIST_SYMBOL, op[0]), true);
        break;
    case OPK_BRANCH16:
        // A signed distance from the byte after the opcode. At offset 100, the bytes FF F6 mean
        // -10 and give 101 - 10 = 91.
        stream_printf(out, "   %d\n", int(offset + 1) + int16_t(lst_u16(op)));
        break;
    case OPK_FWD8:
        // The short forms hold an unsigned byte, and the operand kind gives the direction, so they
        // reach up to 255 bytes.
        stream_printf(out, "   %d\n", int(offset + 1) + op[0]);
        break;
    case OPK_BWD8:
        stream_printf(out, "   %d\n", int(offset + 1) - op[0]);
        break;
    case OPK_FWD_FUNC:
        lst_function_target(out, offset + 1 + lst_u16(op), nullptr);
        break;
    case OPK_BWD_FUNC:
        lst_function_target(out, offset + 1 - lst_u16(op), nullptr);
        break;
    case OPK_ARGS_FWD_FUNC: {
        int count = op[0];
        // The count byte stands before the distance, so the distance starts from offset + 2, the
        // first byte of its own field. At offset 100 that is 102.
        lst_function_target(out, offset + 2 + lst_u16(op + 1), &count);
        break;
    }
    case OPK_ARGS_BWD_FUNC: {
        int count = op[0];
        lst_function_target(out, offset + 2 - lst_u16(op + 1), &count);
        break;
    }
    case OPK_BYTE:
    case OPK_CONST8:
        stream_printf(out, "   %d\n", op[0]);
        break;
    case OPK_GLOB8:
        stream_printf(out, "   %s\n", lst_numbered(VIC_LIST_GLOB_FUN, op[0])->name);
        break;
    case OPK_GLOB16:
        stream_printf(out, "   %s\n", lst_numbered(VIC_LIST_GLOB_FUN, lst_u16(op))->name);
        break;
    case OPK_GLOB8_ARGS:
        stream_printf(out, "   %s   %d\n", lst_numbered(VIC_LIST_GLOB_FUN, op[0])->name, op[1]);
        break;
    case OPK_GLOB16_ARGS:
        // The count follows the two-byte number, hence op[2].
        stream_printf(out, "   %s   %d\n", lst_numbered(VIC_LIST_GLOB_FUN, lst_u16(op))->name, op[2]);
        break;
    case OPK_SYM16_SYM16:
        // Printed in two steps, because two unknown symbols would share one static record in
        // lst_find.
        lst_symbol(out, lst_numbered(VIC_LIST_SYMBOL, lst_u16(op)), false);
        lst_symbol(out, lst_numbered(VIC_LIST_SYMBOL, lst_u16(op + 2)), true);
        break;
    case OPK_SYM8_SYM8:
        lst_symbol(out, lst_numbered(VIC_LIST_SYMBOL, op[0]), false);
        lst_symbol(out, lst_numbered(VIC_LIST_SYMBOL, op[1]), true);
        break;
    case OPK_NUM16_SYM16:
        stream_printf(out, "   %d", int(lst_u16(op)));
        stream_printf(out, "   \"%s\"\n", lst_numbered(VIC_LIST_SYMBOL, lst_u16(op + 2))->name);
        break;
    case OPK_ARGS_FUNC:
        // The count is stored before the function number but printed after the name.
        stream_printf(out, "   %s   %d\n", lst_numbered(VIC_LIST_FUNCTION, lst_u16(op + 1))->name, op[0]);
        break;
    case OPK_SUB_TEXT:
        stream_printf(out, "   size(%d) funnr <%d>\n", int(lst_u32(op)), int(lst_u16(op + 4)));
        break;
    case OPK_SUB_LINK:
        length = lst_frame(out, code);
        break;
    case OPK_CONST16:
        stream_printf(out, "   %d\n", int(lst_u16(op)));
        break;
    case OPK_CONST32:
        stream_printf(out, "   %u\n", lst_u32(op));
        break;
    case OPK_DOUBLE8:
        stream_printf(out, "   %s\n", lst_numbered(VIC_LIST_DOUBLE, op[0])->name);
        break;
    case OPK_DOUBLE16:
        stream_printf(out, "   %s\n", lst_numbered(VIC_LIST_DOUBLE, lst_u16(op))->name);
        break;
    case OPK_STR8:
        stream_printf(out, "   \"%s\"\n", lst_string(op[0])->name);
        break;
    case OPK_STR16:
        stream_printf(out, "   \"%s\"\n", lst_string(lst_u16(op))->name);
        break;
    case OPK_STR24:
        stream_printf(out, "   \"%s\"\n", lst_string(lst_u24(op))->name);
        break;
    case OPK_LINE:
        stream_printf(out, "   %d", int(lst_u16(op)));
        // The string's offset takes three bytes after the two-byte line number.
        stream_printf(out, "   %s\n", lst_string(lst_u24(op + 2))->name);
        break;
    case OPK_SWITCH:
        length = lst_switch(out, code, offset);
        break;
    default:
        // fatal_error does not return, so the lines printed so far are flushed first.
        sflush(out);
        fatal_error("ERROR IN OBJECT CODE");
    }
    // Flushed after each instruction, so the listing is complete up to this point if a later one
    // ends the run.
    sflush(out);
    return length;
}

void write_assembler(Stream *stream)
{
    if (!stream || !vic.code_buffer)
        return;
    const unsigned char *end = vic.code_write;
    for (const unsigned char *p = vic.code_buffer; p < end;) {
        int length = print_instruction(p, stream);
        // A length taken from the code can be zero or negative; stopping here keeps the walk from
        // standing still or going back.
        if (length <= 0)
            break;
        p += length;
    }
}

int open_assembler()
{
    Stream *stream = sopen(vic.output_name, "w");
    if (!stream) {
        // Printed before fatal_error, which ends the run, so that the system's reason is shown as
        // well.
        lst_syserror(vic.output_name);
        fatal_error("Can't open output file '%s'.\n", vic.output_name);
    }
    lst_stream = stream;
    stream_printf(stream, "Instructions from programm: %s\n\n", vic.source_name);
    return 0;
}

void close_assembler()
{
    // Makes a second call, or one without an open listing, do nothing.
    if (!lst_stream)
        return;
    sclose(lst_stream);
    lst_stream = nullptr;
    if (vic_verbose)
        printf("Generated: '%s' Readable Instructions\n", vic.output_name);
}
