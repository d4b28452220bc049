// vic_cstub: writes a C source with one stub per exported function of a
// 4GL library object. A stub checks that communication is set up, checks
// and quotes its string arguments, builds the 4GL call as text, has the C
// interface (cint/c_interface.h) execute it, copies by-reference results
// back and returns the result in the C return type.
//
// The object's prototypes are read with the compiler's object reader; the
// generator runs as the check after each prototype. A write error or the
// quit signal removes the partial output and ends with status 1.
//
// A 4GL long has 32 bits while a C long has 64 here: the stubs keep `long`
// in their signatures, format it with %ld and refuse values beyond 32 bits
// with ETOOBIG. Call texts are built with snprintf into fncall and refused
// with EFN2LONG when they do not fit; doubles are written with %.16e so
// that the value reads back exactly and always as a double: a whole number
// keeps its decimal point ("10" would arrive as a long), and no value ends
// in a bare point, which the call-text scanner does not take for a number
// (%#.17g writes 1e16 as "10000000000000000.").
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/table.h"
#include "lib/al_1/user.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/objread.h"
#include "vic/state.h"
#include "vic/vic_dd.h"

static const char *cstub_progname = "vic_cstub";
// With -a the argument types stand inside the parentheses; without it the names stand there alone
// and old-style declarations follow before the body.
static bool cstub_prototype_style = false;   // -a
// With -s the stubs work on plain char and quote the caller's strings directly; without it strings
// are UCHAR and pass through the ZSS conversions on the way in and out.
static bool cstub_single_byte = false;       // -s
static const char *cstub_output_name = nullptr;
// Non-null exactly while a partial output file exists that must be removed on failure. Whoever
// closes it sets it back to null, so that no second fclose or unlink follows.
static FILE *cstub_out = nullptr;
// Tab depth of the generated code. It is global, so code that raises it for a block must lower it
// again before writing the closing brace.
static int cstub_level = 0;

[[noreturn]] static void cstub_usage(int status)
{
    fprintf(stderr, "C stubs for a 4GL library object, release %s\n", VSE_RELEASE);
    fprintf(stderr, "\nUsage: %s [-a] [-s] -d dll -o libfile\n\n", cstub_progname);
    fprintf(stderr, "   -V: Show version\n");
    exit(status);
}

// Serves both as the SIGQUIT handler and as a direct exit for output errors, where the argument is
// just 0. SIGQUIT is ignored first so that a second signal cannot interrupt the removal. When no
// output is open, nothing is unlinked and only the exit status 1 remains.
[[noreturn]] static void cstub_aborted(int)
{
    signal(SIGQUIT, SIG_IGN);
    if (cstub_out) {
        fclose(cstub_out);
        cstub_out = nullptr;
        if (cstub_output_name)
            unlink(cstub_output_name);
    }
    exit(1);
}

// ------------------------------------------------------------ output

static void cstub_text(const char *text)
{
    // The text goes out verbatim, with no format processing. That is why pieces such as "%ld" can
    // be passed here and arrive unchanged in the generated snprintf call.
    if (fputs(text, cstub_out) == EOF) {
        perror("fputs");
        cstub_aborted(0);
    }
}

static void cstub_indent()
{
    for (int i = 0; i < cstub_level; i++)
        cstub_text("\t");
}

// Text with indentation, and with a newline.
static void cstub_put(const char *text)
{
    cstub_indent();
    cstub_text(text);
}
static void cstub_line(const char *text)
{
    cstub_put(text);
    cstub_text("\n");
}

// Adds neither indentation nor a newline; callers run cstub_indent first where a line starts. One
// call puts out at most 4095 characters, so longer constructs are written in several pieces.
__attribute__((format(printf, 1, 2))) static void cstub_format(const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    cstub_text(text);
}

// C names of 4GL names: "$" is dropped and "." becomes "_".
static std::string cstub_c_name(const char *name)
{
    // Example: "a.b$" becomes "a_b". Use the result for C identifiers only; the call text needs
    // the unchanged 4GL name.
    std::string out;
    for (const char *p = name; *p; p++) {
        if (*p == '$')
            continue;
        out += *p == '.' ? '_' : *p;
    }
    return out;
}

// ------------------------------------------------------------ types

