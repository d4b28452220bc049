// Type checks of expressions, assignments, return values and calls.
//
// Types are CompilerSymbolFlags masked with VIC_TYPE_MASK, with CONSTANT
// and BOOL on expression values; 0 is a type still open (the result of a
// function not declared yet). Pending checks of such a function hang on
// its symbol's `next_param` until the declaration replaces them with the
// parameter list; they are run, in the order made, at the line of the use.
#include "vic/typecheck.h"

#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/dbc/dbc.h"
#include "vic/codegen.h"
#include "vic/decl.h"
#include "vic/diag.h"
#include "vic/parser.h"

// Decides whether the types, domains and dimension counts on both sides of an operation,
// assignment, return value, argument or call fit together, and reports what does not. Two types
// are mostly compared by joining their flags with OR and looking at the result. The checks
// check_funref, check_funref_type and check_fun_arg need a declared function; for an undeclared
// one, save_fun_arg and vic_save_call_check store records, which check_arg_decl later feeds to
// those same three checks. Shared state is vic.file_name and vic.line, which place the messages,
// the memory group of the records, and the where-used candidate carried from one argument to the
// next.
static const uint32_t KINDS = ENUM | BITSET;

// Keeps a line of the compiler state for one check and restores it.
struct TcLineGuard {
    uint32_t saved = vic.line;
    explicit TcLineGuard(uint32_t line)
    {
        if (line)
            vic.line = line;
    }
    // Restoring in the destructor covers the early returns of type2 and check_type as well.
    ~TcLineGuard() { vic.line = saved; }
};

// Takes two types joined with OR and accepts them if no other bit is present. ENUM with LONG
// fails, but ENUM with an open type (0) is still ENUM and passes.
static bool tc_is_kind(uint32_t joined) { return joined == ENUM || joined == BITSET || joined == KINDS; }
static const char *tc_domain_name(const DdDomain *d) { return d && d->name ? d->name : ""; }
static bool tc_is_named(const CompilerSymbol *s, const char *name)
{
    return s && s->name && strcmp(s->name, name) == 0;
}
static bool tc_is_constant(const CompilerSymbol *s)
{
    // A variable or expression symbol can be constant by its flag alone. Enum constants have a
    // token of their own that is not listed here, so callers test TOK_ENUM_CONST separately.
    return s->token == TOK_LONG_CONST || s->token == TOK_DOUBLE_CONST || s->token == TOK_STRING_CONST ||
           (s->flags & CONSTANT);
}
static bool tc_undeclared_function(const CompilerSymbol *s)
{
    return s && (s->flags & FUNCTION) && !(s->flags & DECLARED);
}
// Domains differ (a side without a domain takes the other's).
static bool tc_domains_differ(const DdDomain *a, const DdDomain *b)
{
    // True only if both domains are set and are different objects. The comparison is by address,
    // so it relies on one DdDomain object per domain.
    const DdDomain *l = a ? a : b, *r = b ? b : a;
    return l != r;
}

const char *vic_type_name(uint32_t type)
{
    type &= ~CONSTANT;
    if (type & BOOL)
        return "boolean";
    switch (type) {
    case DOUBLE: return "double";
    case STRING: return "string";
    case LONG: return "long";
    case BITSET: return "bitset";
    case KINDS: return "enum|bitset";
    case ENUM: return "enum";
    default: return "?";
    }
}

// ------------------------------------------------------------ pending records

PendingCallCheck *vic_pending_checks(CompilerSymbol *function)
{
    // Once the function is declared, next_param heads its parameter list, and reading it as
    // records would misinterpret CompilerSymbol memory.
    if (!tc_undeclared_function(function))
        return nullptr;
    return reinterpret_cast<PendingCallCheck *>(function->next_param);
}

// Pending records live in a memory group of their own, released as a whole:
// freeing thousands of them one by one, while the symbols of a library
// object are being made, keeps the allocator compacting its free list.
static int tc_pending_group = 0;

static int tc_group()
{
    // The group is reserved when the first record or file name needs it; 0 stands for no group,
    // which also makes a release without records harmless.
    if (!tc_pending_group)
        tc_pending_group = mal_reserve_id(0, 65536);
    return tc_pending_group;
}

