// The 4GL grammar: a recursive-descent parser over the scanner's tokens.
//
// Each nonterminal of the language is one function below; the grammar's
// markers (empty rules whose actions run at fixed points) are calls at the
// same points. Binary operators are parsed by precedence climbing over the
// language's table of levels (lowest first): "?:" (right), "or", "and",
// prefix "not", "=" and the relations (no chains), "in", "+ -", "&",
// "* / \", prefix "+ -".
//
// Error recovery: a syntax error unwinds (a module-internal exception) to
// the nearest statement or top-level item, which skips the rest of the
// source line and resumes; the code the broken statement emitted so far
// stays (no object is written after errors). An error at the end of the
// input ends the parse.
//
// Code: every action emits its code at once through the code generator
// (vic/codegen.h); a statement returns its next, break and continue jump
// lists in the statement view of its ParseValue, and the statement list
// patches each next list to the statement that follows.
//
// Invariant: `pa_tok` and `vic.lookahead` are the token being looked at;
// `vic.current_token` is its symbol.
#include "vic/parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "headers/itab.h"
#include "lib/al_1/mal.h"

#include "lib/dbc/dbc.h"
#include "vic/casegen.h"
#include "vic/codegen.h"
#include "vic/whereused.h"
#include "vic/decl.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/optim.h"
#include "vic/preproc.h"
#include "vic/scanner.h"
#include "vic/typecheck.h"
#include "vic/vic_sql.h"

// Counts the syntax errors that pa_syntax reports; messages sent through error() do not change it
// here. vicyacc_parse does not set it back to 0, so the count of the header's parse runs on into
// the parse of the source.
int vicyacc_nerrs = 0;
// Set by compile_control from the second and third letter of the source's base name ("xq" or
// "tm"). When it is nonzero, pa_function_definition takes the reserved functions' headers with
// their full argument count.
int vic_tools_source = 0;

