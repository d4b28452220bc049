// The expression language's view of the current process's variables.
//
// Invariants: a string is copied into the expression string buffer only
// within its free space (the cursor never passes its end); every error
// gives the long 0 from getid and -1 from setid, with the expression
// language's error flag set as its message says.
#include "mir/mir/exprvar.h"

#include <climits>
#include <cstring>
#include <string>

#include "lib/al_1/hash.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/bi_expr.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/dbg_debug.h"

int in_debug_mode = 0;
int binary_string_mode = 0;

void set_debug_expression_mode(void) { in_debug_mode = 1; }
void set_original_expression_mode(void) { in_debug_mode = binary_string_mode = 0; }
void set_binary_getid_string_mode(void) { binary_string_mode = 1; }
void set_normal_getid_string_mode(void) { binary_string_mode = 0; }

static VmValueCell *ev_find(const char *name)
{
    if (!name || !*name) return nullptr;
    if (in_debug_mode) return get_symbol_in_debug_mode(name);
    VmValueCell *cell = nullptr;
    if (_cpu.object && _cpu.object->symbol_hash)
        cell = static_cast<VmValueCell *>(hash_search(_cpu.object->symbol_hash, name));
    return cell ? cell : get_symbol(name);
}

static const char *ev_name(const VmValueCell *cell, const YyIdentifier *id)
{
    return cell->name && *cell->name ? cell->name : id->name;
}

// The cell an identifier designates: the variable, or a view of its element.
// Null after the message.
static VmValueCell *ev_designate(VmValueCell *cell, const YyIdentifier *id, VmValueCell *view)
{
    const bool indirect = (cell->flags & (SYM_STRING | SYM_POINTER | SYM_ARRAY)) != 0;
    if (indirect && !cell->value.p.data) {
        yy_message("Zero pointer: name '%s'", ev_name(cell, id));
        return nullptr;
    }
    const int n = id->nsubs;
    if (n == 0) {
        if (cell->flags & SYM_ARRAY) {
            yy_message("Bad number of subscripts for variable '%s'", id->name);
            expr_err = -1;
            return nullptr;
        }
        return cell;
    }
    const bool text = (cell->flags & SYM_STRING) != 0;
    const int dims = (cell->flags & SYM_ARRAY) ? cell->dims : (text ? 1 : 0);
    if (n < 0 || n > YY_MAX_SUBSCRIPTS || n != dims) {
        yy_message("Bad number of subscripts for variable '%s'", id->name);
        expr_err = -1;
        return nullptr;
    }
    int32_t indexes[YY_MAX_SUBSCRIPTS + 1];
    for (int i = 0; i < n; ++i) indexes[i] = id->subs[i];
    // For a string the wanted length follows; -1 is the declared size.
    if (text) indexes[n] = id->subs[n] < 0 ? INT32_MAX : id->subs[n];
    if (set_point(view, cell, indexes) != 0) {
        yy_message("Array bound error for variable '%s'", id->name);
        expr_err = -1;
        return nullptr;
    }
    return view;
}

static int ev_long(YyValue *value, int32_t l)
{
    value->kind = YY_LONG;
    value->l = l;
    return 0;
}

// Copies n bytes into the expression string buffer within its free space.
static char *ev_buffer_copy(const char *bytes, int n, bool binary)
{
    if (!_yy_strbuf || !_yy_tmptr) return nullptr;
    long room = long(_yy_strbuf + _yy_strbuf_size - _yy_tmptr) - 1;
    if (room < 0) return nullptr;
    if (n > room) n = int(room);
    char *at = _yy_tmptr;
    if (n > 0) std::memcpy(at, bytes, size_t(n));
    at[n] = '\0';
    _yy_tmptr += n + 1;
    if (binary) yy_set_binary_length(n);
    return at;
}