void vic_release_pending_checks()
{
    // The next_param pointers of undeclared functions are not cleared here, so their symbols must
    // not be asked for pending checks after this.
    if (tc_pending_group)
        mal_free_id(tc_pending_group);
    tc_pending_group = 0;
}

static void tc_append(CompilerSymbol *function, PendingCallCheck *rec)
{
    // The name is copied because vic.file_name is a buffer that gets overwritten, while the record
    // must still name the file of the use when it is replayed.
    rec->file = mal_strsave(vic.file_name, MAL_FLAG_ID, tc_group());
    rec->line = vic.line;
    // The next_param field itself serves as the head of the list, so an empty list needs no
    // special case. Appending at the tail keeps the messages in the order of the uses.
    auto **tail = reinterpret_cast<PendingCallCheck **>(&function->next_param);
    while (*tail)
        tail = &(*tail)->next;
    *tail = rec;
}

static PendingCallCheck *tc_new_record()
{
    return static_cast<PendingCallCheck *>(
        mal_allocater(sizeof(PendingCallCheck), MAL_FLAG_ID | MAL_FLAG_ZERO, tc_group()));
}

void save_fun_arg(CompilerSymbol *function, uint32_t type, const DdDomain *domain, int dimensions,
                  CompilerSymbol *symbol, int number)
{
    // A record with neither type nor symbol would be taken for a call record by check_arg_decl, so
    // such a request is dropped. Null and declared functions are ignored too, which lets type2
    // pass operand symbols untested.
    if (!tc_undeclared_function(function) || (!type && !symbol))
        return;
    PendingCallCheck *r = tc_new_record();
    r->type = type;
    r->domain = domain;
    r->dimensions = static_cast<uint8_t>(dimensions);
    r->argument = static_cast<uint8_t>(number);
    r->symbol = symbol;
    tc_append(function, r);
}

void vic_save_call_check(CompilerSymbol *function, int count, int usage)
{
    if (!tc_undeclared_function(function))
        return;
    // The zeroed type and symbol are what mark this as a call record; the usage code and the
    // argument count borrow the two byte fields.
    PendingCallCheck *r = tc_new_record();
    r->dimensions = static_cast<uint8_t>(usage);
    r->argument = static_cast<uint8_t>(count);
    tc_append(function, r);
}

// ---------------------------------------------------------------- operations

static uint32_t tc_natural_type(int token)
{
    // Gives the type to assume for an operator when neither operand has one yet; 0 means that the
    // operator suggests none.
    switch (token) {
    case 270: case 271: case 272: case 273: case 274: return BOOL;
    case 275: return BITSET;
    case 276: case 278: return LONG;
    case 277: return STRING;
    default: return 0;
    }
}

static bool tc_is_array(const ParseValue *v)
{
    // A string has one dimension of its own. A string with 1 dimension is therefore a plain value,
    // while a long with 1 or a string with 2 is an array.
    return v->dims != ((v->type & STRING) ? 1 : 0);
}