enum CstubKind { CSTUB_OTHER, CSTUB_LONG, CSTUB_DOUBLE, CSTUB_STRING };

// The tests run in order, so a symbol with several type flags takes the first match, strings
// before doubles before longs. Enums and bitsets travel as longs. Whatever is left is CSTUB_OTHER,
// which makes a function result void.
static CstubKind cstub_kind(const CompilerSymbol *s)
{
    if (s->flags & (STRING | ZSS_STRING))
        return CSTUB_STRING;
    if (s->flags & DOUBLE)
        return CSTUB_DOUBLE;
    if (s->flags & (LONG | ENUM | BITSET))
        return CSTUB_LONG;
    return CSTUB_OTHER;
}

// A constant reference counts as a value: with REF_ARG and CONST_ARG both set, a long is declared
// "long " instead of "long *" and nothing is copied back to the caller.
static bool cstub_by_reference(const CompilerSymbol *s) { return (s->flags & REF_ARG) && !(s->flags & CONST_ARG); }

static const char *cstub_char() { return cstub_single_byte ? "char" : "UCHAR"; }

// The C type of a function's result or an argument.
static std::string cstub_type(const CompilerSymbol *s)
{
    // Each text ends in a blank or a star so that a name can follow directly: "long " and "n" give
    // "long n". A string is a pointer whether or not it is by reference.
    switch (cstub_kind(s)) {
    case CSTUB_STRING: return std::string(cstub_char()) + " *";
    case CSTUB_DOUBLE: return cstub_by_reference(s) ? "double *" : "double ";
    case CSTUB_LONG: return cstub_by_reference(s) ? "long *" : "long ";
    default: return "void ";
    }
}

// Writes the return for a failed call, at the current indentation. A string function empties
// strret and returns it, so its caller gets an empty string and not a null pointer. The reason for
// the failure is left in ci_errno.
static void cstub_error_return(const CompilerSymbol *f)
{
    switch (cstub_kind(f)) {
    case CSTUB_STRING:
        cstub_line("strret[0] = '\\0';");
        cstub_line("return( strret );");
        break;
    case CSTUB_LONG: cstub_line("return( (long) 0 );"); break;
    case CSTUB_DOUBLE: cstub_line("return( (double) 0 );"); break;
    default: cstub_line("return;"); break;
    }
}

// These names are written into the arg_compile call as the tag in front of each argument.
static const char *cstub_arg_kind(const CompilerSymbol *a)
{
    bool ref = cstub_by_reference(a);
    switch (cstub_kind(a)) {
    case CSTUB_LONG: return ref ? "REF_LONG" : "VAL_LONG";
    case CSTUB_DOUBLE: return ref ? "REF_DOUBLE" : "VAL_DOUBLE";
    case CSTUB_STRING: return ref ? "REF_STRING" : "VAL_STRING";
    default: return "";
    }
}

// ------------------------------------------------------------ the stubs

