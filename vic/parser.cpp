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
// source line and resumes; nothing is emitted for the broken statement.
// An error at the end of the input ends the parse.
//
// Invariant: `pa_tok` and `vic.lookahead` are the token being looked at;
// `vic.current_token` is its symbol.
#include "vic/parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "lib/al_1/mal.h"

#include "lib/dbc/dbc.h"
#include "vic/codegen.h"
#include "vic/decl.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/preproc.h"
#include "vic/scanner.h"
#include "vic/typecheck.h"

int vicyacc_nerrs = 0;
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

struct PaSyntaxError {};            // unwinds to the nearest recovery point
struct PaEndOfParse { int code; };  // ends the parse with a result

int32_t pa_tok;
CompilerSymbol *pa_sym;

// Nesting of expressions and statement lists; the parser gives up beyond
// the depth its stack allows instead of exhausting the machine's stack.
int pa_depth;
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

void pa_advance()
{
    pa_tok = vicyacc_lex();
    pa_sym = vic.current_token;
    vic.lookahead = pa_tok;
}

[[noreturn]] void pa_syntax(const char *text = "syntax error")
{
    vicyacc_error(text);
    vicyacc_nerrs++;
    throw PaSyntaxError{};
}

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
    uint16_t line, saved = 0;
    explicit PaLineAt(uint16_t l) : line(l) {}
    void enter() { saved = vic.line; vic.line = line; }
    void leave() { vic.line = saved; }
};

ParseValue pa_empty_value()
{
    ParseValue v{};
    v.address = cg_address();
    return v;
}

// ---------------------------------------------------------- block tracking

struct PaBlock {
    int32_t token;
    uint16_t line;
};
std::vector<PaBlock> pa_blocks;
int pa_break_count, pa_continue_count;
std::vector<CompilerSymbol *> pa_query_ids;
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

int pa_level_check() { return program_level(0); }

// ---------------------------------------------------------------- values

uint32_t pa_base_type(const CompilerSymbol *s) { return s->flags & VIC_TYPE_MASK; }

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
    CompilerSymbol *s = constant(text, TOK_STRING_CONST);
    cg_emit("push \"%s\"", text);
    ParseValue v = pa_symbol_value(s, STRING | CONSTANT);
    v.dims = 1;
    v.domain = nullptr;
    return v;
}

// `value`: a condition becomes the number 1 or 0.
void pa_value(ParseValue &v)
{
    v.type = boolnum(v.true_list, v.false_list, v.type);
    v.true_list = v.false_list = nullptr;
}

// `numeric`: a number (long or double) that is no array.
void pa_numeric(ParseValue &v)
{
    pa_value(v);
    uint32_t t = v.type & VIC_TYPE_MASK;
    if (!t)
        save_fun_arg(v.symbol, LONG, nullptr, 0, nullptr, 0);
    else if (t != LONG && t != DOUBLE)
        error("Numeric expression expected.");
    else if (v.dims) {
        error("Numeric expression expected. Array name not allowed.");
        v.dims = 0;
    }
}

void pa_long_numeric(ParseValue &v)
{
    pa_numeric(v);
    if ((v.type & VIC_TYPE_MASK) != LONG && (v.type & VIC_TYPE_MASK))
        cg_emit("to_long");
    v.type = (v.type & CONSTANT) ? (LONG | CONSTANT) : LONG;
    v.dims = 0;
}

// Turns a value into a condition (the operands of "or", "and", "not").
void pa_to_condition(ParseValue &v, bool in_condition_context)
{
    if (v.type & BOOL)
        return;
    uint32_t t = v.type & VIC_TYPE_MASK;
    if (in_condition_context && v.dims) {
        error("Boolean expression expected. Array name not allowed.");
        v.dims = 0;
    }
    if (!t) {
        save_fun_arg(v.symbol, LONG, nullptr, 0, nullptr, 0);
    } else if (t == STRING) {
        error(in_condition_context ? "Boolean expression expected." : "String can't be used as boolean.");
        return;
    } else if (t & ENUM) {
        error("Enumerate can't be used as boolean.");
        return;
    } else if (t != LONG && t != DOUBLE && t != BITSET) {
        error("Boolean expression expected.");
        return;
    }
    cg_emit("tbeq");
    v.false_list = makelist(cg_address() - 1);
    v.type = BOOL | (v.type & CONSTANT);
    v.dims = 0;
}