// Returns the result type of the operation, or 0 after an error. As 0 also means open, check_type
// skips such a result and does not report the same mistake again.
uint32_t type2(CompilerSymbol *op, ParseValue *left, ParseValue *right)
{
    TcLineGuard guard(op->line);
    if (tc_is_array(left) || tc_is_array(right)) {
        error("Operations with arrays not allowed.");
        return 0;
    }
    uint32_t lt = left->type & ~CONSTANT, rt = right->type & ~CONSTANT;
    uint32_t natural = tc_natural_type(op->token);
    if (!lt || !rt) {
        // A function's return type is checked within VIC_TYPE_MASK, so an expected boolean is
        // recorded as a long.
        auto as_long = [](uint32_t t) { return t == BOOL ? static_cast<uint32_t>(LONG) : t; };
        // With both sides open, each function is recorded as having to return the operator's
        // natural type. For token 277 that is a string with 1 dimension, and the operation itself
        // counts as a string.
        if (!lt && !rt) {
            save_fun_arg(left->symbol, as_long(natural), nullptr, natural == STRING, nullptr, 0);
            save_fun_arg(right->symbol, as_long(natural), nullptr, natural == STRING, nullptr, 0);
            return natural;
        }
        const ParseValue *known = lt ? left : right;
        ParseValue *open = lt ? right : left;
        uint32_t t = lt ? lt : static_cast<uint32_t>(rt);
        // The open function must later return what the known side has. For the rest of this check
        // both sides take the known type, so a long beside an open call is handled as long with
        // long.
        save_fun_arg(open->symbol, as_long(t), known->domain, known->dims, nullptr, 0);
        lt = rt = t;
    }
    // The result is constant only if both operands are.
    uint32_t c = (left->type & right->type & CONSTANT) ? static_cast<uint32_t>(CONSTANT) : 0u;
    uint32_t j = lt | rt;
    switch (op->token) {
    case 270: case 271: case 272:
        if (lt == BOOL && rt == BOOL)
            return BOOL | c;
        break;
    case 273: case 274:
        // Equal types can be compared, and so can a long with a double. An enum against a bitset
        // matches none of these conditions and is refused.
        if ((lt == ENUM && rt == ENUM) || (lt == BITSET && rt == BITSET) || j == (LONG | DOUBLE) ||
            lt == rt)
            return BOOL | c;
        break;
    case 275:
        if (lt == BITSET && rt == BITSET)
            return BITSET;
        break;
    case 276: case 278:
        // Below 4 only the LONG and DOUBLE bits can be set, so both sides are numbers, and one
        // double makes the result a double.
        if (j < 4) {
            if (j & DOUBLE)
                return DOUBLE | c;
            if (op->number == 24)
                warning(4, "A long divided by a long also gives a long.");
            return LONG | c;
        }
        // Two bitsets, or a bitset with an enum, give a bitset. Two enums join to ENUM, not KINDS,
        // and fall through to the error.
        if ((lt == BITSET && rt == BITSET) || (j == KINDS && (lt == BITSET || rt == BITSET)))
            return BITSET;
        break;
    case 277:
        if (lt == STRING && rt == STRING)
            return STRING | c;
        break;
    default:
        break;
    }
    experror(lt, op->name, rt);
    return 0;
}

// ---------------------------------------------------------------- assignment

void check_type(uint32_t left_type, CompilerSymbol *symbol, uint32_t right_type,
                const DdDomain *left_domain, const DdDomain *right_domain)
{
    // An open type gives nothing to compare, so the check is skipped without a message.
    if (!left_type || !right_type)
        return;
    TcLineGuard guard(symbol->line);
    uint32_t lt = left_type & ~CONSTANT, rt = right_type & ~CONSTANT, j = lt | rt;
    // Values 1 to 4 cover long, double, the two mixed (3) and string alone (4); a string with a
    // number joins to 5 or more. Unlike the comparisons in type2, an enum and a bitset are
    // accepted together, so only their domains can conflict.
    bool acceptable = tc_is_kind(j) || (j >= 1 && j <= 4 && lt && rt);
    if (acceptable) {
        // The types already agree here, so a domain conflict is reported by itself, without the
        // type message at the end.
        if ((lt & KINDS) || (rt & KINDS)) {
            if (tc_domains_differ(left_domain, right_domain)) {
                const DdDomain *l = left_domain ? left_domain : right_domain;
                const DdDomain *r = right_domain ? right_domain : left_domain;
                error("Illegal domain combination: '%s %s %s'", tc_domain_name(l), symbol->name,
                      tc_domain_name(r));
            }
        }
        if (((lt ^ rt) & ~(VIC_TYPE_MASK | CONSTANT)) == 0)
            return;
    }
    experror(lt, symbol->name, rt);
}

void check_return_type(CompilerSymbol *function, uint32_t type, const DdDomain *domain, int dimensions)
{
    // An open type is not skipped as it is in check_type: type 0 against a long function fails the
    // vt test and is reported, so callers must settle the type first.
    uint32_t ft = function->flags & VIC_TYPE_MASK, vt = type & VIC_TYPE_MASK, j = ft | vt;
    // For a function or parameter with a type, body holds the domain of that type.
    auto fdomain = static_cast<const DdDomain *>(function->body);
    bool plain = j >= 1 && j <= 4 && ft && vt;
    bool kind = tc_is_kind(j);
    if (!plain && !kind) {
        error("Function '%s' returns illegal type.", function->name);
        experror(vt, " should be: ", ft);
    }
    // Domains do not matter between numbers or strings, so they are compared only for enum and
    // bitset, or after the types have already failed.
    if ((kind || !plain) && tc_domains_differ(domain, fdomain)) {
        error("Function '%s' returns illegal type.", function->name);
        error("Illegal domain combination '%s should be: %s'", tc_domain_name(domain),
              tc_domain_name(fdomain));
    }
    if (dimensions != ((type & STRING) ? 1 : 0))
        error("Function '%s' can't return an array.", function->name);
}