static void generate_c_stubs(CompilerSymbol *f)
{
    // Such a function gets no stub, just a message on stderr, and the run goes on with the next
    // prototype.
    if (f->dim[0] != f->dim[1]) {
        fprintf(stderr, "Skipping function %s\n", f->name);
        return;
    }
    // The position in this vector numbers the string buffers: the third argument owns _ciqstr2
    // even if the first two are not strings. All loops below must therefore use the same index,
    // without renumbering.
    std::vector<const CompilerSymbol *> args;
    for (const CompilerSymbol *a = f->next_param; a; a = a->next_param)
        args.push_back(a);
    const CstubKind result = cstub_kind(f);

    cstub_level = 0;
    cstub_line(cstub_type(f).c_str());
    cstub_format("%s(\t", cstub_c_name(f->name).c_str());
    for (size_t i = 0; i < args.size(); i++) {
        if (i > 0)
            cstub_text(",\n\t");
        if (cstub_prototype_style)
            cstub_text(cstub_type(args[i]).c_str());
        cstub_text(cstub_c_name(args[i]->name).c_str());
    }
    cstub_text(" )\n");
    if (!cstub_prototype_style)
        for (const CompilerSymbol *a : args) {
            std::string name = cstub_c_name(a->name);
            bool ref = cstub_by_reference(a);
            switch (cstub_kind(a)) {
            case CSTUB_LONG: cstub_format(ref ? "long *%s;\n" : "long %s;\n", name.c_str()); break;
            case CSTUB_DOUBLE: cstub_format(ref ? "double *%s;\n" : "double %s;\n", name.c_str()); break;
            case CSTUB_STRING: cstub_format("%s *%s;\n", cstub_char(), name.c_str()); break;
            default: break;
            }
        }

    cstub_line("{");
    cstub_level = 1;
    cstub_indent();
    // A string result is returned as a pointer to strret, so the buffer must outlive the call and
    // is static; the next call of the same stub overwrites it. Other results are converted before
    // the return, and an automatic buffer is enough.
    cstub_format(result == CSTUB_STRING ? "static\t%s\tstrret[FN_LENGTH];\n" : "%s\tstrret[FN_LENGTH];\n", cstub_char());
    cstub_indent();
    cstub_format("%s\tfncall[FN_LENGTH];\n", cstub_char());
    cstub_line("int\t_cilen;");
    for (size_t i = 0; i < args.size(); i++) {
        if (cstub_kind(args[i]) != CSTUB_STRING)
            continue;
        cstub_indent();
        // The quoted copy holds every quote doubled.
        if (cstub_single_byte) {
            // Sized for the worst case: a string of MAXSTRLEN characters that are all quotes
            // doubles to 2*MAXSTRLEN, plus the terminating zero.
            cstub_format("char\t_ciqstr%d[2*MAXSTRLEN+1];\n", int(i));
        } else {
            // The converted string needs its own buffer, as quoting reads from it. The quoted copy
            // below has twice this size plus one byte, for the same worst case of all quotes.
            cstub_format("UCHAR\t_ci_str%d[4*MAXSTRLEN];\n", int(i));
            cstub_indent();
            cstub_format("UCHAR\t_ciqstr%d[8*MAXSTRLEN+1];\n", int(i));
        }
    }
    cstub_text("\n");

    cstub_line("if ( ! messtype ) {");
    cstub_level = 2;
    cstub_line("/* communication not set up */");
    cstub_line("ci_errno = ECOMMU;");
    cstub_error_return(f);
    cstub_level = 1;
    cstub_line("}");
    cstub_text("\n");

    // The checks come before any copying in the stub, because the buffers declared above are sized
    // by MAXSTRLEN. The flag set in this loop also decides whether the conversion section is
    // written at all.
    bool strings = false;
    for (size_t i = 0; i < args.size(); i++) {
        std::string name = cstub_c_name(args[i]->name);
        const char *deref = cstub_by_reference(args[i]) ? "*" : "";
        if (cstub_kind(args[i]) == CSTUB_STRING) {
            strings = true;
            cstub_indent();
            cstub_format("if ( strlen( (const char *) %s ) > MAXSTRLEN ) {\n", name.c_str());
        } else if (cstub_kind(args[i]) == CSTUB_LONG) {
            // A 4GL long has 32 bits.
            cstub_indent();
            // The lower bound is written as -2147483647L - 1, which is -2147483648. For a
            // reference the value behind the pointer is tested, as in "*n > 2147483647L".
            cstub_format("if ( %s%s < -2147483647L - 1 || %s%s > 2147483647L ) {\n", deref, name.c_str(), deref,
                         name.c_str());
        } else {
            continue;
        }
        cstub_level = 2;
        cstub_line("ci_errno = ETOOBIG;");
        cstub_error_return(f);
        cstub_level = 1;
        cstub_line("}");
    }
    cstub_text("\n");

    if (strings) {
        if (!cstub_single_byte)
            cstub_line("/* Convert string(s) */");
        for (size_t i = 0; i < args.size(); i++) {
            if (cstub_kind(args[i]) != CSTUB_STRING)
                continue;
            std::string name = cstub_c_name(args[i]->name);
            cstub_indent();
            if (cstub_single_byte) {
                // The padded %-3d only aligns the columns: index 0 gives "_ciqstr0  ,", which C
                // reads as the declared name _ciqstr0.
                cstub_format("quote_filter( _ciqstr%-3d, %s );\n", int(i), name.c_str());
            } else {
                // Conversion precedes quoting, so that quote_filter sees the string in its
                // converted form and the quoted copy is what enters the call text.
                cstub_format("ZSSextmbs2zssmbs( (char *) _ci_str%-3d, (const char *) %s );\n", int(i), name.c_str());
                cstub_indent();
                cstub_format("quote_filter( _ciqstr%-3d, _ci_str%-3d );\n", int(i), int(i));
            }
        }
        cstub_text("\n");
    }

    // The call text.
    cstub_indent();
    // Example: function "f$x" with a long n by reference and a string s gives the format
    // "f$x(%ld,\"%s\")", followed by the arguments *n and (char *) _ciqstr1.
    cstub_format("_cilen = snprintf( (char *) fncall, sizeof( fncall ), \"%s(", f->name);
    bool first = true;
    for (const CompilerSymbol *a : args) {
        const char *format = nullptr;
        switch (cstub_kind(a)) {
        case CSTUB_STRING: format = "\\\"%s\\\""; break;
        case CSTUB_LONG: format = "%ld"; break;
        case CSTUB_DOUBLE: format = "%.16e"; break;
        default: break;
        }
        // Arguments of kind CSTUB_OTHER are left out here and in the next loop alike. The two must
        // skip the same ones, or the generated conversions and arguments no longer match.
        if (!format)
            continue;
        if (!first)
            cstub_text(",");
        first = false;
        cstub_text(format);
    }
    cstub_text(")\"\n");
    cstub_level = 2;
    for (size_t i = 0; i < args.size(); i++) {
        if (cstub_kind(args[i]) == CSTUB_OTHER)
            continue;
        cstub_indent();
        if (cstub_kind(args[i]) == CSTUB_STRING)
            cstub_format(", (char *) _ciqstr%-3d\n", int(i));
        else
            cstub_format(",%s%s\n", cstub_by_reference(args[i]) ? "*" : "", cstub_c_name(args[i]->name).c_str());
    }
    cstub_level = 1;
    cstub_line(");");
    cstub_text("\n");
    // Three cases are refused: a negative length means snprintf failed, a length of at least the
    // buffer size means the text was cut, and a text that fits may still exceed MAXSTRLEN.
    cstub_line("if ( _cilen < 0 || _cilen >= (int) sizeof( fncall ) || _cilen > MAXSTRLEN ) {");
    cstub_level = 2;
    cstub_line("ci_errno = EFN2LONG;");
    cstub_error_return(f);
    cstub_level = 1;
    cstub_line("}");
    cstub_text("\n");

    cstub_line("ci_execute( dll, fncall, strret );");
    cstub_text("\n");
    cstub_line("if ( ci_errno ) {");
    cstub_level = 2;
    cstub_error_return(f);
    cstub_level = 1;
    cstub_line("}");
    cstub_text("\n");

    // The copy-back section is written only if at least one argument is by reference.
    int references = 0;
    for (const CompilerSymbol *a : args)
        if (cstub_by_reference(a))
            references++;
    if (references) {
        cstub_line("arg_compile(\tfncall");
        cstub_level = 2;
        // Value arguments are listed too, not just the references, so that the list keeps the
        // order of the 4GL call. The literal 0 after the loop ends it.
        for (size_t i = 0; i < args.size(); i++) {
            cstub_indent();
            // Without -s the string results go to _ciqstr first, reusing the quoting buffer that
            // the call no longer needs, and are converted into the caller's buffer afterwards.
            // With -s the caller's pointer is passed directly.
            if (!cstub_single_byte && cstub_kind(args[i]) == CSTUB_STRING)
                cstub_format(",%s, _ciqstr%d\n", cstub_arg_kind(args[i]), int(i));
            else
                cstub_format(",%s, %s\n", cstub_arg_kind(args[i]), cstub_c_name(args[i]->name).c_str());
        }
        cstub_line(", 0");
        cstub_level = 1;
        cstub_line(");");
        if (!cstub_single_byte) {
            for (size_t i = 0; i < args.size(); i++)
                if (cstub_kind(args[i]) == CSTUB_STRING && cstub_by_reference(args[i])) {
                    cstub_indent();
                    cstub_format("ZSSzssmbs2extmbs( (char *) %s, (const char *) _ciqstr%d );\n",
                                 cstub_c_name(args[i]->name).c_str(), int(i));
                }
            cstub_text("\n");
        }
    }

    // The result arrives as text in strret, so numbers are parsed from it; a string is handed out
    // as it stands.
    switch (result) {
    case CSTUB_STRING: cstub_line("return( strret );"); break;
    case CSTUB_DOUBLE: cstub_line("return( atof( (const char *) strret ) );"); break;
    case CSTUB_LONG: cstub_line("return( atol( (const char *) strret ) );"); break;
    default: cstub_line("return;"); break;
    }
    cstub_level = 0;
    cstub_line("}");
    cstub_text("\n");
}