int getid(YyValue *value, YyIdentifier *id)
{
    VmValueCell *cell = ev_find(id ? id->name : nullptr);
    if (!cell) {
        // Domain constants ("domain.constant") need the data dictionary,
        // which holds no domains here: the name is unknown.
        yy_message("Unknown symbol '%s' in expression: value 0 assumed", id && id->name ? id->name : "");
        expr_err = -1;
        return ev_long(value, 0);
    }
    VmValueCell view{};
    VmValueCell *c = ev_designate(cell, id, &view);
    if (!c) return ev_long(value, 0);
    if (c->flags & SYM_DOUBLE) {
        value->kind = YY_DOUBLE;
        value->d = get_dval(c);
        return 0;
    }
    if (c->flags & SYM_STRING) {
        const char *data = c->value.p.data;
        int size = c->size > 0 ? c->size : 0;
        if (data && c->data_end && c->data_end >= data && c->data_end - data < size) size = int(c->data_end - data);
        int n = binary_string_mode ? size : int(data ? strnlen(data, size_t(size)) : 0);
        char *s = ev_buffer_copy(data ? data : "", n, binary_string_mode != 0);
        if (!s) return ev_long(value, 0);
        value->kind = YY_STRING;
        value->s = s;
        return 0;
    }
    return ev_long(value, get_lval(c));
}

int setid(YyIdentifier *id, YyValue *value)
{
    VmValueCell *cell = ev_find(id ? id->name : nullptr);
    if (!cell) {
        yy_message("Unknown symbol '%s' in assignment expression", id && id->name ? id->name : "");
        expr_err = -1;
        return -1;
    }
    VmValueCell view{};
    VmValueCell *c = ev_designate(cell, id, &view);
    if (!c) return -1;
    switch (value->kind) {
    case YY_LONG: put_lval(c, value->l); break;
    case YY_DOUBLE: put_dval(c, value->d); break;
    case YY_STRING: put_sval(c, value->s ? value->s : "", value->s ? int(std::strlen(value->s)) : 0); break;
    default: return -1;
    }
    return 0;
}

// ------------------------------------------------------------------ limits

int yy_minmax(YyValue *value, YyIdentifier *id, int mode)
{
    const bool minimum = (mode & 0x4) != 0;
    VmValueCell *cell = id ? ev_find(id->name) : nullptr;
    if (!cell) {
        // No variable: the current form's field or a domain, neither of
        // which exists without the display forms and the dictionary.
        ds_send_message(proces_header ? proces_header->pid : -1, 2, "get_minsym: No current form or field");
        ev_long(value, 0);
        return -1;
    }
    if (cell->flags & SYM_DOUBLE) {
        value->kind = YY_DOUBLE;
        value->d = minimum ? -9.999999999999e+75 : 9.999999999999e+75;
        return 0;
    }
    if (cell->flags & SYM_STRING) {
        ZssWideChar ch = minimum ? ZSS_1B_fmin() : ZSS_1B_fmax();
        if (!ch) ch = minimum ? ZSSfmin() : ZSSfmax();
        // The character repeated to the variable's length (in bytes),
        // within the free space of the string buffer.
        long room = _yy_strbuf && _yy_tmptr ? long(_yy_strbuf + _yy_strbuf_size - _yy_tmptr) - 1 : -1;
        if (room < 0) {
            ev_long(value, 0);
            return -1;
        }
        int length = cell->size < room ? cell->size : int(room);
        int n = ZSSmbs_replicate(_yy_tmptr, ch, length);
        if (n < 0) n = 0;
        _yy_tmptr[n] = '\0';
        value->kind = YY_STRING;
        value->s = _yy_tmptr;
        _yy_tmptr += n + 1;
        return 0;
    }
    return ev_long(value, minimum ? INT32_MIN : INT32_MAX);
}

int get_minsym(YyValue *value, YyIdentifier *id) { return yy_minmax(value, id, 6); }
int get_maxsym(YyValue *value, YyIdentifier *id) { return yy_minmax(value, id, 10); }

void exprvar_register(void)
{
    yy_set_setid_getid(setid, getid, get_minsym, get_maxsym);
    yy_set_message_func(yy_mesg_fun);
}