// ------------------------------------------------------------------ arguments

// Where-used candidate of the previous argument of the current call.
static const char *tc_prev_candidate = nullptr;
static int tc_prev_kind = 0;

static CompilerSymbol *tc_parameter(CompilerSymbol *function, int number)
{
    // Numbers start at 1, so argument 3 follows two links. The result is null past the last
    // parameter.
    CompilerSymbol *p = function->next_param;
    for (int i = 1; p && i < number; i++)
        p = p->next_param;
    return p;
}

// The function must be declared, with its parameter list in next_param. The arguments of one call
// must come in order from number 1, because the where-used part looks back at the argument before.
void check_fun_arg(CompilerSymbol *function, uint32_t type, const DdDomain *domain, int dimensions,
                   CompilerSymbol *symbol, int number)
{
    const char *candidate = nullptr;
    // Argument 1 starts a new call, so a candidate left by an earlier call must not be paired with
    // it.
    if (number == 1)
        tc_prev_candidate = nullptr, tc_prev_kind = 0;
    // The candidate must be taken here, before the next step drops the symbol of a constant.
    if (symbol && (vic.options & VIC_OPT_WHEREUSED)) {
        if (symbol->token == TOK_STRING_CONST)
            candidate = symbol->name;
        else if ((symbol->flags & WHERE_USED) && symbol->name[0])
            candidate = symbol->name + 1;
    }
    // Without a symbol, a constant counts as no variable in the reference test and skips the
    // dimension test. Enum constants keep theirs and are therefore named again below.
    if (symbol && tc_is_constant(symbol) && symbol->token != TOK_ENUM_CONST)
        symbol = nullptr;

    CompilerSymbol *param = tc_parameter(function, number);
    // Arguments beyond the declared parameters are accepted unchecked if the function takes a
    // variable number of them.
    if (!param) {
        if (function->dim[1] != VIC_VARARGS)
            error("Illegal argument %d for function '%s'", number, function->name);
        return;
    }
    uint32_t pt = param->flags & VIC_TYPE_MASK;
    auto pdomain = static_cast<const DdDomain *>(param->body);
    bool by_ref = param->flags & REF_ARG;
    if (pt) {
        bool compare = true;
        // An argument without a type must be a function call. In f(g()) with g undeclared, g gets
        // a record that it must return the parameter's type. If g has been declared since the
        // record was saved, its real type, domain and dimensions are used instead.
        if (!(type & VIC_TYPE_MASK)) {
            if (!symbol)
                fatal_error("Check of Unprototyped function arg");
            if (tc_undeclared_function(symbol)) {
                if (by_ref && !(param->flags & CONST_ARG))
                    error("Argument %d for function '%s' should be call by reference.", number,
                          function->name);
                else
                    save_fun_arg(symbol, pt, pdomain, param->dims, nullptr, 0);
                compare = false;
            } else if (symbol->flags & FUNCTION) {
                type = symbol->flags & VIC_TYPE_MASK;
                domain = static_cast<const DdDomain *>(symbol->body);
                dimensions = symbol->dims;
            } else {
                error("Unknown type of argument %d for function '%s'.", number, function->name);
                compare = false;
            }
        }
        if (compare) {
            uint32_t at = type & VIC_TYPE_MASK, j = at | pt;
            // Plain types must be identical, without the long and double mixing that check_type
            // allows: a long for a double parameter joins to 3 and is reported.
            if (at == pt && (at == STRING || at == LONG || at == DOUBLE)) {
            } else if (tc_is_kind(j)) {
                // This is stricter than tc_domains_differ: a domain on one side only is an error
                // as well.
                if (domain != pdomain) {
                    error("Argument %d for function '%s' has illegal type.", number, function->name);
                    error("Illegal domain combination '%s should be: %s'", tc_domain_name(domain),
                          tc_domain_name(pdomain));
                }
            } else if (tc_is_named(symbol, "push.by.name")) {
                warning(20, "%s used to pass argument", symbol->name);
            } else {
                error("Argument %d for function '%s' has illegal type.", number, function->name);
                experror(at, " should be: ", pt);
            }
        }
    }
    if (by_ref) {
        // Only a variable can be changed through a reference, so constants, enum constants and
        // function results are singled out here.
        bool not_variable = !symbol || (symbol->flags & FUNCTION) || tc_is_constant(symbol) ||
                            symbol->token == TOK_ENUM_CONST;
        if (not_variable) {
            // A const string parameter is never written through, so a literal or a function result
            // may stand for it.
            if ((param->flags & CONST_ARG) && pt == STRING) {
            } else if (tc_is_named(symbol, "link.on.stack") || tc_is_named(symbol, "push.by.name")) {
                warning(20, "%s used as call by reference.", symbol->name);
            } else {
                error("Argument %d for function '%s' should be call by reference.", number,
                      function->name);
            }
        } else {
            // A const parameter of the calling function would otherwise become writable in the
            // called one.
            if ((symbol->flags & CONST_ARG) && !(param->flags & CONST_ARG))
                error("const '%s' can't be passed as reference to function '%s'.", symbol->name,
                      function->name);
            // These warnings are left out for GLOBAL functions. External strings and arrays are
            // exempt from the first one.
            if (!(function->flags & GLOBAL)) {
                if ((symbol->flags & (EXTERN | GLOBAL)) && !(symbol->flags & (STRING | ARRAY)))
                    warning(9, "External '%s' passed as reference to function '%s'.", symbol->name,
                            function->name);
                if ((symbol->flags & FIXED) && !(param->flags & FIXED))
                    warning(10, "'%s' remains FIXED in function '%s'", symbol->name, function->name);
                else if (!(symbol->flags & FIXED) && (param->flags & FIXED))
                    warning(10, "'%s' remains NOT FIXED in function '%s'", symbol->name,
                            function->name);
            }
        }
    }
    // The value's own count: an element of an array passes as a scalar.
    if (pt && symbol && !(symbol->flags & FUNCTION) && dimensions != param->dims) {
        if (tc_is_named(symbol, "push.by.name"))
            warning(20, "Argument %d(%s) for function '%s' should have %d dimensions (IGNORED!)", number,
                    symbol->name, function->name, param->dims);
        else
            error("Argument %d(%s) for function '%s' should have %d dimensions (not %d).", number,
                  symbol->name, function->name, param->dims, dimensions);
    }
    if ((vic.options & VIC_OPT_WHEREUSED) && (param->flags & WHERE_USED)) {
        // For example, a literal "X" for a parameter of kind 5 is recorded at once and remembered.
        // If the next parameter has kind 108 and also gets a literal, the hook is called with "X"
        // and 108, which marks the entry just made.
        int kind = param->number2;
        if (tc_prev_candidate && !candidate) {
        } else if (tc_prev_candidate && candidate && kind == 108) {
            // The previous argument's entry is language-dependent: the
            // where-used list marks the entry it recorded last.
            if (vic_where_used_fn)
                vic_where_used_fn(tc_prev_candidate, 108);
        } else if (candidate && vic_where_used_fn) {
            vic_where_used_fn(candidate, kind);
        }
        tc_prev_kind = kind;
        // A language argument is not itself an entry that a following language argument could
        // mark.
        tc_prev_candidate = kind == 108 ? nullptr : candidate;
    }
}