// A failed read leaves no half-written stubs behind.
static void cstub_drop_output()
{
    if (!cstub_out)
        return;
    fclose(cstub_out);
    cstub_out = nullptr;
    unlink(cstub_output_name);
}

static void object_convert(const char *dll)
{
    cstub_out = fopen(cstub_output_name, "w");
    if (!cstub_out) {
        fprintf(stderr, "Can't open '%s'.\n", cstub_output_name);
        cstub_aborted(0);
    }
    const char *base = strrchr(cstub_output_name, '/');
    // Only the last path component enters the generated text, here and for the library: "/x/y/lib"
    // is written as "lib", and that is the name the stubs pass to ci_execute.
    cstub_format("/* --- %s --- */\n\n", base ? base + 1 : cstub_output_name);
    cstub_text("#include <stdio.h>\n#include <stdlib.h>\n#include \"c_interface.h\"\n\n");
    cstub_text("extern int messtype;\nextern int ci_errno;\n\n");
    const char *dll_base = strrchr(dll, '/');
    cstub_format("static\tchar\t*dll=\"%s\";\n\n", dll_base ? dll_base + 1 : dll);

    VicObjectReader reader;
    if (int opened = vic_obj_open(&reader, dll); opened < 0) {
        // errno is saved at once, since perror and the removal of the output may change it before
        // the message is built.
        int saved = errno;
        perror(dll);
        cstub_drop_output();
        if (opened == -1)
            fatal_error("Can't open object '%s' for reading", dll);
        fatal_error("Error %d while reading '%s'", saved, dll);
    }
    VicListLink *link = add_dll_list(dll);
    // The header must be read before the prototypes. Stubs are written while the prototypes are
    // being read, so an error halfway through leaves a partial file, which is dropped before the
    // error is reported.
    if (read_header(&reader) != 0
        || read_prototypes(&reader, link, create_function_symbol, create_function_arg, nullptr, generate_c_stubs) != 0) {
        cstub_drop_output();
        fatal_error("object '%s' not in proper format.", dll);
    }
    // Buffered text may reach the disk only at this point, so a full disk can show up here first.
    // The stream is gone even when fclose fails, hence the pointer is cleared and the file is
    // unlinked by name.
    if (fclose(cstub_out) != 0) {
        cstub_out = nullptr;
        perror("fputs");
        unlink(cstub_output_name);
        exit(1);
    }
    cstub_out = nullptr;
}

