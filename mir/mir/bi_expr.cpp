// Run-time expressions: compiled by the expression library into memory of
// the 4GL process and registered as object ids of kind 4, which are valid
// only in the process that compiled them.
//
// Invariants: every call starts with expr_err = 0 and ends by copying it
// into the process's error variable e; an error never stops the process.
#include "mir/mir/bi_expr.h"

#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/yy_1/yy.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/objid.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

const char *exp_error = "expression %d not found\n";

namespace {

constexpr int EXPR_KIND = 4;
constexpr int EXPR_VALUE_MAX = 8191;

// Individually freeable blocks of the running process: the library frees
// a compiled expression block by block.
void *expr_allocate(size_t size)
{
    return mal_allocater(long(size), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                         proces_header ? proces_header->memory_id : 0);
}

void expr_done() { qput_lval(0, expr_err); }

// The expression of argument 1, or null after the not-found report.
YyExpression expr_lookup(int argc)
{
    int32_t id = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    void *e = id ? id_to_pointer(EXPR_KIND, id) : nullptr;
    if (!e) {
        expr_err = -1;
        yy_message(exp_error, id);
        return nullptr;
    }
    return static_cast<YyExpression>(e);
}

// The value handed to the evaluation: kind 0 none, 1 long, 2 double, 3 text.
struct ExprValue {
    int kind = 0;
    intptr_t value = 0, value2 = 0;
    char text[EXPR_VALUE_MAX + 1];
};

void expr_value(int argc, ExprValue *v)
{
    if (argc != 2) return;
    VmValueCell *c = vm_arg(2);
    if (!c) return;
    if (c->flags & SYM_STRING) {
        _get_sval(c, v->text, sizeof v->text, 2);
        v->kind = 3;
        v->value = reinterpret_cast<intptr_t>(v->text);
    } else if ((c->flags & SYM_KIND) == SYM_DOUBLE) {
        v->kind = 2;
        yy_double_words(get_dval(c), &v->value, &v->value2);
    } else if ((c->flags & SYM_KIND) == SYM_LONG) {
        v->kind = 1;
        v->value = get_lval(c);
    }
}

void expr_silent(const char *) {}

// The VM's message function, installed before the library's first use.
void expr_install()
{
    static bool installed = false;
    if (installed) return;
    yy_set_message_func(yy_mesg_fun);
    installed = true;
}

// Quiet with a non-zero third argument: no message for the call's errors
// (the library would otherwise print them itself).
struct ExprQuiet {
    bool quiet;
    explicit ExprQuiet(int argc) : quiet(argc == 3 && get_lval(vm_arg(3)) != 0)
    {
        expr_install();
        if (quiet) yy_set_message_func(expr_silent);
    }
    ~ExprQuiet()
    {
        if (quiet) yy_set_message_func(yy_mesg_fun);
    }
};

}  // namespace

void yy_mesg_fun(const char *text)
{
    ds_send_message(proces_header ? proces_header->pid : 0, DS_MSG_ERROR, "%s", text ? text : "");
}

int vis_exp_comp(int argc)
{
    expr_install();
    expr_err = 0;
    char *text = nullptr;
    int length = 0;
    static char empty[1];
    if (argc < 1 || get_sval(vm_arg(1), &text, &length, 1) != 0 || !text) text = empty;
    YyExpression e = yy_expr_compile(text, expr_allocate);
    if (e && expr_err) {
        yy_free_express(e);
        e = nullptr;
    }
    int32_t id = e ? pointer_to_id(EXPR_KIND, e) : 0;
    expr_done();
    vm_result_long(id);
    return 1;
}

int vis_l_exp(int argc)
{
    ExprQuiet quiet(argc);
    expr_err = 0;
    int32_t r = 0;
    if (YyExpression e = expr_lookup(argc)) {
        ExprValue v;
        expr_value(argc, &v);
        r = yy_l_express(e, v.kind, v.value, v.value2);
    }
    expr_done();
    vm_result_long(r);
    return 1;
}

int vis_d_exp(int argc)
{
    ExprQuiet quiet(argc);
    expr_err = 0;
    double r = 0;
    if (YyExpression e = expr_lookup(argc)) {
        ExprValue v;
        expr_value(argc, &v);
        r = yy_d_express(e, v.kind, v.value, v.value2);
    }
    expr_done();
    vm_result_double(r);
    return 2;
}

int vis_s_exp(int argc)
{
    ExprQuiet quiet(argc);
    expr_err = 0;
    if (YyExpression e = expr_lookup(argc)) {
        ExprValue v;
        expr_value(argc, &v);
        // The library writes at most its own buffer's size.
        static char *out = nullptr;
        static int out_size = 0;
        if (out_size < _yy_strbuf_size + 1) {
            delete[] out;
            out_size = _yy_strbuf_size > 0 ? _yy_strbuf_size + 1 : 131073;
            out = new char[size_t(out_size)];
        }
        out[0] = '\0';
        yy_s_express(e, out, v.kind, v.value, v.value2);
        out[out_size - 1] = '\0';
        expr_done();
        s_assign_top(out, -1);
        return 3;
    }
    expr_done();
    s_assign_top("", 0);
    return 3;
}

int vis_f_exp(int argc)
{
    int32_t id = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    if (void *e = id ? id_to_pointer(EXPR_KIND, id) : nullptr) {
        yy_free_express(static_cast<YyExpression>(e));
        free_object_id(EXPR_KIND, id);
    }
    return 5;
}