// ---------------------------------------------------------------------- calls

void check_funref(CompilerSymbol *function, int count, int usage)
{
    if (tc_is_named(function, "main"))
        error("It is not possible to call function 'main()'");
    // A usage code other than these two leads to a check of the argument count only.
    uint32_t ft = function->flags & VIC_TYPE_MASK;
    if (usage == VIC_USE_RESULT && !ft)
        error("Function '%s' returns no value.", function->name);
    else if (usage == VIC_USE_STATEMENT && ft && !(function->flags & OPTIONAL))
        warning(3, "Return value of function '%s' ignored.", function->name);
    // check_arg_decl stored these bounds when the function was declared. With a variable argument
    // list only the lower one applies.
    int min = function->dim[0], max = function->dim[1];
    if (max == VIC_VARARGS) {
        if (count < min)
            error("At least %d arguments expected for function '%s'", min, function->name);
    } else if (count < min || count > max) {
        // The wording follows the bounds: 2 and 2 give "2 arguments", 2 and 3 give "2 or 3", 1 and
        // 4 give "1 upto 4".
        if (min == max)
            error("%d arguments expected for function '%s'", min, function->name);
        else if (max == min + 1)
            error("%d or %d arguments expected for function '%s'", min, max, function->name);
        else
            error("%d upto %d arguments expected for function '%s'", min, max, function->name);
    }
}

