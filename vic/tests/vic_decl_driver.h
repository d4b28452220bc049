// Test driver of declarations and name resolution: runs a body in a child
// process with a fresh compiler state (keywords, symbol table, a current
// file) and a small fake data dictionary, the way a compile would see it.
// The body prints what it observed; the parent compares the texts. Names are
// made the way the scanner makes them, through `test_word`.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/tests/fork_child.h"
#include "lib/dbc/dbc.h"
#include "vic/decl.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/scanner.h"
#include "vic/state.h"

namespace vic_decl_test {

// The fake dictionary: table "txxkd0001" with columns "name" (string 30),
// "qty" (long), "tags" (three strings of 10), "comb" (combined) and "col"
// (an enumeration); domains "xxd_name" (string 20), "xxd_amount" (double),
// "xxd_comb" (combined), the enumeration "xxcolor" (red 1, blue 2) and the
// bit set "xxflags" (b4 = 8). The package "xx" must be read before its
// domains are known, as a real dictionary's package lists.
inline bool package_read = false;
inline const DdDomain dom_name{"xxd_name", 6, 20}, dom_amount{"xxd_amount", 4, 8},
    dom_comb{"xxd_comb", 13, 0}, dom_color{"xxcolor", 11, 4}, dom_flags{"xxflags", 12, 4};
inline const DdColumn col_name{"xxkd0001.name", 6, 30, 1, nullptr},
    col_qty{"xxkd0001.qty", 1, 4, 1, nullptr}, col_tags{"xxkd0001.tags", 6, 30, 3, nullptr},
    col_comb{"xxkd0001.comb", 13, 8, 1, nullptr}, col_col{"xxkd0001.col", 11, 4, 1, &dom_color};

inline const DdColumn *fake_column(const char *name)
{
    for (const DdColumn *c : {&col_name, &col_qty, &col_tags, &col_comb, &col_col})
        if (strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}
inline const DdTable *fake_table(const char *code)
{
    static int table;
    return strcmp(code, "xxkd0001") == 0 ? reinterpret_cast<const DdTable *>(&table) : nullptr;
}
inline const DdDomain *fake_domain(const char *name)
{
    if (!package_read)
        return nullptr;
    for (const DdDomain *d : {&dom_name, &dom_amount, &dom_comb, &dom_color, &dom_flags})
        if (strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}
inline const void *fake_list(const char *package)
{
    if (strcmp(package, "xx") == 0)
        package_read = true;
    return package_read ? &package_read : nullptr;
}
inline const DdDomain *fake_enum(const char *name, int32_t *value)
{
    struct { const char *name; const DdDomain *domain; int32_t value; } constants[] = {
        {"xxcolor.red", &dom_color, 1}, {"xxcolor.blue", &dom_color, 2}, {"xxflags.b4", &dom_flags, 8}};
    if (!package_read)
        return nullptr;
    for (const auto &c : constants)
        if (strcmp(c.name, name) == 0) {
            *value = c.value;
            return c.domain;
        }
    return nullptr;
}
inline char *fake_domain_name(const DdDomain *d, char *out)
{
    strcpy(out, d ? d->name : "");
    return out;
}
inline const VicDictionary fake_dictionary = {
    .ddcolumn = fake_column,
    .ddtable = fake_table,
    .dddomain = fake_domain,
    .read_domain_list = fake_list,
    .dddomain_from_enum_keyw = fake_enum,
    .dddomainname_from_domain = fake_domain_name,
};

// Starts a compile's symbol table in "/src/prog.vc", line 1.
inline void start(const char *file = "/src/prog.vc")
{
    init_vic_struct();
    init_keytab();
    vic_set_dictionary(&fake_dictionary);
    package_read = false;
    vic_init_symtab();
    vic.file_symbol = constant(file, TOK_STRING_CONST);
    snprintf(vic.file_name, sizeof vic.file_name, "%s", file);
    vic.line = 1;
}

// The symbol the scanner gives for a name in the current scope.
inline CompilerSymbol *scan(const char *name)
{
    snprintf(vic.token_text, sizeof vic.token_text, "%s", name);
    test_word();
    return vic.current_token;
}

// Enters a function scope the way a function header does.
inline CompilerSymbol *enter_function(const char *name)
{
    CompilerSymbol *f = addsymbol(nullptr, name, IDENT | FUNCTION | DECLARED, TOK_FUNCTION);
    add_fun_list(f);
    vic.current_scope = f;
    return f;
}

struct Dims {
    int count = -1;   // -1: no "(...)"
    int32_t size[6] = {};
};

// One whole variable declaration of one declarator, as the grammar runs it.
// `type` is the type keyword's token; `domain` names the domain for 302.
inline CompilerSymbol *declare(int32_t storage, int32_t type, const char *name, Dims dims = {},
                               VicStringAttribute attribute = VIC_ATTR_NONE,
                               const char *domain = nullptr)
{
    decl_storage_class(storage);
    CompilerSymbol *d = nullptr;
    if (domain)
        d = decl_domain_name(scan(domain));
    decl_type(type, d);
    decl_declarator_mark();
    CompilerSymbol *s = decl_declared_name(scan(name));
    if (dims.count < 0) {
        decl_dimensions(s, nullptr);
    } else {
        VicDimList list{};
        for (int i = 0; i < dims.count; i++)
            decl_dimension_add(&list, s, decl_dimension_size(0, LONG | CONSTANT, dims.size[i], 0));
        decl_dimensions(s, &list);
    }
    decl_string_attributes(s, attribute);
    decl_end_declarator(s);
    return s;
}

// "name tok dims [sizes] flags owner" of a symbol.
inline std::string describe(const CompilerSymbol *s)
{
    char text[512];
    snprintf(text, sizeof text, "%s %d %d [%d %d %d %d] %s %s", s->name, s->token, s->dims,
             s->dim[0], s->dim[1], s->dim[2], s->dim[3], print_flags(s->flags),
             s->owner ? s->owner->name : "GLOBAL");
    return text;
}

template <class Body>
vse_test::ChildResult run(Body body)
{
    return vse_test::in_child([&] {
        start();
        body();
        fflush(stdout);
        return vic.error_count;
    });
}

}  // namespace vic_decl_test

// ------------------------------------------------------ through source text

#include <functional>

#include "vic/parser.h"
#include "vic/tests/vic_driver.h"

namespace vic_decl_test {

// Compiles `source` (a file path) as the driver does, with the standard
// include found in `include_dir` and the fake dictionary; `after` runs when
// the whole source is parsed and prints what it observed.
inline vse_test::ChildResult compile_source(const std::string &source, const std::string &include_dir,
                                            const std::function<void()> &after)
{
    return vse_test::in_child([&] {
        vic_test::Options o;
        o.include_dirs = include_dir + ":";
        vic_test::start_compile(o);
        vic_set_dictionary(&fake_dictionary);
        package_read = false;
        snprintf(vic.source_name, sizeof vic.source_name, "%s", source.c_str());
        compile_control();
        if (after)
            after();
        fflush(stdout);
        stop_compiler();
        return 99;   // not reached
    });
}

}  // namespace vic_decl_test
