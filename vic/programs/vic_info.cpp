// vic_info: prints what a compiled object holds (header, flags, the
// prototypes and usage of a library object, the library objects it uses,
// its tables, domains, idents and code), or only checks its checksum or
// tests its flags for scripts.
//
// main follows the tools' start-up order: name the program, read the
// user's settings, attach the shared-memory area with its dictionary, reset
// the compiler's tables, read the options, then read the object into the
// compiler's tables and print from them. The reader's failures are fatal
// with its messages; the exit status is 0 only when everything printed and
// the checksum held.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "headers/itab.h"
#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/table.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "vic/codegen.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/listing.h"
#include "vic/objread.h"
#include "vic/programs/tool_redirect.h"
#include "vic/state.h"
#include "vic/vic_dd.h"

// What the options select.
enum InfoSelect : unsigned {
    // Each value is one bit of info.select, so letters can be combined. INFO_ALL is only a
    // request: info_read_options widens it to every bit, and the printing code tests the single
    // bits.
    INFO_ALL = 0x1, INFO_ASM = 0x2, INFO_DLLS = 0x4, INFO_PROTOS = 0x8, INFO_USAGE = 0x10,
    INFO_TABLES = 0x20, INFO_HEADER = 0x40, INFO_IDENTS = 0x80, INFO_CHECK = 0x100, INFO_FLAGS = 0x200,
};

// Filled once by info_read_options and only read afterwards. A select of 0 means no letter was
// given, and object points straight into argv.
struct InfoOptions {
    unsigned select = 0;
    long flag_test = -1;       // -f<flg>; -1: none
    const char *object = nullptr;
};
static InfoOptions info;
// Default until main stores argv[0]; the usage text and the option errors print it.
static const char *info_progname = "vic_info";

static const char *const info_usage_lines[] = {
    "   -a: Show all object information",
    "   -i: Show assembler",
    "   -d: Show used DLL's",
    "   -e: Show exported DLL function prototypes",
    "   -u: Show usage of DLL (description)",
    "   -s: Show symboltable",
    "   -h: Show object header",
    "   -w: Show object idents (what)",
    "   -c: Check checksum",
    "   -f: Show all flags",
    "-f<flg>: Test flags 1=NOTRANSACTIONS  2=DEBUG",
    "         4=PROFILE         8=DLL",
    "-qo <out>: Redirect output to file out",
    "-qe <err>: Redirect error output to file err",
    "   -V: Show version",
};

// Does not return, so the option reader can call it in the middle of parsing and go on as if the
// bad case were gone. The text goes to standard error and the exit status is 1.
[[noreturn]] static void info_usage()
{
    fprintf(stderr, "4GL object information, release %s\n", VSE_RELEASE);
    fprintf(stderr, "\nUsage: %s [-aideushwcV] [-f[flags]] object\n\n", info_progname);
    for (const char *line : info_usage_lines)
        fprintf(stderr, "%s\n", line);
    exit(1);
}

struct InfoLetter {
    char letter;
    unsigned select;
};
// Holds only the letters that do nothing but set a bit. V, q and f are handled before the lookup,
// because they end the program or may take text from the rest of the word.
static const InfoLetter info_letters[] = {
    {'a', INFO_ALL}, {'i', INFO_ASM}, {'d', INFO_DLLS}, {'e', INFO_PROTOS}, {'u', INFO_USAGE},
    {'s', INFO_TABLES}, {'h', INFO_HEADER}, {'w', INFO_IDENTS}, {'c', INFO_CHECK},
};

