// Embedded SQL statements (see vic_sql.h). The SQL text goes into the
// object verbatim as a string constant; the query compiler only checks it
// here, and the generated code calls the SQL built-ins at run time.
#include "vic/vic_sql.h"

#include <cstring>

#include "headers/itab.h"
#include "lib/qp/qp.h"
#include "vic/codegen.h"
#include "vic/decl.h"
#include "vic/diag.h"
#include "vic/optim.h"
#include "vic/whereused.h"

// Emits the code around an embedded SQL statement and has the query compiler check its text. The
// generated code parses the text once, binds each host variable, executes and fetches, with the
// query's id variable passed to every built-in. Branches whose targets are not known yet are
// returned as jump lists for the caller to patch. vic.sql_buffer is shared: it holds the SQL text
// for the parse code and, after vic_sql_check, the host-variable list for the binds, so the parse
// code must be generated first.
void vic_sql_init()
{
    static bool done = false;
    if (done) return;
    done = true;
    init_qpc_debug();
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(vic_sql_error));
    sql_init_func(SQL_WHERE_USED, reinterpret_cast<SqlCallback>(vic_sql_where_used));
}

static VicJumpList *vic_sql_branch(int op) { return makelist(cg_branch(op)); }

VicJumpList *generate_sql_parse_code(CompilerSymbol *id)
{
    // Parse once: the id stays 0 until "sql.parse" succeeded.
    __push(id);
    VicJumpList *over = vic_sql_branch(TBNE);
    // This push is the target of the MOVE below, which stores the result of the parse call in the
    // id.
    __push(id);
    push_string_text(vic.sql_buffer);
    code3sb(JSR, vic.sql_functions[VIC_SQL_PARSE], 1);
    code(MOVE);
    __push(id);
    VicJumpList *error = vic_sql_branch(TBEQ);
    backpatch(over, cg_address());
    return error;
}

int vic_sql_check(uint32_t line)
{
    vic_sql_init();
    uint32_t saved = vic.line;
    // The query compiler's messages come through the compiler's error callback, so the line is set
    // for the check and put back afterwards.
    vic.line = line;
    int r = sql_query_check_sized(vic.sql_buffer, VIC_SQL_BUFFER_SIZE, 7);
    vic.line = saved;
    return r;
}

CompilerSymbol *search_and_test_bind_symbol(const char *name)
{
    CompilerSymbol *first = vic_hash_first(name);
    CompilerSymbol *global = first ? lookflags_pd(nullptr, first, vic.lookup_class) : nullptr;
    if (global && (global->flags & (KEYWORD | FUNCTION | MACRO | DOMA))) return nullptr;
    CompilerSymbol *s = vic.current_scope ? lookflags_pd(vic.current_scope, first, vic.lookup_class) : global;
    if (!s) {
        if (global) {
            // The copy in the current scope starts as neither used nor declared, which is why the
            // test below also looks at the global symbol's DECLARED flag.
            s = copy_symbol(vic.current_scope, global);
            s->flags &= ~(USED | DECLARED);
        } else {
            s = addsymbol_pd(vic.current_scope, name, IDENT, TOK_NAME, first);
            size_t n = std::strlen(name);
            // A new name ending in '$' is a string variable.
            if (n && name[n - 1] == '$') s->flags |= STRING;
        }
    }
    if (s->token == TOK_ENUM_CONST) return nullptr;
    if ((s->flags & (DECLARED | USED)) || (global && (global->flags & DECLARED))) {
        if (vic_resolve_name(s) < 0 || s->token == TOK_ENUM_CONST) return nullptr;
        return s;
    }
    // A field of a declared table, known only to the dictionary.
    const DdColumn *col = vic_dictionary()->ddcolumn(name);
    if (!col) return nullptr;
    char table[10];
    // The table symbol is "t" and the first eight characters of the name; with the terminator that
    // fills the 10 bytes.
    std::snprintf(table, sizeof table, "t%.8s", name);
    bool declared = false;
    for (CompilerSymbol *t = vic_owner_first(vic_hash_first(table), nullptr); t; t = vic_owner_next(t))
        if (!t->owner && (t->flags & TABLE) && (t->flags & DECLARED)) declared = true;
    if (!declared) return nullptr;
    if (vic_resolve_name(s) < 0 || s->token == TOK_ENUM_CONST) return nullptr;
    return s;
}

VicJumpList *generate_sql_bind_code(const char *buffer, CompilerSymbol *id)
{
    VicJumpList *errors = nullptr;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(buffer);
    const unsigned char *end = p + VIC_SQL_BUFFER_SIZE;
    while (p + 3 < end && *p) {
        int kind = p[0];
        int len = p[2];
        // An entry is a kind byte, a byte not used here, a length byte, the name and one closing
        // byte, so a name of 4 takes 8 bytes. A kind of 0 ends the list, and an entry reaching
        // past the buffer stops the loop.
        if (p + 3 + len >= end) break;
        char name[256];
        std::memcpy(name, p + 3, static_cast<size_t>(len));
        name[len] = 0;
        p += 3 + len + 1;
        CompilerSymbol *v = search_and_test_bind_symbol(name);
        if (!v) {
            error("SQL host variable ':%s' not declared.", name);
            // Going on with the next entry reports all undeclared variables in one pass.
            continue;
        }
        __push(id);
        push_string_text(name);
        __push(v);
        code3sb(JSR, vic.sql_functions[kind == 1 ? VIC_SQL_SELECT_BIND : VIC_SQL_WHERE_BIND], 3);
        errors = merge(errors, vic_sql_branch(TBNE));
    }
    return errors;
}

VicSqlOutcome generate_sql_exec_code(int is_select, CompilerSymbol *id)
{
    VicSqlOutcome o{};
    __push(id);
    code3sb(JSR, vic.sql_functions[VIC_SQL_EXEC], 1);
    if (is_select) {
        o.error = vic_sql_branch(TBNE);
        // Later rows come back to this address, so the query is not executed again.
        o.fetch_point = cg_address();
        code(RESETBUF);
        __push(id);
        code3sb(JSR, vic.sql_functions[VIC_SQL_FETCH], 1);
        // Results 110 and 111 must be tested first, because the last branch takes any other
        // nonzero result as an error.
        code_b(PUSHBYTE, 110);
        o.end_of_set = vic_sql_branch(EQ21);
        code_b(PUSHBYTE, 111);
        o.empty = vic_sql_branch(EQ21);
        o.error = merge(o.error, vic_sql_branch(TBNE));
    } else {
        code_b(PUSHBYTE, 111);
        o.empty = vic_sql_branch(EQ21);
        o.error = vic_sql_branch(TBNE);
        // Without a fetch, this is simply the address after the tests, and end_of_set stays null.
        o.fetch_point = cg_address();
    }
    return o;
}

void generate_sql_end_code(CompilerSymbol *id)
{
    __push(id);
    // An id of 0 means that no parse succeeded, so there is no query to break off.
    VicJumpList *over = vic_sql_branch(TBEQ);
    __push(id);
    code3sb(JSR_P, vic.sql_functions[VIC_SQL_BREAK], 1);
    backpatch(over, cg_address());
}