void check_funref_type(CompilerSymbol *function, uint32_t type, const DdDomain *domain, int dimensions)
{
    uint32_t ft = function->flags & VIC_TYPE_MASK, et = type & VIC_TYPE_MASK, j = ft | et;
    auto fdomain = static_cast<const DdDomain *>(function->body);
    // A string result may be used with 1 dimension, other types with 0; more would treat the
    // result as an array.
    auto array_test = [&] {
        if (dimensions > ((et & STRING) ? 1 : 0))
            error("It is not possible to use return of function '%s' as reference to an array.",
                  function->name);
    };
    // Long and double may stand for each other here. A function without a type also passes, as j
    // is then just the expected type; check_funref reports the missing value when the result is
    // used.
    if (j >= 1 && j <= 4) {
        array_test();
    } else if (tc_is_kind(j)) {
        if (fdomain != domain) {
            error("function '%s' returns an unexpected type:", function->name);
            error("domain %s should be: %s'", tc_domain_name(fdomain), tc_domain_name(domain));
        }
        array_test();
    } else {
        error("function '%s' returns an unexpected type:", function->name);
        experror(ft, " should be: ", et);
    }
}

// --------------------------------------------------------------- declarations

void check_arg_decl(CompilerSymbol *function, int minimum, int maximum, int defining,
                    PendingCallCheck *pending)
{
    // The bounds are stored before the replay because check_funref reads them. The parameters must
    // be linked to the function by then too, so the caller has to fetch the pending list before it
    // replaces next_param.
    if (defining) {
        function->dim[0] = minimum;
        function->dim[1] = maximum;
        if (maximum > VIC_VARARGS)
            error("Too many arguments for function '%s' (%d > 255)", function->name, maximum);
    }
    if (pending) {
        char saved_file[sizeof vic.file_name];
        memcpy(saved_file, vic.file_name, sizeof saved_file);
        uint32_t saved_line = vic.line;
        while (pending) {
            PendingCallCheck *r = pending;
            pending = r->next;
            // Besides placing the messages, this gives the right place to records that
            // check_fun_arg saves during the replay for another undeclared function, since
            // tc_append copies the current file and line.
            snprintf(vic.file_name, sizeof vic.file_name, "%s", r->file ? r->file : "");
            vic.line = r->line;
            // The order of the tests decodes the record: no type and no symbol is a call, argument
            // 0 is an expected return type, and the others are arguments. A call record with count
            // 2 and usage 109 becomes check_funref(function, 2, 109).
            if (!r->type && !r->symbol)
                check_funref(function, r->argument, r->dimensions);
            else if (r->argument == 0)
                check_funref_type(function, r->type, r->domain, r->dimensions);
            else
                check_fun_arg(function, r->type, r->domain, r->dimensions, r->symbol, r->argument);
        }
        memcpy(vic.file_name, saved_file, sizeof saved_file);
        vic.line = saved_line;
        return;
    }
    if (!defining && (function->dim[0] != minimum || function->dim[1] != maximum))
        error("Inconsistent number of args function '%s' line %s(%d)", function->name,
              function->file ? function->file : "", function->line);
}

void check_arg_consistency(CompilerSymbol *previous, CompilerSymbol *parameter)
{
    // USED is left out of the comparison because it tells whether the parameter was used, not how
    // it was declared. The domains in body are compared by address.
    bool same = previous && previous->name && parameter->name &&
                strcmp(previous->name, parameter->name) == 0 &&
                ((previous->flags ^ parameter->flags) & ~USED) == 0 && previous->body == parameter->body &&
                previous->dims == parameter->dims &&
                memcmp(previous->dim, parameter->dim, sizeof previous->dim) == 0;
    if (same)
        return;
    // A parameter the earlier declaration did not have: its place is the
    // earlier declaration of the function.
    const CompilerSymbol *where = previous ? previous : parameter->owner;
    error("Argument '%s' of function '%s' differs from line %s(%d)", parameter->name,
          parameter->owner ? parameter->owner->name : "", where && where->file ? where->file : "",
          where ? where->line : 0);
}