// Reads every word in one pass, with letters joined freely, as in -hw. A word without '-' names
// the object, and a later one replaces an earlier one. A lone "-" has no letters and is passed
// over.
static void info_read_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (word[0] != '-') {
            info.object = word;
            continue;
        }
        for (const char *p = word + 1; *p; p++) {
            if (*p == 'V' || *p == 'v') {
                print_version(1);
                exit(0);
            }
            // The file name is either the rest of the word (-qoout) or the whole next argument
            // (-qo out). Either way nothing of this word is left to read as letters, hence the
            // break below.
            if (*p == 'q') {
                char which = p[1];
                if (!which) {
                    fprintf(stderr, "%s: illegal option -q\n", info_progname);
                    info_usage();
                }
                if (which != 'o' && which != 'e') {
                    fprintf(stderr, "%s: illegal option -q%c\n", info_progname, which);
                    info_usage();
                }
                const char *file = p + 2;
                if (!*file) {
                    if (i + 1 >= argc)
                        info_usage();
                    // Moving i here keeps the outer loop from taking the file name for the object.
                    file = argv[++i];
                }
                vic_tool_redirect(which, file);
                break;
            }
            if (*p == 'f') {
                info.select |= INFO_FLAGS;
                // Only a digit directly after the f starts a test value. A plain -f leaves
                // flag_test at -1 and so prints the flags instead of testing them.
                if (p[1] >= '0' && p[1] <= '9') {
                    char *end = nullptr;
                    info.flag_test = strtol(p + 1, &end, 10);
                    // strtol leaves end on the first character after the digits, and the loop's
                    // p++ must land there. In -f12h, end is at 'h', p steps back to '2', and the
                    // next round reads 'h' as the header letter.
                    p = end - 1;
                }
                continue;
            }
            const InfoLetter *found = nullptr;
            for (const InfoLetter &l : info_letters)
                if (l.letter == *p)
                    found = &l;
            if (!found) {
                fprintf(stderr, "%s: illegal option %c\n", info_progname, *p);
                info_usage();
            }
            info.select |= found->select;
        }
    }
    if (!info.object)
        info_usage();
    constexpr unsigned any = INFO_ALL | INFO_ASM | INFO_DLLS | INFO_PROTOS | INFO_USAGE | INFO_TABLES | INFO_HEADER
                             | INFO_IDENTS | INFO_FLAGS | INFO_CHECK;
    // No selecting letter, or -a among others, turns into all bits set. A bare object name has
    // select 0 and becomes ~0u; -ah is 0x41 and does too; -c alone is 0x100 and stays as it is.
    // This must run after all words are read, since -a may come last.
    if (!(info.select & any) || (info.select & INFO_ALL))
        info.select = ~0u;
}

static bool info_wants(unsigned what) { return (info.select & what) != 0; }
// Compares for the exact value ~0u, which only the widening in info_read_options produces. Giving
// every single letter except -a does not count as everything.
static bool info_everything() { return info.select == ~0u; }

// ------------------------------------------------------------- printing

static std::string info_flags_text(uint32_t flags)
{
    // The bit is printed as a decimal number before its name, so the output shows the value to
    // pass to -f for testing it. Bits without an entry in the table are left out, and an object
    // with none of them gives an empty text.
    struct Named {
        uint32_t bit;
        const char *name;
    };
    static const Named names[] = {
        {OBJ_NOTRANSACTIONS, "NOTRANSACTIONS"}, {OBJ_PROFILE, "PROFILE"}, {OBJ_DEBUG, "DEBUG"},
        {OBJ_DLL, "DLL"}, {OBJ_STICKY, "STICKY"},
    };
    std::string text;
    for (const Named &n : names)
        if (flags & n.bit)
            text += std::to_string(n.bit) + "=" + n.name + "  ";
    return text;
}

// Prints the storage words first, then at most one type word. A named domain wins over the basic
// type, and a symbol with no matching flag gets no type word. The extern and global marks are held
// back for functions, and const replaces ref when both are set.
static void info_type(const CompilerSymbol *s)
{
    const uint32_t f = s->flags;
    if (f & COMMON) printf(" common");
    if ((f & EXTERN) && !(f & FUNCTION)) printf(" extern");
    if (f & STATIC) printf(" static");
    if ((f & GLOBAL) && !(f & FUNCTION)) printf(" global");
    if ((f & REF_ARG) && !(f & CONST_ARG)) printf(" ref");
    if (f & CONST_ARG) printf(" const");
    if (f & DD_NAME) printf(" DD_NAME");
    if (f & TABLE) printf(" table");
    auto *domain = static_cast<const DdDomain *>(s->body);
    const char *domain_name = domain ? domain->name : nullptr;
    if (domain_name && domain_name[0])
        printf(" domain %s", domain_name);
    else if (f & LONG)
        printf(" long");
    else if (f & DOUBLE)
        printf(" double");
    else if (f & (STRING | ZSS_STRING))
        printf(" string");
    else if (f & (ENUM | BITSET))
        printf(" bset");
}