ParseValue pa_expression(int min_level);

// `subscripts` after a resolved variable: "(" one or more subscripts,
// an optional "; length" for strings, ")". A string counts its text as
// one dimension, so its subscripts include the position in the text.
void pa_subscripts(ParseValue &v, CompilerSymbol *var)
{
    if (pa_tok != TOK_LP)
        return;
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
    if (count != var->dims)
        error("Illegal number of subscripts for '%s'.", var->name);
    if (length && !is_string)
        error("';' only allowed in strings.");
    at.leave();
    cg_emit("%s %s", length ? "poes" : "poff", var->name);
    v.dims = is_string ? 1 : 0;
}

// `variable` → `name` `subscripts` for a NAME token; an enumeration
// constant found by the resolution is parsed as ENUM_CONSTANT.
ParseValue pa_enum_constant(CompilerSymbol *s)
{
    cg_emit("push %s", s->name);
    ParseValue v = pa_symbol_value(s, (s->flags & (ENUM | BITSET)) | CONSTANT);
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
    cg_emit("push %s", s->name);
    pa_subscripts(v, s);
    return v;
}

// `call` → FUNCTION_NAME with or without its argument list; `usage` is the
// call kind (function form 'm', procedure form 'o').
ParseValue pa_call(int usage)
{
    CompilerSymbol *f = pa_sym;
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
    uint16_t close_line = vic.line;
    if (pa_tok != TOK_LP) {
        if (!vic.current_scope) {
            error("Incorrect function definition.");
            throw PaEndOfParse{0};
        }
        error("Old fashioned function call: use '%s()'.", f->name);
    } else {
        pa_advance();
        if (pa_tok != TOK_RP) {
            for (;;) {
                if (pa_tok == TOK_ELLIPS) {
                    CompilerSymbol *cur = vic.current_scope;
                    if (!cur || cur->dim[1] != VIC_VARARGS)
                        error("Function '%s' doesn't have varargs(...)", cur ? cur->name : "");
                    cg_emit("pushbyte %d", cur ? cur->dim[0] + 1 : 1);
                    pa_advance();
                    count++;
                } else {
                    ParseValue a = pa_expression(1);
                    pa_value(a);
                    count++;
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
    uint16_t saved_line = vic.line;
    vic.line = close_line;
    if (count > VIC_VARARGS)
        error("Max 255 arguments expected for function '%s'.", f->name);
    add_funcall(f, vic.current_scope);
    if (declared)
        check_funref(f, count, usage);
    else
        save_funref(f, count, usage);
    vic.line = saved_line;
    cg_emit("%s %s %d", usage == VIC_USE_STATEMENT ? "jsr_p" : "jsr", f->name, count);
    ParseValue v = pa_symbol_value(f, pa_base_type(f));
    v.address = start;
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
        pa_advance();
        cg_emit("push %s", s->name);
        ParseValue v = pa_symbol_value(s, (s->token == TOK_LONG_CONST ? LONG : DOUBLE) | CONSTANT);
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
        cg_emit("push %s", text);
        ParseValue v = pa_symbol_value(s, LONG | CONSTANT);
        v.dims = 0;
        return v;
    }
    case K_DATE: case K_TIME: {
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
        auto d = static_cast<const DdDomain *>(s->body);
        if (!d || !d->name) {
            error("'%s' has no domain.", s->name);
            return pa_string_constant("");
        }
        return pa_string_constant(d->name);
    }
    case K_SELECTID: {
        pa_advance();
        CompilerSymbol *id = select_level(-3);
        ParseValue v = pa_empty_value();
        v.type = LONG;
        if (!id)
            error("SELECTID only expected in SELECT statement.");
        else
            cg_emit("push %s", id->name);
        return v;
    }
    case K_EMPTY: {
        pa_advance();
        cg_emit("pushbyte 0");
        ParseValue v = pa_empty_value();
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
        e.type = LONG | (e.type & CONSTANT);
        return e;
    }
    case K_LTOE: {
        pa_advance();
        pa_expect(TOK_LP);
        ParseValue e = pa_expression(1);
        pa_long_numeric(e);
        pa_expect(TOK_RP);
        e.type = ENUM | BITSET | (e.type & CONSTANT);
        return e;
    }
    case TOK_LP: {
        pa_advance();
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
        ParseValue e = pa_expression(5);
        pa_to_condition(e, false);
        ParseValue r = e;
        r.type = type2(op, &e, &e);
        std::swap(r.true_list, r.false_list);
        cg_emit("not");
        return r;
    }
    if (pa_tok == TOK_ADD) {
        CompilerSymbol *op = pa_operator_mark();
        pa_advance();
        ParseValue e = pa_unary();
        pa_value(e);
        ParseValue l = pa_long_operand();
        uint32_t t = type2(op, &l, &e);
        if (op->number == 22) {
            cg_emit("neg");
            e.type = t & ~CONSTANT;
            e.symbol = nullptr;
        } else {
            e.type = t | (e.type & CONSTANT);
        }
        return e;
    }
    return pa_primary();
}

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

ParseValue pa_binary(CompilerSymbol *op, ParseValue &l, int level)
{
    ParseValue r;
    switch (op->token) {
    case TOK_OR: case TOK_AND: {
        pa_to_condition(l, false);        // `boolean_left`
        r = pa_expression(level + 1);
        pa_to_condition(r, false);
        ParseValue v = l;
        v.type = type2(op, &l, &r);
        v.true_list = merge(l.true_list, r.true_list);
        v.false_list = merge(l.false_list, r.false_list);
        v.symbol = nullptr;
        return v;
    }
    case TOK_EQ: case TOK_CMP: {
        pa_value(l);                      // `numeric_left`
        r = pa_expression(level + 1);
        if ((l.type | r.type) & (ENUM | BITSET))
            check_type(l.type, op, r.type, l.domain, r.domain);
        if ((l.type & VIC_TYPE_MASK) == DOUBLE && (r.type & VIC_TYPE_MASK) == DOUBLE)
            warning(6, "Comparison of two double types may yield unpredictable results");
        pa_value(r);
        ParseValue v = l;
        v.type = type2(op, &l, &r);
        cg_emit("cmp %s", op->name);
        v.false_list = makelist(cg_address() - 1);
        v.true_list = nullptr;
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
    v.dims = (v.type & STRING) ? 1 : 0;
    v.domain = op->token == K_IN ? l.domain : (v.type & (ENUM | BITSET) ? l.domain : nullptr);
    if (op->token == TOK_CAT)
        vic.parser_state |= VIC_PS_STRING_OP;
    cg_emit("oper %s", op->name);
    return v;
}

// "?:": the condition, the first value, ":", the second.
ParseValue pa_conditional(ParseValue &c)
{
    pa_to_condition(c, false);
    pa_advance();
    ParseValue a = pa_expression(1);
    pa_value(a);
    if (pa_tok != TOK_COLON)
        pa_syntax();
    CompilerSymbol *colon = pa_operator_mark();
    pa_advance();
    cg_emit("bra");
    ParseValue b = pa_expression(1);
    pa_value(b);
    uint32_t at = a.type & VIC_TYPE_MASK, bt = b.type & VIC_TYPE_MASK;
    if (at && bt) {
        check_type(a.type, colon, b.type, a.domain, b.domain);
        if (a.dims != b.dims)
            error("Dimensions in '?:' differs: %d:%d.", a.dims, b.dims);
    } else if (at) {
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
    v.address = c.address;
    return v;
}

ParseValue pa_expression(int min_level)
{
    PaDepthGuard depth;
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
ParseValue pa_condition()
{
    vic.parser_state &= ~VIC_PS_STRING_OP;
    ParseValue c = pa_expression(1);
    pa_to_condition(c, true);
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
        if (pa_tok == TOK_COMMA || pa_tok == TOK_RP) {
            decl_dimension_add(&list, s, decl_dimension_size(1, 0, 0, reference));
        } else {
            ParseValue v = pa_expression(1);
            pa_value(v);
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
    if ((vic.parser_state & (VIC_PS_BODY | VIC_PS_DECLARATION)) != VIC_PS_BODY)
        return 0;
    CompilerSymbol probe{};
    probe.name = name;
    return candidate_funname(&probe);
}

// One `parameter`; returns its symbol.
CompilerSymbol *pa_parameter(CompilerSymbol *f, const std::vector<CompilerSymbol *> &earlier)
{
    uint32_t mode = 0;
    if (pa_tok == K_REFERENCE || pa_tok == K_CONST) {
        mode = pa_tok == K_REFERENCE ? REF_ARG : (REF_ARG | CONST_ARG);
        pa_advance();
    }
    decl_storage_class(0);
    pa_type();
    if (pa_tok != TOK_NAME)
        pa_syntax();
    CompilerSymbol *p = pa_sym;
    if ((p->flags & DECLARED) && p->owner == f) {
        // The name is a parameter already: of this list (reported), or of an
        // earlier declaration of f, which keeps its record for the comparison.
        if (std::find(earlier.begin(), earlier.end(), p) != earlier.end())
            error("'%s' already declared at %s(%d).", p->name, p->file ? p->file : "", p->line);
        auto *scratch = static_cast<CompilerSymbol *>(
            mal_allocater(sizeof(CompilerSymbol), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
        scratch->token = p->token;
        scratch->name = p->name;
        scratch->file = p->file;
        p = scratch;
    }
    p->flags = (p->flags & ~(IDENT | VIC_TYPE_MASK)) | vic.decl_flags | mode | DECLARED;
    p->body = const_cast<DdDomain *>(vic.decl_domain);
    p->owner = f;
    p->line = vic.line;
    pa_advance();
    pa_dimensions(p, mode & REF_ARG);
    decl_string_attributes(p, pa_string_attributes(true));
    if (pa_tok == K_WHEREUSED) {
        pa_advance();
        if (pa_tok == TOK_LONG_CONST) {
            p->number2 = static_cast<uint16_t>(atoi(pa_sym->name));
            p->flags |= WHERE_USED;
        } else if (pa_tok == TOK_STRING_CONST) {
            p->number2 = static_cast<uint16_t>(pa_sym->name[0]);
            p->flags |= WHERE_USED;
        } else {
            pa_syntax();
        }
        pa_advance();
    }
    vic.parser_state &= ~VIC_PS_DECLARATION;
    return p;
}

// `parameter_list` up to and including ")": the parameters in order, the
// fixed and the maximum count.
// A repeated declaration (`repeat`) checks each parameter against the
// earlier one as it is read.
void pa_parameter_list(CompilerSymbol *f, std::vector<CompilerSymbol *> &params, int &minimum,
                       int &maximum, bool repeat, CompilerSymbol *previous)
{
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
    if (pa_tok != TOK_RP)
        pa_syntax();
}

void pa_statement_list(bool (*closer)(int32_t));
bool pa_closes_body(int32_t t) { return t == TOK_RB; }

void pa_close_function()
{
    if (vic.parser_state & VIC_PS_BODY)
        currtab_close();
    vic.current_scope = nullptr;
    vic.parser_state &= ~(VIC_PS_BODY | VIC_PS_HEADER);
}

// `function_definition`.
void pa_function_definition()
{
    if (vic.parser_state & VIC_PS_BODY)
        fatal_error("FUNCTION within function '%s' not expected.",
                    vic.current_scope ? vic.current_scope->name : "");
    vic.parser_state |= VIC_PS_HEADER;
    pa_advance();
    uint32_t storage = 0;
    if (pa_is_storage_keyword(pa_tok)) {
        storage = pa_tok == K_EXTERN ? EXTERN : pa_tok == K_STATIC ? STATIC : GLOBAL;
        if (pa_tok == K_EXTERN)
            vic.parser_state |= VIC_PS_LIBRARY;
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
    bool was_declared = (f->flags & (FUNCTION | DECLARED)) == (FUNCTION | DECLARED);
    PendingCallCheck *pending = vic_pending_checks(f);
    CompilerSymbol *previous = was_declared ? f->next_param : nullptr;
    f->token = TOK_FUNCTION;
    f->owner = nullptr;
    if (!was_declared) {
        // Messages about later declarations point here.
        f->line = vic.line;
        f->file = vic.file_symbol ? vic.file_symbol->name : f->file;
    }
    pa_advance();                               // "(" : the parameters are read in f's scope
    if (pa_tok != TOK_LP)
        pa_syntax();
    vic.current_scope = f;
    pa_advance();
    std::vector<CompilerSymbol *> params;
    int minimum, maximum;
    pa_parameter_list(f, params, minimum, maximum, was_declared, previous);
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
    vic.parser_state |= VIC_PS_BODY;
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
    init_function_object(f);
    currtab_init();
    pa_advance();
    pa_statement_list(pa_closes_body);
    if (pa_tok != TOK_RB)
        pa_syntax();
    pa_close_function();                        // `body_close`, before the next token is read
    pa_advance();
}

// -------------------------------------------------------------- statements

void pa_statement();

// Skips the rest of the line after a syntax error and reads the next token.
void pa_recover()
{
    if (pa_tok == TOK_EOF)
        throw PaEndOfParse{0};
    int c = skip_comment();
    if (c)
        vic_unput(c);
    pa_advance();
}

void pa_statement_list(bool (*closer)(int32_t))
{
    PaDepthGuard depth;
    while (!closer(pa_tok) && pa_tok != TOK_EOF) {
        try {
            pa_statement();
        } catch (PaSyntaxError &) {
            pa_recover();
        }
    }
}

// `statement_mark`.
void pa_statement_mark()
{
    if (vic.parser_state & VIC_PS_UNREACHABLE) {
        warning(5, "Statement not reached");
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
    }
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

void pa_while()
{
    pa_statement_mark();
    pa_advance();
    pa_condition();
    pa_statement_list(pa_closes_while);
    if (pa_tok != K_ENDWHILE)
        pa_syntax();
    cg_emit("bra loop");
    pa_close_block(K_ENDWHILE);
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
}

void pa_repeat()
{
    pa_advance();
    pa_statement_mark();
    pa_statement_list(pa_closes_repeat);
    if (pa_tok != K_UNTIL)
        pa_syntax();
    pa_statement_mark();
    pa_close_block(K_UNTIL);
    pa_condition();
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
}

void pa_if()
{
    pa_statement_mark();
    pa_advance();
    pa_condition();
    pa_expect(K_THEN);
    pa_statement_list(pa_closes_then);
    bool then_unreachable = vic.parser_state & VIC_PS_UNREACHABLE;
    bool else_unreachable = false;
    if (pa_tok == K_ELSE) {
        cg_emit("bra");
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
        pa_advance();
        pa_statement_list(pa_closes_else);
        else_unreachable = vic.parser_state & VIC_PS_UNREACHABLE;
    }
    if (pa_tok != K_ENDIF)
        pa_syntax();
    pa_close_block(K_ENDIF);
    if (then_unreachable && else_unreachable)
        vic.parser_state |= VIC_PS_UNREACHABLE;
    else
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
}

// "for" v = a "to" b ["step" c] body "endfor".
void pa_for()
{
    pa_advance();
    pa_statement_mark();
    if (pa_tok != TOK_NAME)
        pa_syntax();
    CompilerSymbol *v = pa_sym;
    vic_resolve_name(v);
    pa_advance();
    if (pa_tok != TOK_EQ)
        pa_syntax();
    pa_advance();
    ParseValue from = pa_expression(1);
    pa_numeric(from);
    pa_expect(K_TO);
    ParseValue to = pa_expression(1);
    pa_numeric(to);
    cg_emit("bra");
    if (pa_tok == K_STEP) {
        pa_advance();
        ParseValue step = pa_expression(1);
        pa_numeric(step);
    }
    pa_statement_list(pa_closes_for);
    if (pa_tok != K_ENDFOR)
        pa_syntax();
    pa_close_block(K_ENDFOR);
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
}

// "on" "case" value { "case" value ":" body | "default" ":" body } "endcase".
void pa_case()
{
    pa_advance();
    if (pa_tok != K_CASE)
        pa_syntax();
    program_level(K_CASE);
    pa_advance();
    ParseValue sw = pa_expression(1);
    pa_value(sw);
    cg_emit("bra");
    while (pa_tok == K_CASE || pa_tok == K_DEFAULT) {
        if (pa_tok == K_CASE) {
            pa_advance();
            ParseValue cv = pa_expression(1);
            pa_value(cv);
        } else {
            pa_advance();
        }
        pa_expect(TOK_COLON);
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
        pa_statement_list(pa_closes_case);
    }
    if (pa_tok != K_ENDCASE)
        pa_syntax();
    cg_emit("bra");
    generate_case_code(nullptr, nullptr);
    pa_close_block(K_ENDCASE);
    vic.parser_state &= ~VIC_PS_UNREACHABLE;
}

// Embedded SQL: the text after the keyword up to the first clause keyword.
void pa_sql_text(const char *verb, int low, int high)
{
    if (!vic.sql_buffer)
        init_sql();
    char scratch[VIC_SQL_BUFFER_SIZE];
    char *buffer = vic.sql_buffer ? vic.sql_buffer : scratch;
    int prefix = snprintf(buffer, VIC_SQL_BUFFER_SIZE, "%s ", verb);
    int32_t t = vicyacc_scan(buffer + prefix, VIC_SQL_BUFFER_SIZE - prefix - 1, low, high);
    if (t < 0) {
        error("Buffer %d Kb too small for %s statement.", 8, verb);
        buffer[VIC_SQL_BUFFER_SIZE - 1] = 0;
        char rest[1024];
        do
            t = vicyacc_scan(rest, sizeof rest, low, high);
        while (t < 0);
    }
    cg_emit("sql %s", buffer);
    pa_tok = t;
    pa_sym = vic.current_token;
    vic.lookahead = pa_tok;
}

void pa_bind_clause()
{
    int32_t kind = pa_tok;
    CompilerSymbol *id = select_level(-3);
    pa_advance();
    pa_expect(TOK_LP);
    if (id)
        cg_emit("push %s", id->name);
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
    cg_emit("jsr %s 3", kind == K_SELECTBIND ? "sql.select.bind"
                        : kind == K_WHEREBIND ? "sql.where.bind" : "sql.bind.input");
}

void pa_sql()
{
    int32_t verb = pa_tok;
    const char *name = verb == K_SELECT ? "select" : verb == K_UPDATE ? "update" : "delete";
    if (CompilerSymbol *id = select_level(-3)) {
        add_symbol_list(id);
        add_fun_extern(vic.current_scope, id);
    }
    pa_statement_mark();
    if (verb == K_SELECT)
        pa_sql_text(name, K_WHEREBIND, K_ENDSELECT);
    else
        pa_sql_text(name, K_BINDINPUT, verb == K_UPDATE ? K_ENDUPDATE : K_ENDDELETE);
    if (verb == K_SELECT) {
        while (pa_tok == K_SELECTBIND || pa_tok == K_WHEREBIND)
            pa_bind_clause();
    } else {
        while (pa_tok == K_BINDINPUT)
            pa_bind_clause();
    }
    bool (*closer)(int32_t) = verb == K_SELECT ? pa_closes_select
                              : verb == K_UPDATE ? pa_closes_update : pa_closes_delete;
    int32_t end = verb == K_SELECT ? K_ENDSELECT : verb == K_UPDATE ? K_ENDUPDATE : K_ENDDELETE;
    bool seen_do = false, seen_eos = false;
    int32_t seen[4] = {};
    int count = 0;
    while (pa_tok != end && closer(pa_tok)) {
        static const struct { int32_t token; const char *text; } names[] = {
            {K_SELECTDO, "SELECTDO"}, {K_SELECTEOS, "SELECTEOS"}, {K_SELECTEMPTY, "SELECTEMPTY"},
            {K_SELECTERROR, "SELECTERROR"}, {K_UPDATEEMPTY, "UPDATEEMPTY"},
            {K_UPDATEERROR, "UPDATEERROR"}, {K_DELETEEMPTY, "DELETEEMPTY"},
            {K_DELETEERROR, "DELETEERROR"},
        };
        for (int i = 0; i < count; i++)
            if (seen[i] == pa_tok)
                for (const auto &n : names)
                    if (n.token == pa_tok)
                        error("%s already present.", n.text);
        if (count < 4)
            seen[count++] = pa_tok;
        seen_do |= pa_tok == K_SELECTDO;
        seen_eos |= pa_tok == K_SELECTEOS;
        pa_advance();
        pa_statement_list(closer);
        cg_emit("bra");
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
    }
    if (pa_tok != end)
        pa_syntax();
    if (verb == K_SELECT && !seen_do) {
        if (seen_eos)
            warning(16, "Missing selectdo; loop until selecteos.");
        else
            warning(16, "Missing selectdo; break generated.");
    }
    CompilerSymbol *id = select_level(-3);
    if (id)
        cg_emit("push %s; jsr_p sql.break 1", id->name);
    pa_close_block(end);
}

// `assignment` → `mark` `name` `subscripts` EQUALS `operator_mark` `value`.
void pa_assignment()
{
    CompilerSymbol *target = pa_sym;
    if (vic_resolve_name(target) == TOK_ENUM_CONST)
        pa_syntax("syntax error - cannot backup");
    pa_advance();
    ParseValue t = pa_symbol_value(target, pa_base_type(target));
    cg_emit("push %s", target->name);
    pa_subscripts(t, target);
    if (pa_tok != TOK_EQ)
        pa_syntax();
    uint16_t line = vic.line;
    pa_advance();
    ParseValue v = pa_expression(1);
    pa_value(v);
    uint16_t saved_line = vic.line, saved_symbol_line = target->line;
    vic.line = line;
    target->line = line;
    if (target->flags & CONST_ARG)
        error("Assignment to const '%s' not possible.", target->name);
    check_type(t.type, target, v.type, t.domain, v.domain);
    // A string against a number is a type error already; its dimension
    // counts would only repeat it.
    if ((v.type & VIC_TYPE_MASK) && !((t.type ^ v.type) & STRING))
        check_dims_assign(t.type, t.dims, v.dims);
    else
        save_fun_arg(v.symbol, t.type & VIC_TYPE_MASK, t.domain, t.dims, nullptr, 0);
    target->line = saved_symbol_line;
    vic.line = saved_line;
    cg_emit("move");
}

void pa_return()
{
    select_level(-4);
    pa_advance();
    CompilerSymbol *f = vic.current_scope;
    if (pa_tok == TOK_LP) {
        pa_advance();
        ParseValue v = pa_expression(1);
        pa_value(v);
        if (pa_tok != TOK_RP)
            pa_syntax();
        uint16_t line = vic.line;
        pa_advance();
        uint16_t saved_line = vic.line;
        vic.line = line;
        if (f) {
            if (v.type & VIC_TYPE_MASK)
                check_return_type(f, v.type, v.domain, v.dims);
            else
                save_fun_arg(v.symbol, f->flags & VIC_TYPE_MASK, static_cast<const DdDomain *>(f->body),
                             f->dims, nullptr, 0);
        }
        vic.line = saved_line;
        cg_emit("ret value");
    } else {
        cg_emit("ret");
    }
    vic.parser_state |= VIC_PS_UNREACHABLE;
}

void pa_expression_list()
{
    for (;;) {
        ParseValue v = pa_expression(1);
        pa_value(v);
        if (pa_tok != TOK_COMMA)
            return;
        pa_advance();
    }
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
        pa_expression_list();
        pa_expect(TOK_RP);
    }
    while (pa_tok == TOK_NAME) {
        vic_resolve_name(pa_sym);
        cg_emit("push %s", pa_sym->name);
        pa_advance();
        if (pa_tok != TOK_COMMA)
            break;
        pa_advance();
        if (pa_tok != TOK_NAME)
            pa_syntax();
    }
    cg_emit("jsr_p #input");
}

void pa_line_directive()
{
    pa_advance();
    int sign = 1;
    if (pa_tok == TOK_ADD) {
        sign = pa_sym->number == 22 ? -1 : 1;
        pa_advance();
    }
    if (pa_tok != TOK_LONG_CONST)
        pa_syntax();
    int line = sign * atoi(pa_sym->name);
    pa_operator_mark();
    pa_advance();
    if (pa_tok != TOK_STRING_CONST)
        pa_syntax();
    snprintf(vic.file_name, sizeof vic.file_name, "%s", pa_sym->name);
    vic.line = static_cast<uint16_t>(line - 1);   // the end of this line counts one
    pa_advance();
}

// Items allowed both at top level and as statements; true when one was read.
bool pa_common_item()
{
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
        char *text = read_description(kind);
        (void)text;   // kept by the function module once it stores descriptions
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

void pa_statement()
{
    if (pa_common_item())
        return;
    switch (pa_tok) {
    case TOK_LABEL: {
        CompilerSymbol *l = pa_operator_mark();
        pa_advance();
        pa_expect(TOK_COLON);
        l->flags |= DECLARED;
        cg_emit("label %s", l->name);
        vic.parser_state &= ~VIC_PS_UNREACHABLE;
        return;
    }
    case TOK_LB:
        pa_advance();
        pa_statement_list(pa_closes_body);
        pa_expect(TOK_RB);
        return;
    case K_WHILE: case K_REPEAT: case K_IF: case K_FOR: case K_SELECT: case K_UPDATE:
    case K_DELETE: {
        int32_t t = pa_tok;
        program_level(t);                         // `construct_open`
        switch (t) {
        case K_WHILE: pa_while(); break;
        case K_REPEAT: pa_repeat(); break;
        case K_IF: pa_if(); break;
        case K_FOR: pa_for(); break;
        default: pa_sql(); break;
        }
        return;
    }
    default:
        break;
    }
    pa_statement_mark();
    switch (pa_tok) {
    case K_ON:
        pa_case();
        return;
    case K_BREAK: case K_CONTINUE: {
        int32_t t = pa_tok;
        pa_advance();
        if (program_level(t) == 0) {
            cg_emit("bra %s", t == K_BREAK ? "break" : "continue");
            vic.parser_state |= VIC_PS_UNREACHABLE;
        }
        return;
    }
    case K_BASE: {
        pa_advance();
        if (pa_tok != TOK_NAME)
            pa_syntax();
        vic_resolve_name(pa_sym);
        pa_advance();
        pa_expect(K_AT);
        if (pa_tok != TOK_NAME)
            pa_syntax();
        CompilerSymbol *at = pa_sym;
        vic_resolve_name(at);
        pa_advance();
        ParseValue v = pa_symbol_value(at, pa_base_type(at));
        pa_subscripts(v, at);
        cg_emit("base");
        return;
    }
    case TOK_NAME:
        pa_assignment();
        return;
    case K_PRINT:
        pa_advance();
        pa_expression_list();
        cg_emit("jsr_p #output");
        return;
    case K_INPUT:
        pa_input();
        return;
    case K_END:
        pa_advance();
        pa_expect(TOK_LP);
        pa_expect(TOK_RP);
        vic_generate_code_exit(0);
        vic.parser_state |= VIC_PS_UNREACHABLE;
        return;
    case K_RETURN:
        pa_return();
        return;
    case K_GOTO: {
        if (select_level(-3))
            error("GOTO not allowed in SELECT statement.");
        vic.lookup_class = VIC_LOOKUP_LABELS;       // `label_mode`
        pa_advance();
        vic.lookup_class = VIC_LOOKUP_NAMES;
        if (pa_tok != TOK_LABEL)
            pa_syntax();
        golabel(pa_sym);
        pa_advance();
        vic.parser_state |= VIC_PS_UNREACHABLE;
        return;
    }
    case TOK_FUNCTION:
        pa_call(VIC_USE_STATEMENT);
        return;
    case TOK_IDENT_DIR:
        pa_ident_directive();
        return;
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
    switch (command) {
    case -1: {
        char name[32];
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
        if (pa_query_ids.empty() || pa_query_ids.size() > VIC_MAX_QUERY_IDS)
            return nullptr;
        return pa_query_ids.back();
    case -4:
        for (auto it = pa_query_ids.rbegin(); it != pa_query_ids.rend(); ++it)
            cg_emit("push %s; jsr_p sql.break 1", (*it)->name);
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
    vic_level_check = pa_level_check;
    vic_function_name_test = pa_function_name_test;
    int result = 0;
    pa_depth = 0;
    try {
        pa_advance();
        while (pa_tok != TOK_EOF) {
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
    vic_init_symtab();
    allocate_object_buffers();
    vic.current_scope = nullptr;
    int in_standard = 0;
    char *path = explode_system_include(vic.include_list, "vic_vshell", &in_standard);
    if (path) {
        start_file(path);
        if (vic.lex_debug) {
            warning(11, "vic compiled with -DLEXDEBUG. (slower)");
            vic.std_include = 1;
        }
        const char *base = strrchr(vic.source_name, '/');
        base = base ? base + 1 : vic.source_name;
        vic_tools_source = strlen(base) >= 3 && ((base[1] == 'x' && base[2] == 'q') ||
                                                (base[1] == 't' && base[2] == 'm'));
        vicyacc_parse();
        vic.std_include = 0;
    }
    if (vic.lex_debug && (vic.options & VIC_OPT_PREPROC_NOSTD))
        vic.output_on = 1;
    init_object();
    start_file(vic.source_name);
    vicyacc_parse();
    preprocess(0);
    check_undefined_functions();
}