namespace {

// Keyword tokens of the grammar.
enum : int32_t {
    K_ELSE = 259, K_IN = 275, K_NOT = 272, K_ENDIF = 282, K_FOR = 283, K_GOTO = 284, K_IF = 285,
    K_ENDFOR = 288, K_PRINT = 289, K_STEP = 290, K_THEN = 291, K_TO = 294, K_END = 295,
    K_STRING = 297, K_GLOBAL = 298, K_LONG = 299, K_DOUBLE = 300, K_TABLE = 301, K_DOMAIN = 302,
    K_DOMAINOF = 304, K_ON = 305, K_DIM = 306, K_BASED = 307, K_FIXED = 308, K_EXTERN = 309,
    K_AT = 311, K_BASE = 312, K_RETURN = 314, K_PROMPT = 316, K_INPUT = 317, K_COMMON = 318,
    K_WHILE = 319, K_ENDWHILE = 320, K_CASE = 321, K_ENDCASE = 322, K_REPEAT = 323, K_UNTIL = 324,
    K_DEFAULT = 325, K_BREAK = 326, K_CONTINUE = 327, K_EMPTY = 332, K_FUNCTION = 333,
    K_REFERENCE = 334, K_VOID = 335, K_ETOL = 336, K_LTOE = 337, K_BSET = 338, K_STATIC = 341,
    K_WHEREUSED = 342, K_CONST = 344, K_MB = 345, K_SELECTID = 346, K_DLLUSAGE = 347,
    K_FUNCTIONUSAGE = 349, K_SELECT = 351, K_WHEREBIND = 352, K_SELECTBIND = 353,
    K_SELECTDO = 354, K_SELECTEMPTY = 355, K_SELECTERROR = 356, K_SELECTEOS = 357,
    K_ENDSELECT = 358, K_UPDATE = 359, K_DELETE = 360, K_BINDINPUT = 361, K_UPDATEERROR = 362,
    K_UPDATEEMPTY = 363, K_DELETEERROR = 364, K_DELETEEMPTY = 365, K_ENDUPDATE = 366,
    K_ENDDELETE = 367, K_FILE = 368, K_LINE = 369, K_DATE = 370, K_TIME = 371, K_FUNC = 372,
    K_OBJECT = 373, K_DEBUG_ON = 374, K_DEBUG_OFF = 375,
};

// Carries no data: pa_syntax has already printed the message, and the offending token is still in
// pa_tok, from where pa_recover goes on. It is caught in pa_statement_list and, for whatever no
// statement list holds, in vicyacc_parse.
struct PaSyntaxError {};            // unwinds to the nearest recovery point
// Passes through the handlers of the statement lists, which catch PaSyntaxError alone, up to
// vicyacc_parse, whose result becomes `code`: 1 when the nesting is too deep, 0 at the end of the
// input or after an unusable call outside a function.
struct PaEndOfParse { int code; };  // ends the parse with a result

int32_t pa_tok;
CompilerSymbol *pa_sym;

// Nesting of expressions and statement lists; the parser gives up beyond
// the depth its stack allows instead of exhausting the machine's stack.
int pa_depth;
// Counts one level for as long as a pa_expression or pa_statement_list call lives, also when an
// exception unwinds it. If the constructor itself throws, its destructor does not run and that
// level stays counted; the parse ends there, and vicyacc_parse starts again from 0.
struct PaDepthGuard {
    PaDepthGuard()
    {
        if (++pa_depth > VIC_PARSE_DEPTH) {
            vicyacc_error("yacc stack overflow");
            throw PaEndOfParse{1};
        }
    }
    ~PaDepthGuard() { pa_depth--; }
};

// Sets the token, its symbol and the scanner's lookahead together. Code that reads source text by
// itself, as pa_sql_text does, has to set the same three before the parser goes on. The old symbol
// is gone afterwards, so callers keep pa_sym in a local first.
void pa_advance()
{
    pa_tok = vicyacc_lex();
    pa_sym = vic.current_token;
    vic.lookahead = pa_tok;
}

// Does not return, which lets the default branches of pa_primary and pa_statement end without a
// value. The token is not consumed.
[[noreturn]] void pa_syntax(const char *text = "syntax error")
{
    vicyacc_error(text);
    vicyacc_nerrs++;
    throw PaSyntaxError{};
}

// Reads the next token after the match, which can move vic.line to a later line. Where a check
// must speak of the closing token's line, the callers (pa_subscripts, pa_call, pa_return) test the
// token and save the line themselves before they advance.
void pa_expect(int32_t token)
{
    if (pa_tok != token)
        pa_syntax();
    pa_advance();
}

// `operator_mark`: the token's symbol carries the current line for messages.
CompilerSymbol *pa_operator_mark()
{
    pa_sym->line = vic.line;
    return pa_sym;
}

// Messages of a construct that ends with a closing token speak of that
// token's line even when the next token, already read, lies further on.
struct PaLineAt {
    uint32_t line, saved = 0;
    explicit PaLineAt(uint32_t l) : line(l) {}
    void enter() { saved = vic.line; vic.line = line; }
    void leave() { vic.line = saved; }
};

// The address is the current code position, so call this before the value's code is emitted. The
// operand addresses given to oper_opt_new must be the first byte of each operand.
ParseValue pa_empty_value()
{
    ParseValue v{};
    v.address = cg_address();
    return v;
}

// ---------------------------------------------------------- block tracking

struct PaBlock {
    // The opening keyword and the line it stood on; program_level(0) uses both to name the blocks
    // that were left open.
    int32_t token;
    uint32_t line;
};
std::vector<PaBlock> pa_blocks;
// The open blocks that a BREAK or a CONTINUE could leave. An IF counts in neither, an ON CASE in
// the break count alone. Inside an IF in an ON CASE in a WHILE the break count is 2 and the
// continue count is 1.
int pa_break_count, pa_continue_count;
// The id variables of the open select, update and delete statements, innermost last. select_level
// is the function that changes the list.
std::vector<CompilerSymbol *> pa_query_ids;
// Numbers the id variables. Clearing the list of ids leaves it alone, so a name such as sql_id__3
// does not come back in a later function.
int pa_query_counter;

const char *pa_missing_text(int32_t token)
{
    switch (token) {
    case K_FOR: return "'ENDFOR' on 'FOR'";
    case K_IF: return "'ENDIF' on 'IF'";
    case K_WHILE: return "'ENDWHILE' on 'WHILE'";
    case K_CASE: return "'ENDCASE' on 'ON CASE'";
    case K_REPEAT: return "'UNTIL' on 'REPEAT'";
    case K_SELECT: return "'ENDSELECT' on 'SELECT'";
    case K_UPDATE: return "'ENDUPDATE' on 'UPDATE'";
    case K_DELETE: return "'ENDDELETE' on 'DELETE'";
    default: return "?";
    }
}

// The form in which vicyacc_parse installs the block check as vic_level_check. It returns 1 when
// blocks were still open, after reporting them, else 0.
int pa_level_check() { return program_level(0); }

// ---------------------------------------------------------------- values

uint32_t pa_base_type(const CompilerSymbol *s) { return s->flags & VIC_TYPE_MASK; }

// The value of a long constant's text (decimal; the scanner wrote hex
// constants as their decimal text).
int32_t pa_long_value(const CompilerSymbol *s)
{
    return cg_long_text_value(s->name);
}

// Type bits come from the caller, dimensions and domain from the symbol. The address is the
// position at the time of the call; a caller that has already emitted the value's code must put
// the start back, as pa_call and pa_enum_constant do.
ParseValue pa_symbol_value(CompilerSymbol *s, uint32_t type)
{
    ParseValue v = pa_empty_value();
    v.type = type;
    v.symbol = s;
    v.dims = s->dims;
    v.domain = static_cast<const DdDomain *>(s->body);
    return v;
}

ParseValue pa_string_constant(const char *text)
{
    // Taken before push_string_text emits the push, since pa_symbol_value below would give the
    // address behind it.
    ParseValue v0 = pa_empty_value();
    CompilerSymbol *s = push_string_text(text);
    ParseValue v = pa_symbol_value(s, STRING | CONSTANT);
    v.address = v0.address;
    v.dims = 1;
    v.domain = nullptr;
    return v;
}

// `value`: a condition becomes the number 1 or 0.
void pa_value(ParseValue &v)
{
    // boolnum gets both jump lists and returns the new type. The lists are cleared afterwards so
    // that no later merge or backpatch works on them a second time.
    v.type = boolnum(v.true_list, v.false_list, v.type);
    v.true_list = v.false_list = nullptr;
}

// `numeric`: a number (long or double) that is no array.
void pa_numeric(ParseValue &v)
{
    pa_value(v);
    uint32_t t = v.type & VIC_TYPE_MASK;
    // No type bits means a call of a function whose result type is not known. That is no error
    // here: LONG is handed to save_fun_arg under the function's symbol as the type this use
    // expects.
    if (!t)
        save_fun_arg(v.symbol, LONG, nullptr, 0, nullptr, 0);
    else if (t != LONG && t != DOUBLE)
        error("Numeric expression expected.");
    else if (v.dims) {
        error("Numeric expression expected. Array name not allowed.");
        // After the message the value goes on as a plain number, so that later dimension checks do
        // not report it again.
        v.dims = 0;
    }
}

void pa_long_numeric(ParseValue &v)
{
    // The conversion below is emitted for whatever did not come out as LONG, which includes a call
    // of a function without a known type, because pa_numeric leaves its type bits at 0. CONSTANT
    // survives the change of type.
    pa_numeric(v);
    if ((v.type & VIC_TYPE_MASK) != LONG)
        code(TO_LONG);
    v.type = (v.type & CONSTANT) ? (LONG | CONSTANT) : LONG;
    v.dims = 0;
}

// Turns a value into a condition (the operands of "or", "and", "not").
void pa_to_condition(ParseValue &v, bool in_condition_context)
{
    cg_condition(&v, in_condition_context);
}

ParseValue pa_expression(int min_level);

// `subscripts` after a resolved variable: "(" one or more subscripts,
// an optional "; length" for strings, ")". A string counts its text as
// one dimension, so its subscripts include the position in the text.
void pa_subscripts(ParseValue &v, CompilerSymbol *var)
{
    // Without "(" the whole variable is pushed through __push, which remembers the push so that a
    // following operator can be combined with it. v keeps the dimensions that pa_symbol_value gave
    // it.
    if (pa_tok != TOK_LP) {
        __push(var);
        return;
    }
    pa_advance();
    int count = 0;
    for (;;) {
        ParseValue s = pa_expression(1);
        pa_long_numeric(s);
        count++;
        if (pa_tok != TOK_COMMA)
            break;
        pa_advance();
    }
    bool length = false;
    if (pa_tok == TOK_SEMCOL) {
        pa_advance();
        ParseValue l = pa_expression(1);
        pa_long_numeric(l);
        length = true;
    }
    if (pa_tok != TOK_RP)
        pa_syntax();
    PaLineAt at(vic.line);                // the checks belong to the ")" line
    pa_advance();
    bool is_string = var->flags & STRING;
    at.enter();
    // The length after ";" is not counted as a subscript. A string with dims 2 takes two values,
    // as in "name(3, 1; 4)", where 3 picks the element, 1 is the position in the text and 4 the
    // length.
    if (count != var->dims)
        error("Illegal number of subscripts for '%s'.", var->name);
    if (length && !is_string)
        error("';' only allowed in strings.");
    at.leave();
    // The subscripts and, for POES, the length are on the stack by now. The push remembered last
    // belongs to one of them and not to the element, so it is forgotten; otherwise the next
    // operator could be combined with a subscript.
    code2(length ? POES : POFF, var->number);
    push_memory_forget();
    // A part of a string is still text and keeps one dimension; an element of another array is a
    // single value.
    v.dims = is_string ? 1 : 0;
}

// `variable` → `name` `subscripts` for a NAME token; an enumeration
// constant found by the resolution is parsed as ENUM_CONSTANT.
ParseValue pa_enum_constant(CompilerSymbol *s)
{
    int32_t start = cg_address();
    int32_t value = s->offset;
    // The constants of a bit set are numbered from 1 and become single bits: 1 gives 1, 2 gives 2,
    // 4 gives 8. Number 0 stays 0, the value with no bit set.
    if (s->flags & BITSET)
        value = value > 0 ? int32_t(1u << (value - 1)) : 0;
    push_long_constant(value);
    ParseValue v = pa_symbol_value(s, (s->flags & (ENUM | BITSET)) | CONSTANT);
    v.address = start;
    v.dims = 0;
    return v;
}

ParseValue pa_variable()
{
    CompilerSymbol *s = pa_sym;
    if (vic_resolve_name(s) == TOK_ENUM_CONST) {
        pa_advance();
        return pa_enum_constant(s);
    }
    pa_advance();
    ParseValue v = pa_symbol_value(s, pa_base_type(s));
    pa_subscripts(v, s);
    return v;
}

// `call` → FUNCTION_NAME with or without its argument list; `usage` is the
// call kind (function form 'm', procedure form 'o').
ParseValue pa_call(int usage)
{
    CompilerSymbol *f = pa_sym;
    // Taken before the arguments, so that the value's address covers their code as well as the
    // call.
    int32_t start = cg_address();
    // `function_reference`: the function gets its number at its first use.
    if (!(f->flags & USED)) {
        if (f->flags & GLOBAL)
            add_glob_fun_list(f);
        else
            add_fun_list(f);
    }
    pa_advance();
    bool declared = f->flags & DECLARED;
    int count = 0;
    uint32_t close_line = vic.line;
    bool with_arguments = pa_tok == TOK_LP;
    if (pa_tok != TOK_LP) {
        // Outside a function a name without "(" cannot be a call, and the parse ends at once with
        // result 0. Inside a function the message is followed by a normal call with no arguments,
        // and cg_call is told that there was no list.
        if (!vic.current_scope) {
            error("Incorrect function definition.");
            throw PaEndOfParse{0};
        }
        error("Old fashioned function call: use '%s()'.", f->name);
    } else {
        pa_advance();
        if (pa_tok != TOK_RP) {
            for (;;) {
                // "..." as an argument hands on the caller's own variable arguments. It pushes the
                // number after the caller's dim[0]: with 2 there, it pushes 3. It counts as one
                // argument and has no type to check.
                if (pa_tok == TOK_ELLIPS) {
                    CompilerSymbol *cur = vic.current_scope;
                    if (!cur || cur->dim[1] != VIC_VARARGS)
                        error("Function '%s' doesn't have varargs(...)", cur ? cur->name : "");
                    push_long_constant(cur ? cur->dim[0] + 1 : 1);
                    pa_advance();
                    count++;
                } else {
                    ParseValue a = pa_expression(1);
                    pa_value(a);
                    count++;
                    // A declared function's arguments are checked at once, provided it has
                    // parameter records to compare with. Those of an undeclared one are saved;
                    // pa_function_definition hands what is pending to check_arg_decl when the
                    // first header is read. The number of arguments is dealt with after the ")".
                    if (declared && f->next_param)
                        check_fun_arg(f, a.type, a.domain, a.dims, a.symbol, count);
                    else if (!declared)
                        save_fun_arg(f, a.type, a.domain, a.dims, a.symbol, count);
                }
                if (pa_tok != TOK_COMMA)
                    break;
                pa_advance();
            }
        }
        if (pa_tok != TOK_RP)
            pa_syntax();
        close_line = vic.line;
        pa_advance();
    }
    // The call is complete at its ")": its checks speak of that line.
    uint32_t saved_line = vic.line;
    vic.line = close_line;
    if (count > VIC_VARARGS)
        error("Max 255 arguments expected for function '%s'.", f->name);
    add_funcall(f, vic.current_scope);
    if (declared)
        check_funref(f, count, usage);
    else
        save_funref(f, count, usage);
    vic.line = saved_line;
    cg_call(f, count, usage, with_arguments);
    // The remembered pushes may be arguments that the call has used up, so a following operator
    // must not be combined with them.
    push_memory_clear();
    ParseValue v = pa_symbol_value(f, pa_base_type(f));
    v.address = start;
    // A string result, or one of unknown type that may turn out to be a string, makes pa_condition
    // ask for a RESETBUF. The statement form of a call leaves the bit alone.
    if (usage == VIC_USE_RESULT && (!v.type || (v.type & STRING)))
        vic.parser_state |= VIC_PS_STRING_OP;
    return v;
}

const char *pa_object_name()
{
    return vic.source_name;
}

ParseValue pa_primary()
{
    char text[64];
    switch (pa_tok) {
    case TOK_NAME:
        return pa_variable();
    case TOK_FUNCTION:
        return pa_call(VIC_USE_RESULT);
    case TOK_LONG_CONST: case TOK_DOUBLE_CONST: {
        CompilerSymbol *s = pa_sym;
        ParseValue v0 = pa_empty_value();
        pa_advance();
        if (s->token == TOK_LONG_CONST)
            push_long_constant(pa_long_value(s));
        else
            push_double_constant(s);
        ParseValue v = pa_symbol_value(s, (s->token == TOK_LONG_CONST ? LONG : DOUBLE) | CONSTANT);
        v.address = v0.address;
        v.dims = 0;
        return v;
    }
    case TOK_STRING_CONST: {
        CompilerSymbol *s = pa_sym;
        pa_advance();
        return pa_string_constant(s->name);
    }
    case TOK_ENUM_CONST: {
        CompilerSymbol *s = pa_sym;
        pa_advance();
        return pa_enum_constant(s);
    }
    case K_FILE:
        pa_advance();
        return pa_string_constant(vic.file_name);
    case K_LINE: {
        snprintf(text, sizeof text, "%d", vic.line);
        pa_advance();
        CompilerSymbol *s = constant(text, TOK_LONG_CONST);
        ParseValue v0 = pa_empty_value();
        push_long_constant(vic.line);
        ParseValue v = pa_symbol_value(s, LONG | CONSTANT);
        v.address = v0.address;
        v.dims = 0;
        return v;
    }
    case K_DATE: case K_TIME: {
        // The clock is read while compiling, so the program holds a fixed text: a compile at five
        // past nine in the morning gives 090500 for the time, and every run of the program sees
        // the same value.
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        if (pa_tok == K_DATE)
            snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        else
            snprintf(text, sizeof text, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        pa_advance();
        return pa_string_constant(text);
    }
    case K_FUNC:
        pa_advance();
        return pa_string_constant(vic.current_scope ? vic.current_scope->name : "");
    case K_OBJECT:
        pa_advance();
        return pa_string_constant(pa_object_name());
    case K_DOMAINOF: {
        pa_advance();
        pa_expect(TOK_LP);
        if (pa_tok != TOK_NAME && pa_tok != TOK_DOMAIN_NAME)
            pa_syntax();
        CompilerSymbol *s = pa_sym;
        pa_operator_mark();
        pa_advance();
        pa_expect(TOK_RP);
        // The variable's own domain, else that of the dictionary column.
        auto d = static_cast<const DdDomain *>(s->body);
        if (!d && !(s->flags & (MACRO | FUNCTION))) {
            const DdColumn *column = vic_dictionary()->ddcolumn(s->name);
            d = column ? column->domain : nullptr;
        }
        // After the message an empty string is still pushed, so that the surrounding expression
        // finds a value on the stack and parsing can go on.
        if (!d || !d->name) {
            error("'%s' has no domain.", s->name);
            return pa_string_constant("");
        }
        return pa_string_constant(d->name);
    }
    case K_SELECTID: {
        pa_advance();
        // The id of the innermost open query. Without one nothing is pushed, but the value is
        // still typed LONG, so that no type errors follow the message.
        CompilerSymbol *id = select_level(-3);
        ParseValue v = pa_empty_value();
        v.type = LONG;
        if (!id)
            error("SELECTID only expected in SELECT statement.");
        else
            __push(id);
        return v;
    }
    case K_EMPTY: {
        pa_advance();
        ParseValue v = pa_empty_value();
        // Typed as enumeration and bit set at once, so that it fits either kind of operand. It has
        // no symbol, and pa_constant_value therefore counts it as 0.
        push_long_constant(0);
        v.type = ENUM | BITSET | CONSTANT;
        return v;
    }
    case K_ETOL: {
        pa_advance();
        pa_expect(TOK_LP);
        ParseValue e = pa_expression(1);
        pa_expect(TOK_RP);
        uint32_t t = e.type & VIC_TYPE_MASK;
        if (!t)
            save_fun_arg(e.symbol, ENUM, nullptr, 0, nullptr, 0);
        else if (!(t & (ENUM | BITSET)))
            error("Enumerate/Bitset expression expected.");
        // The change is one of type alone: no code is emitted and the number on the stack stays as
        // it is. A constant remains a constant.
        e.type = LONG | (e.type & CONSTANT);
        return e;
    }
    case K_LTOE: {
        pa_advance();
        pa_expect(TOK_LP);
        ParseValue e = pa_expression(1);
        pa_long_numeric(e);
        pa_expect(TOK_RP);
        // As with the opposite conversion, the number on the stack is kept; what pa_long_numeric
        // may have added above is the conversion to a long. The result carries both type bits and
        // so matches an enumeration as well as a bit set.
        e.type = ENUM | BITSET | (e.type & CONSTANT);
        return e;
    }
    case TOK_LP: {
        pa_advance();
        // Starts again at the lowest level. The inner value is returned as it is, jump lists
        // included, so that "(a = b) and c" can go on branching without first making a number of
        // the comparison.
        ParseValue e = pa_expression(1);
        pa_expect(TOK_RP);
        return e;
    }
    default:
        pa_syntax();
    }
}

// The long operand "prefix + and -" are checked against.
ParseValue pa_long_operand()
{
    ParseValue v = pa_empty_value();
    v.type = LONG;
    return v;
}

ParseValue pa_unary()
{
    if (pa_tok == K_NOT) {
        CompilerSymbol *op = pa_operator_mark();
        pa_advance();
        // Level 5 takes in a whole comparison but no "and" or "or": "not a = b" is "not (a = b)",
        // while "not a and b" is "(not a) and b".
        ParseValue e = pa_expression(5);
        pa_to_condition(e, false);
        // Copied after pa_to_condition, so it carries the operand's jump lists, on which cg_not
        // works. type2 checks two operands and gets the same one twice.
        ParseValue r = e;
        type2(op, &e, &e);
        r.type = BOOL;
        cg_not(&r);
        r.symbol = nullptr;
        return r;
    }
    if (pa_tok == TOK_ADD) {
        CompilerSymbol *op = pa_operator_mark();
        pa_advance();
        // The sign binds tighter than the operators between two operands: "-a * b" is "(-a) * b".
        // Signs may follow one another.
        ParseValue e = pa_unary();
        pa_value(e);
        ParseValue l = pa_long_operand();
        uint32_t t = type2(op, &l, &e);
        // After a minus the symbol still stands for the positive constant, so symbol and CONSTANT
        // are both dropped; otherwise pa_binary would fold with the unsigned value. A plus keeps
        // them, and "+5" folds like 5.
        if (op->number == SUB) {
            neg_opt();
            e.type = t & ~CONSTANT;
            e.symbol = nullptr;
        } else {
            e.type = t | (e.type & CONSTANT);
        }
        return e;
    }
    return pa_primary();
}

// Level 4 is left out because it belongs to prefix "not", which pa_unary handles. 0 means the
// token is no binary operator and ends the loop in pa_expression.
int pa_binary_level(int32_t token)
{
    switch (token) {
    case TOK_QUEST: return 1;
    case TOK_OR: return 2;
    case TOK_AND: return 3;
    case TOK_EQ: case TOK_CMP: return 5;
    case K_IN: return 6;
    case TOK_ADD: return 7;
    case TOK_CAT: return 8;
    case TOK_MUL: return 9;
    default: return 0;
    }
}

// The numeric value of a constant operand (0 for anything else).
int32_t pa_constant_value(const ParseValue &v)
{
    if (!(v.type & CONSTANT) || !v.symbol)
        return 0;
    if (v.symbol->token == TOK_LONG_CONST)
        return pa_long_value(v.symbol);
    if (v.symbol->token == TOK_ENUM_CONST)
        return v.symbol->offset;
    // Double constants also end here with 0; pa_binary uses the folded number only when the result
    // type is LONG.
    return 0;
}

// On entry the left operand's code has been emitted and the operator consumed. The right operand
// is read one level higher in each case, which groups to the left: "a - b - c" is "(a - b) - c".
// What has to follow directly on the left operand's code must therefore happen before
// pa_expression is called.
ParseValue pa_binary(CompilerSymbol *op, ParseValue &l, int level)
{
    ParseValue r;
    switch (op->token) {
    case TOK_OR: case TOK_AND: {
        pa_to_condition(l, false);        // `boolean_left`
        // The left side has to be finished as a condition before the right side emits code.
        // right_start, marked between the two, tells cg_or or cg_and where the right operand
        // begins.
        if (op->token == TOK_OR)
            cg_boolean_left_or(&l);
        int32_t right_start = mark();
        r = pa_expression(level + 1);
        pa_to_condition(r, false);
        ParseValue v = l;
        type2(op, &l, &r);
        if (op->token == TOK_OR)
            cg_or(&v, &l, &r, right_start);
        else
            cg_and(&v, &l, &r, right_start);
        v.symbol = nullptr;
        v.dims = 0;
        return v;
    }
    case TOK_EQ: case TOK_CMP: {
        // If the left side is a condition, the code that makes 1 or 0 of it must stand before the
        // right operand's code, so this cannot wait until both have been read.
        pa_value(l);                      // `numeric_left`
        r = pa_expression(level + 1);
        if ((l.type | r.type) & (ENUM | BITSET))
            check_type(l.type, op, r.type, l.domain, r.domain);
        if ((l.type & VIC_TYPE_MASK) == DOUBLE && (r.type & VIC_TYPE_MASK) == DOUBLE)
            warning(6, "Comparison of two double types may yield unpredictable results");
        pa_value(r);
        ParseValue v = l;
        type2(op, &l, &r);
        v.type = BOOL;
        // The branch is taken when the comparison is false.
        v.false_list = makelist(cg_branch(op->number));
        // When the comparison holds, control falls through to the code that follows, so there is
        // nothing to collect for the true case. The open false branch is patched by whoever uses
        // the condition.
        v.true_list = nullptr;
        push_memory_clear();
        v.symbol = nullptr;
        v.dims = 0;
        return v;
    }
    case TOK_ADD: case TOK_MUL:
        pa_value(l);                      // `numeric_left`
        r = pa_expression(level + 1);
        pa_value(r);
        break;
    default:                              // "in", "&"
        r = pa_expression(level + 1);
        break;
    }
    ParseValue v = l;
    v.type = type2(op, &l, &r);
    v.symbol = nullptr;
    v.true_list = v.false_list = nullptr;
    v.dims = 0;
    v.domain = nullptr;
    if (op->token == K_IN) {
        if ((v.type & VIC_TYPE_MASK) == BITSET)
            v.domain = bit_opt(l.domain, op, r.domain);
    } else if (op->token == TOK_CAT) {
        // No constant values are passed and no result is asked for, since text has no number to
        // fold. The result is a string with one dimension, and the state bit lets an enclosing
        // condition emit its RESETBUF.
        oper_opt_new(op, l.type, r.type, 0, 0, nullptr, l.address, r.address);
        v.type &= ~CONSTANT;
        v.dims = 1;
        vic.parser_state |= VIC_PS_STRING_OP;
    } else if ((v.type & VIC_TYPE_MASK) == BITSET) {
        v.domain = bit_opt(l.domain, op, r.domain);
        v.type &= ~CONSTANT;
    } else {
        int32_t result = 0;
        // Folding builds on itself: "2 + 3" becomes the constant 5, and a following "+ 4" sees a
        // constant again and gives 9. The text is written unsigned, so a result of -1 gets the
        // name 4294967295. Without a fold CONSTANT is removed, because the operands' type may
        // still carry it.
        bool folded = oper_opt_new(op, l.type, r.type, pa_constant_value(l), pa_constant_value(r),
                                   &result, l.address, r.address) == 1;
        if (folded && (v.type & VIC_TYPE_MASK) == LONG) {
            char text[16];
            snprintf(text, sizeof text, "%u", static_cast<uint32_t>(result));
            v.symbol = constant(text, TOK_LONG_CONST);
            v.type = LONG | CONSTANT;
        } else {
            v.type &= ~CONSTANT;
        }
    }
    return v;
}

// "?:": the condition, the first value, ":", the second.
ParseValue pa_conditional(ParseValue &c)
{
    // The code runs: condition, first value, jump over, second value. Reading the second value
    // from level 1 groups to the right, so "a ? b : c ? d : e" is "a ? b : (c ? d : e)".
    pa_to_condition(c, false);
    pa_advance();
    backpatch(c.true_list, cg_address());
    c.true_list = nullptr;
    ParseValue a = pa_expression(1);
    pa_value(a);
    if (pa_tok != TOK_COLON)
        pa_syntax();
    CompilerSymbol *colon = pa_operator_mark();
    pa_advance();
    // Emitted before the false list is patched, so that a false condition lands behind this jump,
    // at the first byte of the second value.
    VicJumpList *over = forward_jump();
    backpatch(c.false_list, cg_address());
    c.false_list = nullptr;
    ParseValue b = pa_expression(1);
    pa_value(b);
    backpatch(over, cg_address());
    // Both ways meet here with one value on the stack, but the push emitted last belongs to the
    // second way alone. Combining it with the next operator would leave the first way without that
    // operator's effect.
    push_memory_barrier();
    uint32_t at = a.type & VIC_TYPE_MASK, bt = b.type & VIC_TYPE_MASK;
    if (at && bt) {
        check_type(a.type, colon, b.type, a.domain, b.domain);
        if (a.dims != b.dims)
            error("Dimensions in '?:' differs: %d:%d.", a.dims, b.dims);
    } else if (at) {
        // If one side has no known type, the type of the other is recorded for it, with domain and
        // dimensions. The result below is likewise taken from the side that has a type.
        save_fun_arg(b.symbol, at, a.domain, a.dims, nullptr, 0);
    } else if (bt) {
        save_fun_arg(a.symbol, bt, b.domain, b.dims, nullptr, 0);
    } else {
        error("Use of 2 unprototyped functions together not possible. Compiler can't derive any "
              "return type for it.");
    }
    ParseValue v = at ? a : b;
    v.type &= ~CONSTANT;
    v.symbol = nullptr;
    v.true_list = v.false_list = nullptr;
    v.address = c.address;
    return v;
}

ParseValue pa_expression(int min_level)
{
    PaDepthGuard depth;
    // In "a + b * c" the "+" has level 7, so its right operand is read with minimum 8; "*" at
    // level 9 is still taken there, and the sum comes last. In "a * b + c" the "+" is below the 10
    // asked for after "*", so the product is finished first.
    ParseValue l = pa_unary();
    for (;;) {
        int level = pa_binary_level(pa_tok);
        if (!level || level < min_level)
            return l;
        if (pa_tok == TOK_QUEST) {
            l = pa_conditional(l);
            continue;
        }
        CompilerSymbol *op = pa_operator_mark();
        pa_advance();
        l = pa_binary(op, l, level);
        if (level == 5 && pa_binary_level(pa_tok) == 5)
            pa_syntax();                  // comparisons do not chain
    }
}

// `condition` of "if", "while" and "until".
// The keyword before it clears the string-operation bit and emits a NOP
// (at *nop), which becomes RESETBUF when the condition builds strings.
ParseValue pa_condition(int32_t *nop)
{
    // Cleared here and tested after the condition, so the bit speaks of this condition and not of
    // earlier code in the function.
    vic.parser_state &= ~VIC_PS_STRING_OP;
    *nop = cg_address();
    // A one-byte place holder: turning it into RESETBUF later moves no code, so addresses and jump
    // lists taken in the meantime stay valid.
    code(NOP);
    ParseValue c = pa_expression(1);
    pa_to_condition(c, true);
    // The 0x4 in the type is the message to the caller, which then writes RESETBUF over the NOP at
    // *nop.
    if (vic.parser_state & VIC_PS_STRING_OP)
        c.type |= 0x4;
    return c;
}

// ------------------------------------------------------------ declarations

bool pa_is_type_keyword(int32_t t)
{
    return t == K_VOID || t == K_DIM || t == K_DOUBLE || t == K_LONG || t == K_STRING ||
           t == K_BSET || t == K_DOMAIN || t == K_TABLE;
}
bool pa_is_storage_keyword(int32_t t) { return t == K_EXTERN || t == K_STATIC || t == K_GLOBAL; }

// `type`; the token after it is read with the declaration bit set so that
// no new name becomes a function name.
void pa_type()
{
    int32_t t = pa_tok;
    if (!pa_is_type_keyword(t))
        pa_syntax();
    CompilerSymbol *domain = nullptr;
    if (t == K_DOMAIN) {
        pa_advance();
        if (pa_tok != TOK_NAME && pa_tok != TOK_DOMAIN_NAME)
            pa_syntax();
        domain = decl_domain_name(pa_sym);
    }
    decl_type(t, domain);
    // Still set on return. pa_variable_declaration, pa_parameter and pa_function_definition clear
    // it once the names that belong to the declaration have been read.
    vic.parser_state |= VIC_PS_DECLARATION;
    pa_advance();
}

// `dimensions` of a declarator or parameter.
void pa_dimensions(CompilerSymbol *s, bool reference)
{
    if (pa_tok != TOK_LP) {
        decl_dimensions(s, nullptr);
        return;
    }
    VicDimList list{};
    pa_advance();
    for (;;) {
        // A missing size counts as a dimension of its own: "(,)" adds two open sizes, "(,5)" an
        // open one and then 5.
        if (pa_tok == TOK_COMMA || pa_tok == TOK_RP) {
            decl_dimension_add(&list, s, decl_dimension_size(1, 0, 0, reference));
        } else {
            // A size is a value known now: its code does not stay.
            int32_t at = mark();
            ParseValue v = pa_expression(1);
            pa_value(v);
            // Clears the label counts before the position is set back, because cg_address() still
            // marks the end of the range here. Counts left behind would later be taken for jumps
            // into whatever code is emitted at those addresses.
            std::fill(cg_refcounts() + at, cg_refcounts() + cg_address(), uint16_t(0));
            cg_set_address(at);
            push_memory_clear();
            // The number comes from the constant's text, so a folded "2 * 8" gives 16. An
            // expression that is not constant gives 0, and its type goes along to
            // decl_dimension_size.
            int32_t value = v.symbol && (v.type & CONSTANT) ? atoi(v.symbol->name) : 0;
            decl_dimension_add(&list, s, decl_dimension_size(0, v.type, value, reference));
        }
        if (pa_tok != TOK_COMMA)
            break;
        pa_advance();
    }
    pa_expect(TOK_RP);
    decl_dimensions(s, &list);
}

VicStringAttribute pa_string_attributes(bool parameter)
{
    // The order of the two words matters: "FIXED MB" and "MB FIXED" return different attributes.
    // For a parameter BASED is left unread; pa_parameter sets that flag itself for strings and
    // arrays passed by reference.
    if (pa_tok == K_FIXED) {
        pa_advance();
        if (pa_tok == K_MB) { pa_advance(); return VIC_ATTR_FIXED_MB; }
        return VIC_ATTR_FIXED;
    }
    if (pa_tok == K_BASED && !parameter) {
        pa_advance();
        if (pa_tok == K_MB) { pa_advance(); return VIC_ATTR_BASED_MB; }
        return VIC_ATTR_BASED;
    }
    if (pa_tok == K_MB) {
        pa_advance();
        if (pa_tok == K_BASED && !parameter) { pa_advance(); return VIC_ATTR_MB_BASED; }
        if (pa_tok == K_FIXED) { pa_advance(); return VIC_ATTR_MB_FIXED; }
        return VIC_ATTR_MB;
    }
    return VIC_ATTR_NONE;
}

// `variable_declaration` → `storage_class` `type` `declarator_list`.
void pa_variable_declaration()
{
    int32_t storage = pa_is_storage_keyword(pa_tok) ? pa_tok : 0;
    decl_storage_class(storage);
    if (storage)
        pa_advance();
    pa_type();
    for (;;) {
        decl_declarator_mark();
        vic.parser_state |= VIC_PS_DECLARATION;
        if (pa_tok != TOK_NAME)
            pa_syntax();
        CompilerSymbol *s = decl_declared_name(pa_sym);
        pa_advance();
        pa_dimensions(s, false);
        decl_string_attributes(s, pa_string_attributes(false));
        decl_end_declarator(s);
        if (pa_tok != TOK_COMMA)
            break;
        vic.parser_state |= VIC_PS_DECLARATION;   // the next name is read as a declarator
        pa_advance();
    }
    vic.parser_state &= ~VIC_PS_DECLARATION;
}

// --------------------------------------------------------------- functions

// Accepts a new name as a function name while a body is compiled and no
// declaration is read, when name resolution takes it for one (a "("
// follows and the dictionary does not know it).
int pa_function_name_test(const char *name)
{
    // One comparison for two conditions: the body bit must be set and the declaration bit clear.
    // The probe below is a throwaway symbol with nothing but the name filled in.
    if ((vic.parser_state & (VIC_PS_BODY | VIC_PS_DECLARATION)) != VIC_PS_BODY)
        return 0;
    CompilerSymbol probe{};
    probe.name = name;
    return candidate_funname(&probe);
}

// Storage class of the function header being read.
uint32_t pa_header_storage;

// One `parameter`; returns its symbol.
CompilerSymbol *pa_parameter(CompilerSymbol *f, const std::vector<CompilerSymbol *> &earlier)
{
    // A built-in's parameters carry its GLOBAL bit: they are the system's,
    // never the source's (the not-used report passes them by).
    uint32_t mode = pa_header_storage & GLOBAL;
    if (pa_tok == K_REFERENCE || pa_tok == K_CONST) {
        // A const parameter is also a reference parameter. pa_assignment and pa_for refuse a
        // target that carries CONST_ARG.
        mode |= pa_tok == K_REFERENCE ? REF_ARG : (REF_ARG | CONST_ARG);
        pa_advance();
    }
    decl_storage_class(0);
    pa_type();
    if (pa_tok != TOK_NAME)
        pa_syntax();
    CompilerSymbol *p = pa_sym;
    bool fresh_compare = false;
    if ((p->flags & DECLARED) && p->owner == f) {
        fresh_compare = true;
        // The name is a parameter already: of this list (reported), or of an
        // earlier declaration of f, which keeps its record for the comparison.
        if (std::find(earlier.begin(), earlier.end(), p) != earlier.end())
            error("'%s' already declared at %s(%d).", p->name, p->file ? p->file : "", p->line);
        // The new description goes into a record of its own with the same name, token and file.
        // Writing it into the earlier one would leave check_arg_consistency nothing different to
        // compare.
        auto *scratch = static_cast<CompilerSymbol *>(
            mal_allocater(sizeof(CompilerSymbol), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
        scratch->token = p->token;
        scratch->name = p->name;
        scratch->file = p->file;
        p = scratch;
    }
    p->flags = (p->flags & ~(IDENT | VIC_TYPE_MASK)) | vic.decl_flags | mode | DECLARED;
    p->body = const_cast<DdDomain *>(vic.decl_domain);
    vic_set_owner(p, f);
    p->line = vic.line;
    pa_advance();
    pa_dimensions(p, mode & REF_ARG);
    decl_string_attributes(p, pa_string_attributes(true));
    if (pa_tok == K_WHEREUSED) {
        pa_advance();
        // number2 holds either the level, reported when above 32, or the code of the text's first
        // character: "A" is stored as 65.
        if (pa_tok == TOK_LONG_CONST) {
            p->number2 = static_cast<uint16_t>(atoi(pa_sym->name));
            p->flags |= WHERE_USED;
            if (p->number2 > 32)
                error("Where Used level of '%s' should be <= 32.", p->name);
        } else if (pa_tok == TOK_STRING_CONST) {
            p->number2 = static_cast<uint16_t>(pa_sym->name[0]);
            p->flags |= WHERE_USED;
        } else {
            pa_syntax();
        }
        pa_advance();
    }
    vic.parser_state &= ~VIC_PS_DECLARATION;
    p->flags &= ~DOMA;
    // Strings and arrays passed by reference count as BASED. An array passed by value is an error,
    // but not for the comparison copy of a repeated parameter, which would repeat the message of
    // the first declaration.
    if ((mode & REF_ARG) && (p->flags & (ARRAY | STRING)))
        p->flags |= BASED;
    else if ((p->flags & ARRAY) && !fresh_compare)
        error("Array '%s' should be call by reference.", p->name);
    return p;
}

// `parameter_list` up to and including ")": the parameters in order, the
// fixed and the maximum count.
// A repeated declaration (`repeat`) checks each parameter against the
// earlier one as it is read.
void pa_parameter_list(CompilerSymbol *f, std::vector<CompilerSymbol *> &params, int &minimum,
                       int &maximum, bool repeat, CompilerSymbol *previous)
{
    // "[" stands before the first optional parameter. "(long a, [long b, long c])" gives minimum 1
    // and maximum 3. After "..." the maximum stays VIC_VARARGS whatever the number of named
    // parameters.
    bool optional = false;
    minimum = 0;
    maximum = 0;
    while (pa_tok != TOK_RP) {
        if (pa_tok == TOK_ELLIPS) {
            maximum = VIC_VARARGS;
            pa_advance();
            break;
        }
        if (pa_tok == TOK_LS) {
            if (optional)
                pa_syntax();
            optional = true;
            pa_advance();
            continue;
        }
        params.push_back(pa_parameter(f, params));
        if (repeat) {
            check_arg_consistency(previous, params.back());
            // Walks the earlier list in step with the new one. When the new list is longer,
            // previous is null from there on and is passed on as such.
            previous = previous ? previous->next_param : nullptr;
        }
        if (!optional)
            minimum++;
        if (optional && pa_tok == TOK_RS) {
            pa_advance();
            break;
        }
        if (pa_tok != TOK_COMMA)
            break;
        pa_advance();
    }
    if (maximum != VIC_VARARGS)
        maximum = static_cast<int>(params.size());
    // The ")" is still the current token on return; the caller reads past it after its own checks.
    if (pa_tok != TOK_RP)
        pa_syntax();
}

ParseValue pa_statement_list(bool (*closer)(int32_t));
bool pa_closes_body(int32_t t) { return t == TOK_RB; }

void pa_close_function()
{
    // currtab_close is called only when a body was opened. vicyacc_parse also comes here after an
    // error, when perhaps no more than a header was read, or no function at all.
    if (vic.parser_state & VIC_PS_BODY)
        currtab_close();
    vic.current_scope = nullptr;
    vic.parser_state &= ~(VIC_PS_BODY | VIC_PS_HEADER);
}

// Base name of the current file.
const char *pa_file_base()
{
    const char *base = strrchr(vic.file_name, '/');
    return base ? base + 1 : vic.file_name;
}

// A repeated function header against the earlier declaration.
void pa_compare_function_header(CompilerSymbol *f, uint32_t flags, const DdDomain *domain)
{
    constexpr uint32_t compared = FUNCTION | EXTERN | GLOBAL | OPTIONAL | VIC_TYPE_MASK;
    const char *file = f->file ? f->file : "";
    if ((f->flags & compared) != (flags & compared)) {
        error("Inconsistency in type of function '%s' line %s(%d)", f->name, file, f->line);
        std::string now = print_flags(flags & compared);
        std::string before = print_flags(f->flags & compared);
        error("Flags: %s  Expected %s.", now.c_str(), before.c_str());
    }
    auto *earlier = static_cast<const DdDomain *>(f->body);
    // Domains are compared as records and not by name, so both headers must lead to the same one.
    if (earlier != domain) {
        error("Inconsistency in domain of function '%s' line %s(%d)", f->name, file, f->line);
        error("Domain '%s'  expected '%s'.", domain && domain->name ? domain->name : "",
              earlier && earlier->name ? earlier->name : "");
    }
}

// `function_definition`.
void pa_function_definition()
{
    // pa_common_item accepts FUNCTION among statements too, so a nested definition gets as far as
    // this test. It is fatal because the state of the enclosing function, its scope and code,
    // exists only once.
    if (vic.parser_state & VIC_PS_BODY)
        fatal_error("FUNCTION within function '%s' not expected.",
                    vic.current_scope ? vic.current_scope->name : "");
    vic.parser_state |= VIC_PS_HEADER;
    pa_advance();
    uint32_t storage = 0;
    if (pa_is_storage_keyword(pa_tok)) {
        if (pa_tok == K_EXTERN) {
            storage = EXTERN;
            vic.parser_state |= VIC_PS_LIBRARY;
        } else if (pa_tok == K_STATIC) {
            error("STATIC functions not yet implemented.");
        } else {
            storage = GLOBAL;
            if (strncmp(pa_file_base(), "vic_", 4) != 0)
                error("GLOBAL only expected in system header.");
        }
        pa_advance();
    }
    uint32_t type = 0;
    const DdDomain *domain = nullptr;
    uint32_t optional = 0;
    decl_storage_class(0);
    if (pa_tok == TOK_LS) {
        pa_advance();
        pa_type();
        pa_expect(TOK_RS);
        optional = OPTIONAL;
        type = vic.decl_flags & VIC_TYPE_MASK;
        domain = vic.decl_domain;
    } else if (pa_is_type_keyword(pa_tok)) {
        pa_type();
        type = vic.decl_flags & VIC_TYPE_MASK;
        domain = vic.decl_domain;
    }
    vic.parser_state &= ~VIC_PS_DECLARATION;
    if (pa_tok != TOK_NAME && pa_tok != TOK_FUNCTION)
        pa_syntax();
    CompilerSymbol *f = pa_sym;
    if (pa_tok == TOK_NAME && (f->flags & DECLARED))
        error("'%s' already declared at %s(%d).", f->name, f->file ? f->file : "", f->line);
    // Read from f as the earlier headers left it, so this has to come before the lines that change
    // its token, flags and parameter list.
    bool was_declared = (f->flags & (FUNCTION | DECLARED)) == (FUNCTION | DECLARED);
    bool reserved = (storage & GLOBAL) && !vic_tools_source && validate_fito(f->name);
    if (was_declared)
        pa_compare_function_header(f, FUNCTION | storage | type | optional, domain);
    // What was recorded for calls read before this header. Only a first declaration passes it to
    // check_arg_decl; a repeated one passes null.
    PendingCallCheck *pending = vic_pending_checks(f);
    CompilerSymbol *previous = was_declared ? f->next_param : nullptr;
    f->token = TOK_FUNCTION;
    vic_set_owner(f, nullptr);
    if (!was_declared) {
        // Messages about later declarations point here.
        f->line = vic.line;
        f->file = vic.file_symbol ? vic.file_symbol->name : f->file;
    }
    pa_advance();                               // "(" : the parameters are read in f's scope
    if (pa_tok != TOK_LP)
        pa_syntax();
    // The scope is set before the token after "(" is read, since names are looked up while they
    // are scanned.
    vic.current_scope = f;
    pa_advance();
    pa_header_storage = storage;
    // One list for every header: a compile reads hundreds of them (the
    // built-ins' prototypes), one at a time, and the list is not used once
    // a body begins.
    static std::vector<CompilerSymbol *> params;
    params.clear();
    int minimum, maximum;
    pa_parameter_list(f, params, minimum, maximum, was_declared, previous);
    if (reserved) {
        // The reserved tool functions take one argument less outside the tools.
        if (minimum > 0)
            minimum--;
        if (maximum > 0 && maximum != VIC_VARARGS)
            maximum--;
    }
    if (!was_declared) {
        f->flags = (f->flags & ~(IDENT | VIC_TYPE_MASK)) | FUNCTION | DECLARED | storage | type | optional;
        f->body = const_cast<DdDomain *>(domain);
        f->dims = (type & STRING) ? 1 : 0;
        f->next_param = nullptr;
        CompilerSymbol *prev = nullptr;
        for (CompilerSymbol *p : params) {
            add_fun_arg(f, prev, p);
            if (!prev)
                f->next_param = p;
            prev = p;
        }
        check_arg_decl(f, minimum, maximum, 1, pending);
    } else {
        check_arg_decl(f, minimum, maximum, 0, nullptr);
    }
    pa_advance();                               // past ")": the header is checked at its line
    vic.parser_state &= ~VIC_PS_HEADER;
    if (pa_tok != TOK_LB) {                     // a prototype
        vic.current_scope = nullptr;
        return;
    }
    // `body_open`
    init_object();
    vic.current_scope = f;
    vic.parser_state |= VIC_PS_BODY;
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
    currtab_init();
    // The body bit and the scope must be set before this read: pa_function_name_test accepts a new
    // name as a function only while the bit is on, and the first token of the body may be such a
    // name.
    pa_advance();
    body_line_mark();
    end_line_mark();
    ParseValue body = pa_statement_list(pa_closes_body);
    if (pa_tok != TOK_RB)
        pa_syntax();
    // Jumps out of the last statement arrive here, at the code that closes the function. Breaks
    // and continues that reach this point have no loop to go to: a syntax error in a loop's header
    // leaves its block counted as open, and a later BREAK is then still accepted.
    backpatch(body.next_list, cg_address());
    cg_free_list(body.break_list);
    cg_free_list(body.continue_list);
    end_line_mark();
    pa_close_function();                        // `body_close`, before the next token is read
    pa_advance();
}

// -------------------------------------------------------------- statements

ParseValue pa_statement();

// Skips the rest of the line after a syntax error and reads the next token.
void pa_recover()
{
    if (pa_tok == TOK_EOF)
        throw PaEndOfParse{0};
    // The character skip_comment returns, if it is not 0, is put back so that the scanner reads it
    // again.
    int c = skip_comment();
    if (c)
        vic_unput(c);
    pa_advance();
}

// `statement_list`: each statement's predecessor falls or jumps into it;
// the result holds the last statement's next list and all break and
// continue lists.
ParseValue pa_statement_list(bool (*closer)(int32_t))
{
    PaDepthGuard depth;
    ParseValue list{};
    // Also ends at the end of the input, so each caller tests for its closing token afterwards and
    // reports a syntax error if something else is there.
    while (!closer(pa_tok) && pa_tok != TOK_EOF) {
        backpatch(list.next_list, mark());
        list.next_list = nullptr;
        // Caught inside the loop, so an error costs one statement and the enclosing block goes on.
        // The jump lists of the broken statement are lost with it, and next_list is already null
        // at this point.
        try {
            ParseValue st = pa_statement();
            list.next_list = st.next_list;
            list.break_list = merge(list.break_list, st.break_list);
            list.continue_list = merge(list.continue_list, st.continue_list);
        } catch (PaSyntaxError &) {
            pa_recover();
        }
    }
    return list;
}

void pa_close_block(int32_t token)
{
    program_level(token);
    pa_advance();
}

bool pa_closes_while(int32_t t) { return t == K_ENDWHILE; }
bool pa_closes_repeat(int32_t t) { return t == K_UNTIL; }
bool pa_closes_then(int32_t t) { return t == K_ELSE || t == K_ENDIF; }
bool pa_closes_else(int32_t t) { return t == K_ENDIF; }
bool pa_closes_for(int32_t t) { return t == K_ENDFOR; }
bool pa_closes_case(int32_t t) { return t == K_CASE || t == K_DEFAULT || t == K_ENDCASE; }
bool pa_closes_select(int32_t t)
{
    return t == K_SELECTDO || t == K_SELECTEOS || t == K_SELECTEMPTY || t == K_SELECTERROR ||
           t == K_ENDSELECT;
}
bool pa_closes_update(int32_t t) { return t == K_UPDATEEMPTY || t == K_UPDATEERROR || t == K_ENDUPDATE; }
bool pa_closes_delete(int32_t t) { return t == K_DELETEEMPTY || t == K_DELETEERROR || t == K_ENDDELETE; }

// "while" c ... "endwhile".
ParseValue pa_while()
{
    // The code runs: NOP or RESETBUF, condition, body, branch back. The jump lists stay open until
    // the body has been read and are patched together at the end.
    int32_t start = statement_mark();
    pa_advance();
    int32_t nop;
    ParseValue c = pa_condition(&nop);
    int32_t body_start = mark();
    ParseValue body = pa_statement_list(pa_closes_while);
    if (pa_tok != K_ENDWHILE)
        pa_syntax();
    end_line_mark();
    pa_close_block(K_ENDWHILE);
    // With RESETBUF each round has to pass through it, so the loop returns to the start. Without
    // it, and with nothing emitted between the two addresses, the branch goes one byte further:
    // with start and nop both at 100, it returns to 101.
    if (c.type & 0x4)
        vic.code_buffer[nop] = RESETBUF;
    else if (start == nop)
        start = nop + 1;                  // the loop need not pass the NOP again
    backpatch(body.continue_list, start);
    backpatch(body.next_list, start);
    backpatch(c.true_list, body_start);
    cg_branch_to(BRA, start);
    ParseValue st{};
    // A false condition and the breaks leave the loop the same way, to whatever statement follows.
    // That statement counts as reachable even when the body ended in a RETURN.
    st.next_list = merge(c.false_list, body.break_list);
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
    return st;
}

// "repeat" ... "until" c.
ParseValue pa_repeat()
{
    pa_advance();
    int32_t start = statement_mark();
    ParseValue body = pa_statement_list(pa_closes_repeat);
    if (pa_tok != K_UNTIL)
        pa_syntax();
    // A CONTINUE arrives here and not at the top of the body, so the condition is still tested
    // before another round.
    int32_t test = statement_mark();
    // Closes the block before the condition is read, because "until" is the closing keyword and
    // the condition follows it.
    pa_close_block(K_UNTIL);
    int32_t nop;
    ParseValue c = pa_condition(&nop);
    if (c.type & 0x4)
        vic.code_buffer[nop] = RESETBUF;
    else if (test == nop)
        test = nop + 1;
    backpatch(body.continue_list, test);
    backpatch(body.next_list, test);
    backpatch(c.false_list, start);       // repeats while the condition is false
    ParseValue st{};
    st.next_list = merge(c.true_list, body.break_list);
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
    return st;
}

// "if" c "then" ... ["else" ...] "endif".
ParseValue pa_if()
{
    statement_mark();
    pa_advance();
    int32_t nop;
    ParseValue c = pa_condition(&nop);
    pa_expect(K_THEN);
    int32_t then_start = mark();
    ParseValue then_part = pa_statement_list(pa_closes_then);
    // Read before the else part, which clears the bit for its own statements.
    bool then_unreachable = vic.parser_state & VIC_PS_UNREACHABLE;
    bool else_unreachable = false;
    ParseValue else_part{};
    ParseValue st{};
    if (pa_tok == K_ELSE) {
        // Belongs to the end of the then part and must be emitted before else_start is marked; a
        // false condition has to arrive behind it.
        VicJumpList *over = forward_jump();
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
        pa_advance();
        int32_t else_start = mark();
        else_part = pa_statement_list(pa_closes_else);
        else_unreachable = vic.parser_state & VIC_PS_UNREACHABLE;
        backpatch(c.false_list, else_start);
        st.next_list = merge(merge(over, then_part.next_list), else_part.next_list);
        if (pa_tok != K_ENDIF)
            pa_syntax();
    } else {
        if (pa_tok != K_ENDIF)
            pa_syntax();
        st.next_list = merge(c.false_list, then_part.next_list);
    }
    pa_close_block(K_ENDIF);
    if (c.type & 0x4)
        vic.code_buffer[nop] = RESETBUF;
    backpatch(c.true_list, then_start);
    st.break_list = merge(then_part.break_list, else_part.break_list);
    st.continue_list = merge(then_part.continue_list, else_part.continue_list);
    // Only when both parts leave for good is the code after "endif" unreachable. Without an else
    // part else_unreachable stays false, since a false condition goes straight on.
    if (then_unreachable && else_unreachable)
        vic.parser_state |= VIC_PS_UNREACHABLE;
    else
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
    return st;
}

// The limit or step of a "for", taken out of the code stream: a constant,
// a single variable (perhaps negated), or a copy of its code.
struct PaLoopPart {
    // The kind tells which members count: value, or variable with negative, or bytes with refs. A
    // part left at its defaults is the constant 1, the step of a "for" without "step".
    enum Kind { CONSTANT_VALUE, VARIABLE, CODE } kind = CONSTANT_VALUE;
    int32_t value = 1;
    CompilerSymbol *variable = nullptr;
    bool negative = false;
    bool string_op = false;
    std::vector<unsigned char> bytes;
    std::vector<uint16_t> refs;
};

CompilerSymbol *pa_symbol_of_number(int number)
{
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_SYMBOL]; s; s = s->next)
        if (s->number == number)
            return s;
    return nullptr;
}

// The code [start, now) is exactly one push of a long constant: its value.
bool pa_constant_push(int32_t start, int32_t end, int32_t *value)
{
    if (end <= start)
        return false;
    const unsigned char *c = vic.code_buffer + start;
    int n = end - start;
    // Opcode and exact length must both fit, which rules out longer code that merely begins with a
    // constant. Operands stand with the high byte first: PUSHINT 1 44 is 300. The two short forms
    // hold no negative numbers.
    if (c[0] == PUSHBYTE && n == 2) { *value = c[1]; return true; }
    if (c[0] == PUSHINT && n == 3) { *value = (c[1] << 8) | c[2]; return true; }
    if (c[0] == PUSHLONG && n == 5) {
        *value = int32_t((uint32_t(c[1]) << 24) | (uint32_t(c[2]) << 16) | (uint32_t(c[3]) << 8) | c[4]);
        return true;
    }
    return false;
}

PaLoopPart pa_take_loop_part(int32_t start, const ParseValue &v, bool step)
{
    PaLoopPart part;
    part.string_op = vic.parser_state & VIC_PS_STRING_OP;
    int32_t end = cg_address();
    int32_t value = 0;
    const unsigned char *c = vic.code_buffer + start;
    // Asked before push_memory_clear below wipes the memory. A push counts only if it spans the
    // whole range, so a variable followed by further code is not taken for a single variable.
    const PushMemoryEntry *push = push_memory_at(start, end);
    if (push && push->symbol) {
        part.kind = PaLoopPart::VARIABLE;
        part.variable = push->symbol;
    } else if ((v.type & VIC_TYPE_MASK) == LONG && pa_constant_push(start, end, &value)) {
        part.kind = PaLoopPart::CONSTANT_VALUE;
        part.value = value;
    } else if (step && (v.type & VIC_TYPE_MASK) == LONG && end > start && c[end - start - 1] == NEG &&
               pa_constant_push(start, end - 1, &value)) {
        part.kind = PaLoopPart::CONSTANT_VALUE;     // "- c" is the constant -c
        part.value = -value;
    } else if (step && end - start == 3 && c[0] == TX_NEG &&
               (part.variable = pa_symbol_of_number((c[1] << 8) | c[2])) != nullptr) {
        part.kind = PaLoopPart::VARIABLE;
        part.negative = true;
    } else {
        part.kind = PaLoopPart::CODE;
        // The code is cut out here and emitted again at the end of the loop, where it runs once
        // per round. Its label counts go with it, since the lines below clear them at the old
        // place.
        part.bytes.assign(c, c + (end - start));
        part.refs.assign(cg_refcounts() + start, cg_refcounts() + end);
    }
    std::fill(cg_refcounts() + start, cg_refcounts() + end, uint16_t(0));
    cg_set_address(start);
    push_memory_clear();
    return part;
}

void pa_emit_loop_part(const PaLoopPart &part)
{
    switch (part.kind) {
    case PaLoopPart::CONSTANT_VALUE:
        push_long_constant(part.value);
        break;
    case PaLoopPart::VARIABLE:
        __push(part.variable);
        break;
    case PaLoopPart::CODE: {
        int32_t at = cg_address();
        cg_reserve(int32_t(part.bytes.size()));
        for (unsigned char b : part.bytes)
            code(b);
        // The counts are added at the same offsets from the new start. The constant and variable
        // kinds go through the ordinary push functions instead and stay open to combining, which
        // copied code does not.
        for (size_t i = 0; i < part.refs.size(); i++)
            cg_refcounts()[at + int32_t(i)] += part.refs[i];
        push_memory_clear();
        break;
    }
    }
}

// "for" v "=" start "to" limit ["step" step] ... "endfor".
ParseValue pa_for()
{
    pa_advance();
    int32_t start = statement_mark();
    if (pa_tok != TOK_NAME)
        pa_syntax();
    CompilerSymbol *v = pa_sym;
    vic_resolve_name(v);
    pa_advance();
    if (pa_tok != TOK_EQ)
        pa_syntax();
    // The push of the variable followed by the start value is the form that assign_opt can fold
    // into one storing instruction.
    __push(v);
    pa_advance();
    ParseValue from = pa_expression(1);
    pa_numeric(from);
    if (pa_tok != K_TO)
        pa_syntax();
    if (v->dims || (v->flags & STRING) || (v->flags & CONST_ARG))
        error("'%s' not allowed as loop-variable.", v->name);
    assign_opt(start, cg_address());
    // Cleared so that limit.string_op tells of the limit alone and not of the start value.
    vic.parser_state &= ~VIC_PS_STRING_OP;
    int32_t limit_at = cg_address();
    pa_advance();
    ParseValue to = pa_expression(1);
    pa_numeric(to);
    PaLoopPart limit = pa_take_loop_part(limit_at, to, false);
    // The loop is laid out as body, increment, test, and the first round enters at the test. "for
    // i = 5 to 3" therefore runs its body zero times.
    VicJumpList *to_test = forward_jump();
    PaLoopPart step;
    if (pa_tok == K_STEP) {
        vic.parser_state &= ~VIC_PS_STRING_OP;
        pa_advance();
        int32_t step_at = cg_address();
        ParseValue by = pa_expression(1);
        pa_numeric(by);
        step = pa_take_loop_part(step_at, by, true);
    }
    int32_t body_start = body_line_mark();
    ParseValue body = pa_statement_list(pa_closes_for);
    if (pa_tok != K_ENDFOR)
        pa_syntax();
    uint32_t end_line = vic.line;
    pa_close_block(K_ENDFOR);
    ParseValue st{};
    st.next_list = body.break_list;
    // Falling out of the body and CONTINUE both arrive before the increment, so neither skips it.
    backpatch(body.next_list, cg_address());
    backpatch(body.continue_list, cg_address());
    if (limit.string_op)
        code(RESETBUF);
    {
        uint32_t saved = vic.line;
        vic.line = end_line;
        end_line_mark();
        vic.line = saved;
    }
    // The increment.
    int32_t increment = cg_address();
    if (step.kind == PaLoopPart::CONSTANT_VALUE && step.value == 1) {
        code2(X_INCR, v->number);
    } else if (step.kind == PaLoopPart::CONSTANT_VALUE) {
        // Emitted as plain instructions for v = v + step, past the generation-time combiners.
        code2(PUSH, v->number);
        code2(PUSH, v->number);
        push_long_constant(step.value);
        code(ADD);
        code(MOVE);
    } else if (step.kind == PaLoopPart::CODE) {
        // The copied step comes first and the variable second, so the remembered push next to the
        // addition is the variable's. Addition gives the same sum in either order.
        __push(v);
        pa_emit_loop_part(step);
        __push(v);
        oper_opt(&p_add);
        assign_opt(increment, cg_address());
    } else {
        __push(v);
        __push(v);
        __push(step.variable);
        oper_opt(step.negative ? &p_sub : &p_add);
        assign_opt(increment, cg_address());
    }
    push_memory_clear();
    // The test, where the first jump arrives.
    backpatch(to_test, cg_address());
    __push(v);
    pa_emit_loop_part(limit);
    if (step.kind == PaLoopPart::CONSTANT_VALUE) {
        // The sign of a constant step is known now and picks the comparison: upwards the loop goes
        // on while v is at most the limit, downwards while it is at least the limit.
        cg_branch_to(step.value >= 0 ? CBLE : CBGE, body_start);
    } else {
        // The step's sign is not known while compiling, so the loop goes on while (v - limit) *
        // step is at most 0. With limit 10 and step 2, v = 7 gives -6 and goes on, v = 12 gives 4
        // and stops; with limit 5 and step -2, v = 8 gives -6 and goes on.
        oper_opt(&p_sub);
        if (step.kind == PaLoopPart::CODE) {
            // Step code is emitted a second time, after the copy in the increment, so the
            // expression is evaluated twice per round.
            pa_emit_loop_part(step);
        } else {
            __push(step.variable);
            if (step.negative)
                neg_opt();
        }
        oper_opt(&p_mul);
        cg_branch_to(TBLE, body_start);
    }
    push_memory_clear();
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
    return st;
}

// "on" "case" value { "case" value ":" body | "default" ":" body } "endcase".
ParseValue pa_case()
{
    pa_advance();
    if (pa_tok != K_CASE)
        pa_syntax();
    // pa_statement opens the other constructs itself; this one starts with "on", so its block is
    // opened here, when the CASE has been seen.
    program_level(K_CASE);
    pa_advance();
    int32_t switch_at = mark();
    ParseValue sw = pa_expression(1);
    pa_value(sw);
    CaseSwitchValue switch_value{};
    case_switch_value(&switch_value, switch_at, sw);
    // Leads from the switch value over the entries' bodies. It stays open until case_statement_end
    // gets it, when the values of the entries are known.
    VicJumpList *dispatch = forward_jump();
    CaseEntries entries{};
    case_entries_init(&entries);
    while (pa_tok == K_CASE || pa_tok == K_DEFAULT) {
        CaseValue *entry;
        if (pa_tok == K_CASE) {
            pa_advance();
            int32_t value_at = mark();
            ParseValue cv = pa_expression(1);
            pa_value(cv);
            entry = case_value(value_at, cv);
            case_value_check(&switch_value, entry);
        } else {
            pa_advance();
            entry = case_default();
        }
        pa_expect(TOK_COLON);
        ParseValue body = pa_statement_list(pa_closes_case);
        case_entry_end(&entries, entry, &body);
    }
    if (pa_tok != K_ENDCASE)
        pa_syntax();
    // Closes the block without reading on, so that the code of case_statement_end is emitted while
    // vic.line still belongs to "endcase".
    program_level(K_ENDCASE);
    ParseValue st{};
    case_statement_end(&entries, &switch_value, dispatch, &st);
    pa_advance();
    return st;
}

// Embedded SQL: the text after the keyword up to the first clause keyword.
void pa_sql_text(const char *verb, int low, int high)
{
    // The SQL side is set up at the first query. Should it leave no buffer, the local one takes
    // the text, so that the source is still read as far as the next clause.
    if (!vic.sql_buffer) {
        init_sql();
        vic_sql_init();
    }
    char scratch[VIC_SQL_BUFFER_SIZE];
    char *buffer = vic.sql_buffer ? vic.sql_buffer : scratch;
    int prefix = snprintf(buffer, VIC_SQL_BUFFER_SIZE, "%s ", verb);
    int32_t t = vicyacc_scan(buffer + prefix, VIC_SQL_BUFFER_SIZE - prefix - 1, low, high);
    // The text did not fit. It is reported once, and the rest is read in pieces that are thrown
    // away until a keyword of the range turns up, so that parsing resumes at the right token.
    if (t < 0) {
        error("Buffer %d Kb too small for %s statement.", 8, verb);
        buffer[VIC_SQL_BUFFER_SIZE - 1] = 0;
        char rest[1024];
        do
            t = vicyacc_scan(rest, sizeof rest, low, high);
        while (t < 0);
    }
    pa_tok = t;
    pa_sym = vic.current_token;
    vic.lookahead = pa_tok;
}

// One explicit bind: "selectbind" (n, variable), "wherebind" (n, value) or
// "bindinput" (n, value); returns the branch to the error section.
VicJumpList *pa_bind_clause()
{
    int32_t kind = pa_tok;
    CompilerSymbol *id = select_level(-3);
    pa_advance();
    pa_expect(TOK_LP);
    // The call takes three arguments in this order: the query's id, the bind number, and the
    // variable or value. "selectbind" accepts just a variable there, the other two kinds any
    // expression.
    if (id)
        __push(id);
    ParseValue n = pa_expression(1);
    pa_numeric(n);
    pa_expect(TOK_COMMA);
    if (kind == K_SELECTBIND) {
        if (pa_tok != TOK_NAME)
            pa_syntax();
        pa_variable();
    } else {
        ParseValue v = pa_expression(1);
        pa_value(v);
    }
    pa_expect(TOK_RP);
    int function = kind == K_SELECTBIND ? VIC_SQL_SELECT_BIND
                   : kind == K_WHEREBIND ? VIC_SQL_WHERE_BIND : VIC_SQL_BIND_INPUT;
    code3sb(JSR, vic.sql_functions[function], 3);
    push_memory_clear();
    // The branch stays open, since the error section's address is not known until pa_sql has read
    // the sections.
    return makelist(cg_branch(TBNE));
}

// The end of a query inside a "return": "sql.break" with its id.
void pa_sql_break(CompilerSymbol *id)
{
    __push(id);
    code3sb(JSR_P, vic.sql_functions[VIC_SQL_BREAK], 1);
    push_memory_clear();
}

// "select", "update" and "delete" with their SQL text, binds and sections
// (the code's layout is described in vic_sql.h).
ParseValue pa_sql()
{
    int32_t verb = pa_tok;
    bool is_select = verb == K_SELECT;
    const char *name = is_select ? "select" : verb == K_UPDATE ? "update" : "delete";
    uint32_t start_line = vic.line;
    CompilerSymbol *id = select_level(-3);
    // The id was made by program_level when pa_statement opened the block. select_level gives null
    // when queries are nested deeper than VIC_MAX_QUERY_IDS; then no SQL calls are generated, but
    // the sections are still parsed.
    if (id) {
        add_symbol_list(id);
        add_fun_extern(vic.current_scope, id);
    }
    statement_mark();
    // The text ends at the first keyword whose number lies in the given range: 352 to 358 for
    // select, 361 to 366 for update, 361 to 367 for delete. The numbering of the clause keywords
    // in the enum above is therefore part of this logic.
    if (is_select)
        pa_sql_text(name, K_WHEREBIND, K_ENDSELECT);
    else
        pa_sql_text(name, K_BINDINPUT, verb == K_UPDATE ? K_ENDUPDATE : K_ENDDELETE);
    VicJumpList *errors = nullptr;
    if (id && vic.sql_buffer) {
        errors = generate_sql_parse_code(id);
        push_memory_clear();
        vic_sql_check(start_line);
        errors = merge(errors, generate_sql_bind_code(vic.sql_buffer, id));
        push_memory_clear();
    }
    if (is_select) {
        while (pa_tok == K_SELECTBIND || pa_tok == K_WHEREBIND)
            errors = merge(errors, pa_bind_clause());
    } else {
        while (pa_tok == K_BINDINPUT)
            errors = merge(errors, pa_bind_clause());
    }
    mark();
    VicSqlOutcome out{};
    if (id) {
        out = generate_sql_exec_code(is_select, id);
        push_memory_clear();
    }
    errors = merge(errors, out.error);
    int32_t fetch_point = out.fetch_point;
    // Taken after a successful execution. For a select it leads to the do section, for update and
    // delete past the sections to the end.
    VicJumpList *to_first = forward_jump();

    // The sections: 0 do, 1 end of set, 2 empty, 3 error.
    struct Section {
        bool present = false;
        bool unreachable = false;
        int32_t address = 0;
        VicJumpList *next = nullptr, *breaks = nullptr, *continues = nullptr;
    } sec[4];
    // CONTINUE is allowed in the two sections from which the next row can be fetched, "selectdo"
    // and "selecterror"; both lists are patched to the fetch point below.
    static const struct { int32_t token; int index; const char *text; bool no_continue; } kinds[] = {
        {K_SELECTDO, 0, "SELECTDO", false},      {K_SELECTEOS, 1, "SELECTEOS", true},
        {K_SELECTEMPTY, 2, "SELECTEMPTY", true}, {K_SELECTERROR, 3, "SELECTERROR", false},
        {K_UPDATEEMPTY, 2, "UPDATEEMPTY", true}, {K_UPDATEERROR, 3, "UPDATEERROR", true},
        {K_DELETEEMPTY, 2, "DELETEEMPTY", true}, {K_DELETEERROR, 3, "DELETEERROR", true},
    };
    bool (*closer)(int32_t) = is_select ? pa_closes_select : verb == K_UPDATE ? pa_closes_update : pa_closes_delete;
    int32_t end = is_select ? K_ENDSELECT : verb == K_UPDATE ? K_ENDUPDATE : K_ENDDELETE;
    VicJumpList *to_end = nullptr;
    while (pa_tok != end && closer(pa_tok)) {
        const auto *k = &kinds[0];
        for (const auto &x : kinds)
            if (x.token == pa_tok)
                k = &x;
        Section &s = sec[k->index];
        bool duplicate = s.present;
        if (duplicate)
            error("%s already present.", k->text);
        pa_advance();
        int32_t address = mark();
        ParseValue body = pa_statement_list(closer);
        bool unreachable = vic.parser_state & VIC_PS_UNREACHABLE;
        VicJumpList *continues = body.continue_list;
        if (continues && k->no_continue) {
            // Left unpatched: no object is written after a reported error.
            error("CONTINUE not allowed in %s.", k->text);
            continues = nullptr;
        }
        VicJumpList *next = merge(body.next_list, forward_jump());
        if (duplicate) {
            // A second section of the same kind is parsed for its errors, but no branch leads to
            // it; the first one keeps the address, and the jumps of this one go to the end.
            to_end = merge(to_end, merge(merge(next, body.break_list), continues));
        } else {
            s.present = true;
            s.address = address;
            // A break ends at the statement's end, so a section that contains one does not cut off
            // the code behind the query.
            s.unreachable = unreachable && !body.break_list;
            s.next = next;
            s.breaks = body.break_list;
            s.continues = continues;
        }
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
    }
    if (pa_tok != end)
        pa_syntax();
    // Missing sections: one BRA each, at the current address.
    if (is_select && !sec[0].present) {
        sec[0].present = true;
        sec[0].address = cg_address();
        // With an end-of-set section the generated branch fetches again until the set is used up.
        // Without one it leaves after the first row, as a "break" would.
        if (sec[1].present) {
            warning(16, "Missing selectdo; loop until selecteos.");
            cg_branch_to(BRA, fetch_point);
        } else {
            warning(16, "Missing selectdo; break generated.");
            sec[0].next = forward_jump();
            // The generated section ends the statement like a "break".
            sec[0].breaks = sec[0].next;
            sec[0].next = nullptr;
        }
    }
    // Update and delete have no sections 0 and 1, so they start at 2. A generated section keeps
    // unreachable at false, because it leads straight to the end.
    for (int i = is_select ? 1 : 2; i < 4; ++i)
        if (!sec[i].present) {
            sec[i].present = true;
            sec[i].address = cg_address();
            sec[i].next = forward_jump();
        }
    end_line_mark();
    backpatch(errors, sec[3].address);
    backpatch(out.empty, sec[2].address);
    if (is_select) {
        backpatch(out.end_of_set, sec[1].address);
        backpatch(to_first, sec[0].address);
        // The end of the do section, and CONTINUE in it or in the error section, go on with the
        // next row. The lists are cleared afterwards so that the loop below does not also patch
        // them to the end.
        backpatch(merge(merge(sec[0].next, sec[0].continues), sec[3].continues), fetch_point);
        sec[0].next = sec[0].continues = sec[3].continues = nullptr;
    } else {
        to_end = merge(to_end, to_first);
    }
    for (Section &s : sec)
        to_end = merge(to_end, merge(merge(s.next, s.breaks), s.continues));
    // All the remaining exits meet before generate_sql_end_code, so its code runs whichever
    // section was left.
    backpatch(to_end, cg_address());
    if (id)
        generate_sql_end_code(id);
    push_memory_clear();
    // Control cannot get past a select when neither the error nor the empty section comes through
    // and the row loop has no way out, either because the do section leaves for good or because
    // the end-of-set section does.
    bool unreachable = is_select && sec[3].unreachable && sec[2].unreachable &&
                       (sec[0].unreachable || sec[1].unreachable);
    pa_close_block(end);
    if (unreachable)
        vic.parser_state |= VIC_PS_UNREACHABLE;
    // The jumps have been patched above, so no list goes to the caller.
    return ParseValue{};
}

// `assignment` → `mark` `name` `subscripts` EQUALS `operator_mark` `value`.
void pa_assignment()
{
    CompilerSymbol *target = pa_sym;
    if (vic_resolve_name(target) == TOK_ENUM_CONST)
        pa_syntax("syntax error - cannot backup");
    // Marks the push of the target; assign_opt needs the range from here to the end of the value.
    int32_t start = mark();
    pa_advance();
    ParseValue t = pa_symbol_value(target, pa_base_type(target));
    pa_subscripts(t, target);
    if (pa_tok != TOK_EQ)
        pa_syntax();
    uint32_t line = vic.line;
    pa_advance();
    ParseValue v = pa_expression(1);
    pa_value(v);
    // The checks speak of the line of "=". check_type gets the target in the place where other
    // callers pass an operator, so the target's own line is lent the same number and put back
    // afterwards.
    uint32_t saved_line = vic.line, saved_symbol_line = target->line;
    vic.line = line;
    target->line = line;
    if (target->flags & CONST_ARG)
        error("Assignment to const '%s' not possible.", target->name);
    check_type(t.type, target, v.type, t.domain, v.domain);
    // A string against a number is a type error already; its dimension
    // counts would only repeat it.
    if ((v.type & VIC_TYPE_MASK) && !((t.type ^ v.type) & STRING))
        check_dims_assign(t.type, t.dims, v.dims);
    else if (!(v.type & VIC_TYPE_MASK))
        save_fun_arg(v.symbol, t.type & VIC_TYPE_MASK, t.domain, t.dims, nullptr, 0);
    target->line = saved_symbol_line;
    vic.line = saved_line;
    assign_opt(start, cg_address());
}

void pa_return()
{
    // Emits "sql.break" for the open queries, innermost first, ahead of the code for the return
    // value. The queries stay on the list, because the source after this statement is still inside
    // them.
    select_level(-4);
    pa_advance();
    CompilerSymbol *f = vic.current_scope;
    bool in_main = !f || f == vic.main_function;
    if (pa_tok == TOK_LP) {
        pa_advance();
        ParseValue v = pa_expression(1);
        pa_value(v);
        if (pa_tok != TOK_RP)
            pa_syntax();
        uint32_t line = vic.line;
        pa_advance();
        uint32_t saved_line = vic.line;
        vic.line = line;
        if (in_main) {
            error("RETURN(exp) not allowed in main.");
        } else if (!(f->flags & VIC_TYPE_MASK)) {
            error("Return value for void function '%s' not allowed.", f->name);
        } else if (v.type & VIC_TYPE_MASK) {
            check_return_type(f, v.type, v.domain, v.dims);
        } else {
            // The returned value is a call without a known type; this function's own result type
            // is recorded as the one expected of it.
            save_fun_arg(v.symbol, f->flags & VIC_TYPE_MASK, static_cast<const DdDomain *>(f->body),
                         f->dims, nullptr, 0);
        }
        vic.line = saved_line;
        if (!in_main) {
            cg_note_value_return(f);
            code(RET);
        }
    } else {
        if (in_main)
            error("RETURN not allowed in main.");
        else if (f->flags & VIC_TYPE_MASK)
            error("Function '%s' should return a value.", f->name);
        code(RET);
    }
    push_memory_clear();
    vic.parser_state |= VIC_PS_UNREACHABLE;
}

// A list of values; returns their count.
int pa_expression_list()
{
    int count = 0;
    for (;;) {
        ParseValue v = pa_expression(1);
        pa_value(v);
        count++;
        if (pa_tok != TOK_COMMA)
            return count;
        pa_advance();
    }
}

// A call of "#input" or "#output" with `count` values on the stack.
void pa_io_call(int32_t function, int count)
{
    // JSR_P carries the number of arguments; JSR_0P is the form without arguments and has no such
    // operand.
    if (count)
        code3sb(JSR_P, function, count);
    else
        code2(JSR_0P, function);
    push_memory_clear();
}

void pa_input()
{
    pa_advance();
    if (pa_tok == TOK_LP) {
        pa_advance();
        pa_expect(K_PROMPT);
        if (pa_tok != TOK_EQ)
            pa_syntax();
        pa_advance();
        int n = pa_expression_list();
        pa_expect(TOK_RP);
        pa_io_call(vic.output_function, n);
    }
    int count = 0;
    // The list may be empty, and the input function is then called with no arguments. The
    // variables themselves are pushed, whole and without subscripts.
    while (pa_tok == TOK_NAME) {
        vic_resolve_name(pa_sym);
        __push(pa_sym);
        count++;
        pa_advance();
        if (pa_tok != TOK_COMMA)
            break;
        pa_advance();
        if (pa_tok != TOK_NAME)
            pa_syntax();
    }
    pa_io_call(vic.input_function, count);
}

void pa_line_directive()
{
    pa_advance();
    int sign = 0;
    if (pa_tok == TOK_ADD) {
        sign = pa_sym->number == SUB ? -1 : 1;
        pa_advance();
    }
    if (pa_tok != TOK_LONG_CONST)
        pa_syntax();
    // The sign only switches the LINE instructions; the number is the line
    // of the text after the directive either way.
    int line = atoi(pa_sym->name);
    pa_operator_mark();
    pa_advance();
    if (pa_tok != TOK_STRING_CONST)
        pa_syntax();
    // No sign switches the LINE instructions on, a sign switches them off.
    cg_line_directive(pa_sym->name, line, sign == 0);
    pa_advance();
}

// Items allowed both at top level and as statements; true when one was read.
bool pa_common_item()
{
    // Returns false with the token untouched, so that pa_statement and pa_item can go on to their
    // own cases. The two debug switches are accepted and have no further effect here.
    switch (pa_tok) {
    case K_FUNCTION:
        pa_function_definition();
        return true;
    case TOK_LINE:
        pa_line_directive();
        return true;
    case TOK_CONTON:
        pa_advance();
        if (pa_tok != TOK_STRING_CONST)
            pa_syntax();
        vic.context = pa_sym->name;
        pa_advance();
        return true;
    case TOK_CONTOFF:
        vic.context = nullptr;
        pa_advance();
        return true;
    case K_DLLUSAGE: case K_FUNCTIONUSAGE: {
        int kind = pa_tok == K_DLLUSAGE ? 0 : 1;
        // Reads the description straight from the source behind the keyword, which is why no
        // pa_advance comes before it.
        char *text = read_description(kind);
        save_description(text, kind);
        pa_advance();
        return true;
    }
    case K_DEBUG_ON: case K_DEBUG_OFF:
        pa_advance();
        return true;
    default:
        if (pa_is_storage_keyword(pa_tok) || pa_is_type_keyword(pa_tok)) {
            pa_variable_declaration();
            return true;
        }
        return false;
    }
}

void pa_ident_directive()
{
    pa_advance();
    if (pa_tok != TOK_STRING_CONST)
        pa_syntax();
    add_ident_list2(pa_sym->name);
    pa_advance();
}

// "base" v "at" a subscripts.
void pa_base()
{
    pa_advance();
    if (pa_tok != TOK_NAME)
        pa_syntax();
    CompilerSymbol *v = pa_sym;
    vic_resolve_name(v);
    pa_advance();
    pa_expect(K_AT);
    if (pa_tok != TOK_NAME)
        pa_syntax();
    CompilerSymbol *at = pa_sym;
    vic_resolve_name(at);
    pa_advance();
    int32_t start = mark();
    bool valid = true;
    if (!(v->flags & BASED)) {
        error("Variable '%s' is not BASED.", v->name);
        valid = false;
    } else if (!v->dims) {
        error("Base '%s' ;should be string or array.", v->name);
        valid = false;
    }
    __push(v);
    ParseValue a = pa_symbol_value(at, pa_base_type(at));
    pa_subscripts(a, at);
    if (!at->dims)
        error("Base at numeric variables not allowed.");
    if ((v->flags & VIC_TYPE_MASK) != (at->flags & VIC_TYPE_MASK))
        error("Unequal types in base statement.");
    // An invalid base variable does not stop the subscripts from being parsed and checked. The
    // code they produced is then taken back, label counts first, as if the statement had not been
    // there.
    if (valid) {
        code(BASE);
    } else {
        std::fill(cg_refcounts() + start, cg_refcounts() + cg_address(), uint16_t(0));
        cg_set_address(start);
    }
    push_memory_clear();
}

ParseValue pa_statement()
{
    ParseValue st{};
    if (pa_common_item())
        return st;
    switch (pa_tok) {
    case TOK_LABEL: {
        CompilerSymbol *l = pa_operator_mark();
        pa_advance();
        pa_expect(TOK_COLON);
        cg_define_label(l);
        return st;
    }
    case TOK_LB: {
        pa_advance();
        // The inner block's next, break and continue lists are handed on unchanged, so braces
        // alone do not affect where a jump leads.
        ParseValue inner = pa_statement_list(pa_closes_body);
        pa_expect(TOK_RB);
        return inner;
    }
    case K_WHILE: case K_REPEAT: case K_IF: case K_FOR: case K_SELECT: case K_UPDATE:
    case K_DELETE: {
        int32_t t = pa_tok;
        // Opened while the keyword is still the current token, so that a missing end is reported
        // with its line. The function called below closes the block at its own end keyword.
        program_level(t);                         // `construct_open`
        switch (t) {
        case K_WHILE: return pa_while();
        case K_REPEAT: return pa_repeat();
        case K_IF: return pa_if();
        case K_FOR: return pa_for();
        default: return pa_sql();
        }
    }
    default:
        break;
    }
    statement_mark();
    switch (pa_tok) {
    case K_ON:
        return pa_case();
    case K_BREAK: case K_CONTINUE: {
        int32_t t = pa_tok;
        pa_advance();
        // Anything but 0 means that no enclosing block accepts the statement and the error has
        // been reported; no jump is made then, and the code after it stays reachable.
        if (program_level(t) == 0) {
            VicJumpList *j = forward_jump();
            if (t == K_BREAK)
                st.break_list = j;
            else
                st.continue_list = j;
            vic.parser_state |= VIC_PS_UNREACHABLE;
        }
        return st;
    }
    case K_BASE:
        pa_base();
        return st;
    case TOK_NAME:
        pa_assignment();
        return st;
    case K_PRINT: {
        pa_advance();
        int n = pa_expression_list();
        pa_io_call(vic.output_function, n);
        return st;
    }
    case K_INPUT:
        pa_input();
        return st;
    case K_END:
        pa_advance();
        pa_expect(TOK_LP);
        pa_expect(TOK_RP);
        vic_generate_code_exit(0);
        vic.parser_state |= VIC_PS_UNREACHABLE;
        return st;
    case K_RETURN:
        pa_return();
        return st;
    case K_GOTO: {
        // The name after GOTO has to be looked up among the labels while it is scanned, so the
        // mode is set before the read. It is set back at once, since the next pa_advance reads
        // ordinary names again.
        vic.lookup_class = VIC_LOOKUP_LABELS;       // `label_mode`
        pa_advance();
        vic.lookup_class = VIC_LOOKUP_NAMES;
        if (pa_tok != TOK_LABEL)
            pa_syntax();
        golabel(pa_sym);
        pa_advance();
        vic.parser_state |= VIC_PS_UNREACHABLE;
        return st;
    }
    case TOK_FUNCTION:
        pa_call(VIC_USE_STATEMENT);
        return st;
    case TOK_IDENT_DIR:
        pa_ident_directive();
        return st;
    default:
        pa_syntax();
    }
}

// `item` of the top level.
void pa_item()
{
    if (pa_common_item())
        return;
    switch (pa_tok) {
    case TOK_IDENT_DIR:
        pa_ident_directive();
        return;
    case K_COMMON:
        pa_advance();
        for (;;) {
            if (pa_tok != TOK_NAME)
                pa_syntax();
            CompilerSymbol *s = pa_sym;
            vic_resolve_name(s);
            decl_common_variable(s);
            pa_advance();
            if (pa_tok != TOK_COMMA)
                break;
            pa_advance();
        }
        return;
    default:
        pa_syntax();
    }
}

}  // namespace

// ------------------------------------------------------------ block tracking

int program_level(int token)
{
    // Serves four purposes by its argument. An opening keyword pushes a block and returns the
    // depth, a closing one pops and returns 0. BREAK and CONTINUE return 0 when allowed, 1 after
    // an error. 0 ends a function: what is still open is reported, innermost first, and forgotten,
    // with result 1. Other tokens return the depth.
    switch (token) {
    case K_FOR: case K_WHILE: case K_REPEAT: case K_IF: case K_CASE: case K_SELECT: case K_UPDATE:
    case K_DELETE:
        if (token == K_SELECT || token == K_UPDATE || token == K_DELETE)
            select_level(-1);
        pa_blocks.push_back({token, vic.line});
        if (token != K_IF)
            pa_break_count++;
        if (token != K_IF && token != K_CASE)
            pa_continue_count++;
        return static_cast<int>(pa_blocks.size());
    case K_ENDIF: case K_ENDCASE: case K_ENDFOR: case K_ENDWHILE: case K_UNTIL: case K_ENDSELECT:
    case K_ENDUPDATE: case K_ENDDELETE:
        // The popped block is not compared with the closing token; the parsing functions have
        // checked that the keyword fits before they call this.
        if (!pa_blocks.empty())
            pa_blocks.pop_back();
        if (token == K_ENDCASE) {
            pa_break_count--;
        } else if (token != K_ENDIF) {
            if (token == K_ENDSELECT || token == K_ENDUPDATE || token == K_ENDDELETE)
                select_level(-2);
            pa_break_count--;
            pa_continue_count--;
        }
        return 0;
    case K_BREAK:
        if (pa_break_count)
            return 0;
        error("Illegal 'BREAK'.");
        return 1;
    case K_CONTINUE:
        if (pa_continue_count)
            return 0;
        error("Illegal 'CONTINUE'.");
        return 1;
    case 0: {
        if (pa_blocks.empty()) {
            pa_break_count = pa_continue_count = 0;
            return 0;
        }
        for (auto it = pa_blocks.rbegin(); it != pa_blocks.rend(); ++it)
            error("Missing '%s' at line %d.", pa_missing_text(it->token), it->line);
        pa_blocks.clear();
        pa_break_count = pa_continue_count = 0;
        select_level(0);
        return 1;
    }
    default:
        return static_cast<int>(pa_blocks.size());
    }
}

CompilerSymbol *select_level(int command)
{
    // Commands: -1 opens a query and creates its id variable, -2 closes the innermost, -3 returns
    // the innermost id, -4 emits the break calls for a RETURN, and 0 forgets the lot at the end of
    // a function.
    switch (command) {
    case -1: {
        char name[32];
        // The number goes up before it is used, so the first variable is sql_id__1. It is an
        // ordinary declared long without an owner.
        snprintf(name, sizeof name, "sql_id__%d", ++pa_query_counter);
        CompilerSymbol *s = addsymbol(nullptr, name, IDENT | DECLARED | LONG, TOK_NAME);
        pa_query_ids.push_back(s);
        return s;
    }
    case -2:
        if (!pa_query_ids.empty())
            pa_query_ids.pop_back();
        return nullptr;
    case -3:
        // Ids beyond VIC_MAX_QUERY_IDS are kept on the list, so that opening and closing stay in
        // step, but are not handed out.
        if (pa_query_ids.empty() || pa_query_ids.size() > VIC_MAX_QUERY_IDS)
            return nullptr;
        return pa_query_ids.back();
    case -4:
        for (auto it = pa_query_ids.rbegin(); it != pa_query_ids.rend(); ++it)
            pa_sql_break(*it);
        return nullptr;
    case 0:
        pa_query_ids.clear();
        return nullptr;
    default:
        return nullptr;
    }
}

// -------------------------------------------------------------------- parse

int vicyacc_parse()
{
    cg_init();
    // Both hooks have to be in place before the first token is read.
    vic_level_check = pa_level_check;
    vic_function_name_test = pa_function_name_test;
    int result = 0;
    pa_depth = 0;
    try {
        pa_advance();
        while (pa_tok != TOK_EOF) {
            // An error outside any statement list closes whatever function was begun and resumes
            // after the line. If pa_recover finds the end of the input, its PaEndOfParse leaves
            // this handler and is caught by the outer one.
            try {
                pa_item();
            } catch (PaSyntaxError &) {
                pa_close_function();            // with its return and frame code
                pa_recover();
            }
        }
    } catch (PaEndOfParse &e) {
        pa_close_function();
        result = e.code;
    }
    vic.current_scope = nullptr;
    return result;
}

void compile_control()
{
    yy_set_message_func(yacc_error);
    cg_reset();
    cg_init();
    vic_init_symtab();
    allocate_object_buffers();
    vic.current_scope = nullptr;
    int in_standard = 0;
    // The built-ins' prototypes come from a system header, which is parsed as a source of its own
    // before the user's file. When it is not found, that first parse is left out.
    char *path = explode_system_include(vic.include_list, "vic_vshell", &in_standard);
    if (path) {
        start_file(path);
        if (vic.lex_debug) {
            warning(11, "vic compiled with -DLEXDEBUG. (slower)");
            vic.std_include = 1;
        }
        const char *base = strrchr(vic.source_name, '/');
        base = base ? base + 1 : vic.source_name;
        // Has to be known before the header is parsed, because pa_function_definition uses it for
        // the reserved functions declared there. A base name beginning "axq" or "atm" counts.
        vic_tools_source = strlen(base) >= 3 && ((base[1] == 'x' && base[2] == 'q') ||
                                                (base[1] == 't' && base[2] == 'm'));
        vicyacc_parse();
        vic.std_include = 0;
    }
    if (vic.lex_debug && (vic.options & VIC_OPT_PREPROC_NOSTD))
        vic.output_on = 1;
    init_object();
    // The second parse uses the same symbol table, so the names declared by the header are known
    // to the source.
    start_file(vic.source_name);
    vicyacc_parse();
    preprocess(0);
    update_where_used_dlls();
    // These checks come after both parses, since a function may be called before its header and a
    // variable may find its first use in the last function.
    check_not_used();
    check_undefined_functions();
}