// Prints the dimensions in parentheses, four at most. A string with a domain skips dim[0]: with
// dims 2 and sizes 20 and 5 it prints "(5)", and with dims 1 it prints nothing, not even the
// parentheses.
static void info_dimensions(const CompilerSymbol *s)
{
    int first = 0;
    if ((s->flags & STRING) && s->body)
        first = 1;   // a domain gives the string's length
    int n = s->dims > 4 ? 4 : s->dims;
    if (first >= n)
        return;
    bool by_reference = (s->flags & REF_ARG) != 0;
    printf("(");
    for (int i = first; i < n; i++) {
        if (i > first)
            printf(",");
        // A reference argument shows only how many dimensions it has, without sizes: two of them
        // print as "(,)", one as "()".
        if (!by_reference)
            printf("%d", int(s->dim[i]));
    }
    printf(")");
}

static void info_options(const CompilerSymbol *s)
{
    if (s->flags & FIXED) printf(" fixed");
    // A reference argument is not marked as based, even when the flag is set.
    if ((s->flags & BASED) && !(s->flags & REF_ARG)) printf(" based");
    if (s->flags & ZSS_STRING) printf(" mb");
    if (s->flags & WHERE_USED) printf(" whereused %d", int(s->number2));
}

static void info_symbol(const CompilerSymbol *s)
{
    info_type(s);
    printf(" %s", s->name);
    info_dimensions(s);
    info_options(s);
}

static void info_line(const char *title) { printf("\n---------------------------%s\n", title); }

static void info_header(const VicObjectReader &r)
{
    const ObjectFileHeader &h = r.header;
    printf("---------------------------GENERAL INFO---------------------------------\n");
    printf("Object\t\t= %s\n", r.name.c_str());
    printf("Pathname\t= %s\n", r.path.c_str());
    info_line("OBJECT HEADER--------------------------------");
    // The precision stops the print after 12 characters, so a magic text that fills those bytes
    // needs no closing zero.
    printf("Magic\t\t= %.12s\n", h.magic);
    printf("relno\t\t= %d\n", int(h.relno));
    printf("bytesheader\t= %d\n", int(h.bytesheader));
    printf("startdate\t= %s\n", date_to_str(int32_t(h.startdate)));
    printf("enddate\t\t= %s\n", date_to_str(int32_t(h.enddate)));
    printf("options\t\t= %d\n", int(h.options));
    printf("object_flags\t= %s\n", info_flags_text(h.flags).c_str());
    printf("count_extern\t= %d\n", int(h.count_extern));
    printf("obj_revision\t= %d\n", int(h.obj_revision));
    printf("fsm\t\t= %d\n", int(h.fsm));
    // The order here is the order of the output; index picks the descriptor in the header, so the
    // rows need not follow the section numbers. The tabs in the labels line up the columns.
    static const struct {
        int index;
        const char *label;
    } listed[] = {
        {OBJ_SEC_PROTOTYPES, "prototypes\t"}, {OBJ_SEC_USED_DLLS, "used DLL's\t"}, {OBJ_SEC_CODE, "object\t\t"},
        {OBJ_SEC_SYMTAB, "symtab\t\t"}, {OBJ_SEC_FUNTAB, "funtab\t\t"}, {OBJ_SEC_GLOBFUN, "glob fun\t"},
        {OBJ_SEC_STRINGS, "strings\t\t"}, {OBJ_SEC_DOUBLES, "doubles\t\t"}, {OBJ_SEC_DOMAINS, "domains\t\t"},
        {OBJ_SEC_IDENTS, "idents\t\t"},
    };
    for (const auto &l : listed) {
        const ObjectSectionDescriptor &d = h.section[l.index];
        printf("%s= start: %-6d size: %-6d count: %d\n", l.label, int(d.start), int(d.size), int(d.count));
    }
}