int main(int argc, char **argv)
{
    cstub_progname = argv[0];
    log_set_progname(argv[0], 3);
    init_vic_struct();
    init_keytab();
    const char *dll = nullptr;
    int c;
    opterr = 1;
    while ((c = getopt(argc, argv, "asvVd:o:")) != -1) {
        switch (c) {
        case 'a': cstub_prototype_style = true; break;
        case 's': cstub_single_byte = true; break;
        case 'v':
        case 'V': print_version(1); exit(0);
        case 'd': dll = optarg; break;
        case 'o': cstub_output_name = optarg; break;
        default: cstub_usage(1);   // a rejected option is a failure
        }
    }
    if (!dll || !cstub_output_name)
        cstub_usage(1);
    signal(SIGINT, SIG_IGN);
    // Installed after the options are read, when the output name that the handler unlinks is
    // already known. SIGINT is ignored, which leaves SIGQUIT as the way to stop the tool from the
    // keyboard with cleanup.
    signal(SIGQUIT, cstub_aborted);
    init_user();
    if (link_shm() != 0)
        fatal_error("Shared Memory not available.");
    if (shmGetShmType() == 1)
        sds_set_base(static_cast<SdsDeviceNode *>(shm_slot_get(SHM_SLOT_OBJECTS)));
    vic_init_dictionary();
    object_convert(dll);
    return 0;
}
