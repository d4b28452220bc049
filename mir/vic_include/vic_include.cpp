// vic_include: writes the standard include "vic_vshell", the prototypes of
// the virtual machine's built-in functions, from the VM's own built-in
// table, so that the compiler declares exactly what the VM offers.
//
//   vic_include <output-file>
//
// One "function global" prototype per recorded built-in of fun_tbl and
// ext_fun_tbl (a name defined in both is declared once, as the VM's lookup
// finds it). A built-in whose kinds are not recorded yet gets no prototype:
// a call of such a name stays a compile error rather than a guess. Then
// one "extern" declaration per external variable of the VM's table
// `ext_var_tbl`. The file ends by including the library include
// "vic_stdlib", which the pragma "novic_stdlib" suppresses.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "mir/mir/builtin.h"
#include "mir/mir/extvar.h"

static const char *vic_include_type(char kind)
{
    switch (kind) {
    case 'l': case 'L': case 'A': return "long";
    case 'd': case 'D': return "double";
    case 's': case 'S': return "string";
    default: return "void";   // a number or a value of any kind: not checked
    }
}

static const char *vic_include_result(BuiltinKind kind)
{
    switch (kind) {
    case BI_LONG: return "long ";
    case BI_DOUBLE: return "double ";
    case BI_STRING: return "string ";
    default: return "";
    }
}

// "(long a1, [string a2], reference long a3())" from the argument notation
// of the table. The
// grammar has no optional parameters before "...", so with both the optional
// ones become part of the variable tail.
static std::string vic_include_parameters(const char *args)
{
    bool variable = strchr(args, '*') != nullptr;
    std::string text = "(";
    bool optional = false, comma = false;
    int n = 0;
    for (const char *p = args; *p; ++p) {
        if (*p == '[') {
            if (variable) break;
            if (comma) text += ", ";
            text += "[";
            optional = true;
            comma = false;
            continue;
        }
        if (*p == '*') break;
        if (comma) text += ", ";
        comma = true;
        char name[16];
        snprintf(name, sizeof name, "a%d", ++n);
        if (*p >= 'A' && *p <= 'Z') text += "reference ";
        text += vic_include_type(*p);
        text += " ";
        text += name;
        if (*p == 'A') text += "()";   // an array parameter
    }
    if (optional) text += "]";
    if (variable) text += comma ? ", ..." : "...";
    return text + ")";
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s output-file\n", argv[0]);
        return 1;
    }
    // name -> prototype; the later table wins, as in the VM's lookup.
    std::map<std::string, std::string> prototypes;
    auto add = [&](const char *name, BuiltinKind result, const char *args) {
        if (!name || name[0] == '#') return;   // "#input"/"#output" are made by the compiler
        if (result == BI_UNKNOWN || !args) return;
        prototypes[name] = std::string("function global ") + vic_include_result(result) + name +
                           vic_include_parameters(args);
    };
    for (const BuiltinFunction *f = fun_tbl; f->name; ++f) {
        BuiltinFunction probe = *f;
        if (builtin_args_valid(&probe) != 0) {
            fprintf(stderr, "%s: built-in '%s' has a malformed argument list '%s'\n", argv[0], f->name,
                    f->args);
            return 1;
        }
        add(f->name, f->result, f->args);
    }
    for (const BuiltinFunction *f = ext_fun_tbl; f->name; ++f) add(f->name, f->result, f->args);

    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *out = fopen(tmp.c_str(), "w");
    if (!out) {
        perror(tmp.c_str());
        return 1;
    }
    fprintf(out, "| vic_vshell: prototypes of the built-in functions of the virtual machine.\n"
                 "| Generated from the virtual machine's built-in table; do not edit.\n");
    for (const auto &[name, text] : prototypes) fprintf(out, "%s\n", text.c_str());
    // The VM's external variables, from its table: 4GL code uses them
    // without declaring them.
    for (const ExternalVariable &v : ext_var_tbl) {
        char line[128];
        fprintf(out, "%s\n", ext_var_declaration(&v, line, sizeof line));
    }
    fprintf(out, "#include <vic_stdlib>\n");
    if (fclose(out) != 0 || rename(tmp.c_str(), argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