static void info_prototypes(const VicObjectContents &c)
{
    if (!vic_dllfunc_list)
        return;
    info_line("DLL PROTOTYPES-------------------------------");
    for (VicDllFunction *d = vic_dllfunc_list; d; d = d->next) {
        const CompilerSymbol *f = d->function;
        printf("function");
        info_type(f);
        printf(" %s(\n\t", f->name);
        // For a function record the first two dimensions hold argument counts: the required number
        // and the maximum, where 255 stands for an open-ended list.
        int required = f->dim[0], maximum = f->dim[1];
        int k = 0;
        bool open = false;
        for (const CompilerSymbol *a = f->next_param; a; a = a->next_param, k++) {
            if (k > 0)
                printf(",\n\t");
            // The bracket opens once, before the first optional argument. With required 1, maximum
            // 3 and three parameters a, b and c, the result reads a, [ b, c ]. An open-ended
            // function gets no bracket but a trailing "...".
            if (k >= required && maximum != 255 && !open) {
                printf(" [");
                open = true;
            }
            info_symbol(a);
        }
        if (open)
            printf(" ]");
        // k now holds the number of named parameters, so the comma is left out when "..." is the
        // only thing in the list.
        if (maximum == 255)
            printf(k > 0 ? ",\n\t ..." : " ...");
        printf(" )\n\n");
        // The description of a single function appears only under its prototype, so -u needs -e
        // (or everything) to show it; -u alone gives just the object's own description.
        if (info_wants(INFO_USAGE)) {
            const char *text = nullptr;
            // function_usage and vic.function_index run in parallel: entry i describes the
            // function record at index i. Records are matched by address, not by name, and a later
            // match replaces an earlier one.
            for (size_t i = 0; i < c.function_usage.size(); i++)
                if (vic.function_index[i] == f)
                    text = c.function_usage[i];
            if (text)
                printf("%s\n", text);
        }
    }
}

static void info_used_dlls()
{
    info_line("USED DLL'S-----------------------------------");
    for (VicListLink *l = vic.dll_list; l; l = l->next)
        printf("Used DLL\t= %s\n", static_cast<const char *>(l->value));
    // The function table printed by info_tables carries the same hints, so they are left out here
    // when the tables are selected too.
    if (info_wants(INFO_TABLES))
        return;
    info_line("DLL HINTS------------------------------------");
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next)
        if (f->flags & REF_TO_DLL) {
            // A null name is replaced by an empty text before printing, because %s must not be
            // given a null pointer.
            const char *dll = vic_function_dll_name(f);
            printf("function %-25s (Hint: Located in DLL: %s)\n", f->name, dll ? dll : "");
        }
}

static void info_tables()
{
    info_line("SYMBOL TABLE---------------------------------");
    for (CompilerSymbol *s = vic.list_head[VIC_LIST_SYMBOL]; s; s = s->next) {
        printf("%-3d", int(s->number));
        info_symbol(s);
        printf("\n");
    }
    info_line("FUNCTION TABLE-------------------------------");
    for (CompilerSymbol *f = vic.list_head[VIC_LIST_FUNCTION]; f; f = f->next) {
        printf("%-3d %s", int(f->number), f->name);
        if (f->flags & REF_TO_DLL) {
            const char *dll = vic_function_dll_name(f);
            printf("\t(Hint: Located in DLL: %s)", dll ? dll : "");
        }
        printf("\n");
    }
    // From here on a heading appears only when its list has entries, whereas the symbol and
    // function headings above are printed even for empty lists.
    if (vic.list_head[VIC_LIST_GLOB_FUN]) {
        info_line("GLOBAL FUNCTIONS-----------------------------");
        for (CompilerSymbol *f = vic.list_head[VIC_LIST_GLOB_FUN]; f; f = f->next)
            printf("%s\n", f->name);
    }
    if (vic.list_head[VIC_LIST_STRING]) {
        info_line("STRING CONSTANTS-----------------------------");
        for (CompilerSymbol *s = vic.list_head[VIC_LIST_STRING]; s; s = s->next)
            printf("\"%s\"\n", s->name);
    }
    if (vic.list_head[VIC_LIST_DOUBLE]) {
        info_line("DOUBLE CONSTANTS-----------------------------");
        for (CompilerSymbol *s = vic.list_head[VIC_LIST_DOUBLE]; s; s = s->next)
            printf("%s\n", s->name);
    }
}

