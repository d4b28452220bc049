// First version of the code-generation entry points: records what each
// would emit, one text line per emission, and keeps the jump lists the
// parser's actions pass along (so that backpatching can be followed).
#include "vic/codegen.h"

#include <cstdarg>
#include <cstdio>

#include "lib/al_1/mal.h"
#include "vic/diag.h"
#include "vic/typecheck.h"

static std::vector<std::string> cg_lines;

const std::vector<std::string> &cg_record() { return cg_lines; }
void cg_record_clear() { cg_lines.clear(); }
int32_t cg_address() { return static_cast<int32_t>(cg_lines.size()); }

void cg_emit(const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    cg_lines.emplace_back(text);
}

int experror(uint32_t left_type, const char *operator_text, uint32_t right_type)
{
    return error("Illegal type combination: '%s %s %s'", vic_type_name(left_type), operator_text,
                 vic_type_name(right_type));
}

uint32_t boolnum(VicJumpList *true_list, VicJumpList *false_list, uint32_t type)
{
    if (!(type & BOOL))
        return type;
    backpatch(true_list, cg_address());
    cg_emit("push 1");
    backpatch(false_list, cg_address());
    cg_emit("push 0");
    return (type & CONSTANT) | LONG;
}

void vic_generate_code_exit(int kind)
{
    cg_emit(kind == 0 ? "exit" : "exit call");
}

int check_dims_assign(uint32_t type, int target_dims, int value_dims)
{
    if (target_dims != value_dims) {
        int s = (type & STRING) ? 1 : 0;
        error("Dimensions in array assignment differs: %d:%d", target_dims - s, value_dims - s);
        return 1;
    }
    return 0;
}

VicJumpList *makelist(int32_t address)
{
    auto *l = static_cast<VicJumpList *>(
        mal_allocater(sizeof(VicJumpList), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    l->address = address;
    return l;
}

VicJumpList *merge(VicJumpList *a, VicJumpList *b)
{
    if (!a)
        return b;
    VicJumpList *t = a;
    while (t->next)
        t = t->next;
    t->next = b;
    return a;
}

void backpatch(VicJumpList *list, int32_t target)
{
    while (list) {
        VicJumpList *n = list->next;
        cg_emit("patch %d -> %d", list->address, target);
        mal_free(list);
        list = n;
    }
}

void golabel(CompilerSymbol *label)
{
    label->flags |= USED;
    cg_emit("bra %s", label->name);
}

void check_labels() {}

int generate_case_code(void *, void *)
{
    cg_emit("switch");
    return 0;
}

void init_function_object(CompilerSymbol *function) { cg_emit("function %s", function->name); }
void currtab_init() { cg_emit("frame open"); }
void currtab_close() { cg_emit("frame close"); }
// The call graph of the not-used report: built-ins (GLOBAL) take no part.
void add_funcall(CompilerSymbol *callee, CompilerSymbol *caller)
{
    if (!(callee->flags & GLOBAL))
        add_fun_call(caller, callee);
}

void save_funref(CompilerSymbol *function, int argument_count, int call_kind)
{
    vic_save_call_check(function, argument_count, call_kind);
}

void check_undefined_functions() {}