// Lists the code the reader left in the compiler's code buffer, from code_buffer up to code_write.
// A failed walk over the instructions ends the program before any listing is written.
static void info_assembler(const VicObjectReader &r)
{
    // The code must walk to its end before the listing reads it.
    std::span<const unsigned char> code(vic.code_buffer, size_t(vic.code_write - vic.code_buffer));
    if (itab_walk(code, nullptr, nullptr, nullptr) != 0)
        fatal_error("object '%s' not in proper format.", r.name.c_str());
    info_line("ASSEMBLER CODE-------------------------------");
    // The listing goes to descriptor 1 through a second stream with its own buffering. What stdio
    // still holds must go out first, or earlier sections could appear after the assembler text.
    fflush(stdout);
    Stream *out = sdopen(1, "w");
    if (!out)
        fatal_error("Can't re-open stdout");
    // Has to be set before write_assembler runs, to tell the listing that the code comes from a
    // read object.
    vic_listing_read_object = 1;
    write_assembler(out);
    sflush(out);
}

// Called back by object_info once the object is in the compiler's tables. The sections come out in
// a fixed order, whatever the order of the letters on the command line.
static void info_print(const VicObjectContents &c)
{
    const VicObjectReader &r = *c.reader;
    if (info.flag_test >= 0) {
        // A test for scripts: only the exit status says.
        unsigned long want = static_cast<unsigned long>(info.flag_test);
        // All the requested bits must be set: -f10 asks for 2 and 8 together and gives status 0
        // only if both are there, otherwise 1. A test for 0 always succeeds. The exit here skips
        // every other selection.
        exit((r.header.flags & want) == want ? 0 : 1);
    }
    // The header already contains the flags line, so the separate flags section is printed only
    // when the header was not asked for.
    if (info_wants(INFO_HEADER))
        info_header(r);
    else if (info_wants(INFO_FLAGS)) {
        info_line("OBJECT FLAGS---------------------------------");
        printf("object_flags\t= %s\n", info_flags_text(r.header.flags).c_str());
    }
    if (info_wants(INFO_USAGE) && c.usage) {
        info_line("DLL USAGE DESCRIPTION------------------------");
        printf("%s\n", c.usage);
    }
    if (info_wants(INFO_PROTOS))
        info_prototypes(c);
    if (info_wants(INFO_DLLS))
        info_used_dlls();
    if (info_wants(INFO_TABLES))
        info_tables();
    // Domains have no letter of their own and show up only when everything is printed.
    if (info_everything() && vic.list_head[VIC_LIST_DOMAIN]) {
        info_line("DOMAINS--------------------------------------");
        for (CompilerSymbol *d = vic.list_head[VIC_LIST_DOMAIN]; d; d = d->next)
            printf("%s\n", d->name);
    }
    if (info_wants(INFO_IDENTS) && vic.ident_head) {
        info_line("OBJECT IDENTS--------------------------------");
        for (VicListLink *l = vic.ident_head; l; l = l->next)
            printf("%s\n", static_cast<const char *>(l->value));
    }
    if (info_wants(INFO_ASM))
        info_assembler(r);
    fflush(stdout);
}

int main(int argc, char **argv)
{
    info_progname = argv[0];
    log_set_progname(argv[0], 3);
    init_user();
    init_vic_struct();
    init_keytab();
    // Needs the state and user settings prepared above, and comes before the shared memory is
    // attached, so a usage error or -V ends the program without needing the area.
    info_read_options(argc, argv);
    // -c alone, or everything shown: a bad checksum is only the exit status.
    vic_obj_check_only = info_everything() || (info.select & INFO_CHECK);
    if (link_shm() != 0)
        fatal_error("Shared Memory not available.");
    // Only an area of type 1 supplies a base for the shared data store. It is set before the
    // dictionary and the object are looked up.
    if (shmGetShmType() == 1)
        sds_set_base(static_cast<SdsDeviceNode *>(shm_slot_get(SHM_SLOT_OBJECTS)));
    vic_init_dictionary();
    // Control passes to info_print from inside this call, and a flag test exits there, so the
    // lines below are not reached in that case.
    object_info(info.object, info_print);
    fflush(stdout);
    return 0;
}
