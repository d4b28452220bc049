// The object writer on compiler states built by hand: objects read back with
// the object reader (sections, counts, checksum, names), a minimal object run
// to its end by the real vshell, the value widths of symbol entries, the
// prototypes with and without where-used numbers, the descriptions trailer,
// unsigned bytes in the checksum, and the write error on a full device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "headers/itab.h"
#include "headers/objfile.h"
#include "lib/al_1/date.h"
#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"
#include "vic/objwrite.h"
#include "vic/state.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A fresh compiler state with its own symbol table and code buffers.
void fresh_state()
{
    // The table pointer is cleared before init_vic_struct, so that symbols added by an earlier
    // test are not found again under the same names.
    vic.hash = nullptr;
    init_vic_struct();
    allocate_object_buffers();
    // The descriptions test installs the address of a struct on its own stack. Taking the sources
    // away here keeps a later state from calling through a pointer whose test has ended.
    vic_set_object_sources(nullptr);
}

// Appends at the compiler's own write pointer, so calls follow one another in the code buffer.
// Each value is cut to its low byte, and the caller must stay within the buffer made by
// allocate_object_buffers.
void emit(std::initializer_list<unsigned> bytes)
{
    for (unsigned b : bytes) *vic.code_write++ = static_cast<unsigned char>(b);
}

// The offset the next emitted byte will get, counted from the start of the code buffer.
int32_t code_offset() { return static_cast<int32_t>(vic.code_write - vic.code_buffer); }

// The order of calls decides the function numbers: in library_program main comes first, show is 1
// and alpha is 2. Exported functions need EXTERN in flags, which the default leaves out.
CompilerSymbol *function(const char *name, uint32_t flags = IDENT | FUNCTION | DECLARED)
{
    CompilerSymbol *f = addsymbol(nullptr, name, flags, TOK_FUNCTION);
    add_fun_list(f);
    return f;
}

// For functions that are called but have no code in the object. They go to a list of their own,
// apart from that of function(), and their number serves as the operand of the call.
CompilerSymbol *global_function(const char *name)
{
    CompilerSymbol *g = addsymbol(nullptr, name, GLOBAL | FUNCTION, TOK_FUNCTION);
    add_glob_fun_list(g);
    return g;
}

// The values fill dim in the order given and dims counts them. What they mean depends on the
// flags: the length for a string, the dimensions for an array. With an owner the symbol is local
// to that function, and its name reads back as "helper.i".
CompilerSymbol *variable(const char *name, uint32_t flags, std::initializer_list<int32_t> values = {},
                         CompilerSymbol *owner = nullptr)
{
    CompilerSymbol *s = addsymbol(owner, name, flags | DECLARED | IDENT, TOK_NAME);
    for (int32_t v : values) s->dim[s->dims++] = v;
    add_symbol_list(s);
    return s;
}

// Code of one function: SUB_TEXT, the body bytes, RET, an empty SUB_LINK.
void function_code(CompilerSymbol *f, std::initializer_list<unsigned> body)
{
    // Must be taken before anything is emitted: it is the position of the SUB_TEXT byte, and the
    // function's entry in the object carries it.
    f->offset = code_offset();
    // The size covers the 7 bytes of SUB_TEXT (opcode, four of size, two of number), the body and
    // the RET, but not the SUB_LINK. The three-byte body of minimal_program gives 7 + 3 + 1 = 11.
    uint32_t size = 7 + static_cast<uint32_t>(body.size()) + 1;
    const unsigned number = f->number;
    // Size and function number are stored high byte first.
    emit({SUB_TEXT, size >> 24, (size >> 16) & 0xFF, (size >> 8) & 0xFF, size & 0xFF, number >> 8,
          number & 0xFF});
    for (unsigned b : body) emit({b});
    // The 10 is the size of the SUB_LINK part and counts its own opcode and size bytes: 1 + 4 + 5
    // zero bytes. An edit of the body must leave it alone, while the size in SUB_TEXT follows the
    // body.
    emit({RET, SUB_LINK, 0, 0, 0, 10, 0, 0, 0, 0, 0});
}

// The usual minimal program: main calls the built-in exit.
void minimal_program()
{
    CompilerSymbol *main = function("main");
    vic.main_function = main;
    CompilerSymbol *exit_fn = global_function("exit");
    // The operand is two bytes with the high one fixed at 0, so this holds for function numbers
    // below 256.
    function_code(main, {JSR_0P, 0, static_cast<unsigned>(exit_fn->number)});
}

// The outcome of one write: the raw bytes for checks of checksum and trailer, and the parsed
// object. status and error come from objfile_read; a failure to load the file is reported
// separately by write_and_read.
struct Written {
    Bytes bytes;
    ObjectFile object;
    int status = -1;
    ObjectFileError error;
};

// Each test gets its own root folder and a fresh compiler state, with the output name pointing
// into that root. A test adds its symbols and code first and then writes, since the writer works
// from the global vic.
class ObjWrite : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string path;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        path = root.path("obj/otest");
        // The folder exists before the object is opened, so that the creation of a missing one is
        // left to the test made for it.
        mkdir(root.path("obj").c_str(), 0755);
        fresh_state();
        // The names are filled in after fresh_state, which sets up the whole structure anew.
        snprintf(vic.output_name, sizeof vic.output_name, "%s", path.c_str());
        snprintf(vic.source_name, sizeof vic.source_name, "ptest.vc");
        snprintf(vic.main_source_path, sizeof vic.main_source_path, "/src/ptest.vc");
    }

    // Opens, writes and closes before loading, so the file is complete when it is read. The checks
    // are EXPECTs because ASSERT cannot be used in a function that returns a value. The status of
    // the read is left to the caller, which must check it before relying on the parsed object.
    Written write_and_read()
    {
        Written w;
        EXPECT_EQ(open_object(), 0);
        EXPECT_EQ(write_object(), 0);
        close_object();
        ObjectFileError e;
        EXPECT_EQ(objfile_load(path.c_str(), &w.bytes, &e), OBJ_OK) << e.text;
        w.status = objfile_read(w.bytes, &w.object, &w.error);
        return w;
    }
};

// Reads four bytes, high byte first; at + 3 must lie inside b. The casts come before the shifts
// because a byte of 128 or more shifted by 24 would not fit a signed int.
uint32_t u32_at(const Bytes &b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST_F(ObjWrite, MinimalObjectReadsBackWithEmptySectionsContiguousFrom182)
{
    minimal_program();
    Written w = write_and_read();
    ASSERT_EQ(w.status, OBJ_OK) << w.error.text;
    const ObjectFileHeader &h = w.object.header;
    EXPECT_EQ(memcmp(h.magic, OBJ_MAGIC_OBJ, 12), 0);
    EXPECT_EQ(h.relno, 61u);
    EXPECT_EQ(h.bytesheader, 182u);
    EXPECT_EQ(h.startdate, uint32_t(date_num()));
    EXPECT_EQ(h.enddate, uint32_t(date_to_num(9999, 1, 1)));
    EXPECT_EQ(h.options, 1u);
    EXPECT_EQ(h.flags, 0u);
    EXPECT_EQ(h.obj_revision, 1u);
    EXPECT_EQ(objfile_check_name(&h, path.c_str()), 0);
    EXPECT_EQ(std::string(vic_object_path()), path);
    EXPECT_EQ(objfile_verify_checksum(w.bytes), 0);
    EXPECT_EQ(objfile_check_code(&w.object, &w.error), OBJ_OK) << w.error.text;

    // Every section follows the one before it without a gap.
    uint32_t at = 182;
    // An empty section still has a start, the same as that of the section after it, so the running
    // sum holds for all of them.
    for (int i = 0; i < OBJ_SECTIONS; i++) {
        EXPECT_EQ(h.section[i].start, at) << "section " << i;
        at += h.section[i].size;
    }
    struct Expect { int index; uint32_t size; uint16_t count; };
    // The code size is 11 bytes up to and including RET plus 10 of SUB_LINK, which makes 21. The
    // function entry takes 5: one attribute byte and a four-byte offset. The domain section has
    // one byte even when it counts no domains.
    const Expect expect[] = {
        {OBJ_SEC_PROTOTYPES, 0, 0}, {OBJ_SEC_USED_DLLS, 0, 0}, {OBJ_SEC_CODE, 21, 1},
        {OBJ_SEC_INTEGRITY1, 4, 1}, {OBJ_SEC_SYMTAB, 0, 0},    {OBJ_SEC_INTEGRITY2, 4, 1},
        {OBJ_SEC_FUNTAB, 5, 1},     {OBJ_SEC_GLOBFUN, 5, 1},   {OBJ_SEC_STRINGS, 0, 0},
        {OBJ_SEC_INTEGRITY3, 4, 1}, {OBJ_SEC_DOUBLES, 0, 0},   {OBJ_SEC_DOMAINS, 1, 0},
    };
    for (const Expect &e : expect) {
        EXPECT_EQ(h.section[e.index].size, e.size) << "section " << e.index;
        EXPECT_EQ(h.section[e.index].count, e.count) << "section " << e.index;
    }
    EXPECT_EQ(w.object.global_functions, std::vector<std::string>{"exit"});
    ASSERT_EQ(w.object.functions.size(), 1u);
    EXPECT_EQ(w.object.functions[0].attr, 190);   // FUNCTION
    // main is the first code emitted, so its offset is 0.
    EXPECT_EQ(w.object.functions[0].values, std::vector<uint32_t>{0});
    EXPECT_EQ(w.object.functions[0].name, "");    // no names without -l or -p

    // The first ident: source, date and time, user.
    ASSERT_EQ(w.object.idents.size(), 1u);
    // A search from the end that is limited to position 0 finds only a prefix.
    EXPECT_EQ(w.object.idents[0].rfind("@(#)/src/ptest.vc, ", 0), 0u) << w.object.idents[0];
    EXPECT_NE(w.object.idents[0].find("], From "), std::string::npos);

    // The trailer of an object without descriptions.
    const Bytes tail(w.bytes.end() - 10, w.bytes.end());
    // The first four bytes, read as a number with the high byte first, are 6, and six zero bytes
    // follow them. The reader reports such a trailer as present although it describes nothing.
    EXPECT_EQ(tail, (Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(w.object.descriptions.present);
}

TEST_F(ObjWrite, VshellRunsTheWrittenObject)
{
    const std::string vshell = vse_test::bin_dir() + "/vshell";
    if (access(vshell.c_str(), X_OK) != 0) GTEST_SKIP() << "vshell is not built";
    for (const char *dir : {"lib/user/u", "lib/user"}) root.write(std::string(dir) + "/uroot", "timezone: UTC\npacc: Install\n");
    minimal_program();
    Written w = write_and_read();
    ASSERT_EQ(w.status, OBJ_OK) << w.error.text;
    std::string log = root.path("tmp/run.log");
    auto r = vse_test::run_program("vshell", {"-server", "-install", "-keeplog", "-logfile", log, path});
    EXPECT_EQ(r.status, 0) << r.err << root.read("tmp/run.log");
    // Without this check a missing log could pass the searches below, which only look for the
    // absence of messages.
    ASSERT_TRUE(root.exists("tmp/run.log"));
    std::string text = root.read("tmp/run.log");
    // The first letter is left out so that both the capitalised and the lower-case word match.
    EXPECT_EQ(text.find("orrupted"), std::string::npos) << text;
    EXPECT_EQ(text.find("Cannot execute"), std::string::npos) << text;
}

// The bytes write_obj_symbol gives for one symbol.
Bytes entry_bytes(const CompilerSymbol &s, int64_t *total)
{
    Stream *out = sopenVariableByteArray("w", 64, 0);
    *total = write_obj_symbol(out, &s);
    // Flushed first, so that bytes still in the stream's buffer are in the array when its start
    // and length are asked for.
    sflush(out);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start, &length);
    // The bytes are copied while the stream is still open, because start points to memory obtained
    // from it.
    Bytes b(start, start + length);
    sclose(out);
    return b;
}

// Each entry begins with an attribute byte, which also tells the width of the values after it. The
// cases sit at the limits where one, two or four bytes are needed.
TEST(ObjWriteSymbol, ValueWidthsFollowTheLargestValue)
{
    static const DdDomain amount{"amount", 6, 10};
    struct Case {
        const char *what;
        uint32_t flags;
        std::vector<int32_t> dims;
        const DdDomain *domain;
        Bytes want;
    };
    // 255 fits one byte, 256 takes two (1, 0) and 70000, which is 0x11170, takes four (0, 1, 0x11,
    // 0x70). A string with a domain takes two bytes even for 10. An array has its number of
    // dimensions before the values and lists them from the last, so 5 x 7 gives 2, 7, 5. A
    // function of a dll has zeros in place of its offset.
    const Case cases[] = {
        {"plain long", LONG, {}, nullptr, {0}},
        {"double", DOUBLE, {}, nullptr, {6}},
        {"string 255", STRING, {255}, nullptr, {54, 255}},
        {"string 256", STRING, {256}, nullptr, {88, 1, 0}},
        {"string 70000", STRING, {70000}, nullptr, {220, 0, 1, 0x11, 0x70}},
        {"string with domain", STRING, {10}, &amount, {88, 0, 10}},
        {"fixed string", STRING | FIXED, {8}, nullptr, {58, 8}},
        {"long array 5 x 7", LONG | ARRAY, {5, 7}, nullptr, {3, 2, 7, 5}},
        {"long array 300", LONG | ARRAY, {300}, nullptr, {0, 1, 0x01, 0x2C}},
        {"long array 70000", LONG | ARRAY, {70000}, nullptr, {192, 1, 0, 1, 0x11, 0x70}},
        {"function", FUNCTION, {}, nullptr, {190, 0, 0, 0x01, 0x02}},
        {"function of a dll", FUNCTION | EXTERN, {}, nullptr, {191, 0, 0, 0, 0}},
    };
    // One expected attribute byte, the 0 in the row for the array of 300, is a placeholder. It is
    // looked up in the compiler's table by flags and width.
    const ObjectAttributeTable *table = obj_attr_compiler_table();
    for (const Case &c : cases) {
        CompilerSymbol s{};
        s.name = "s";
        s.flags = c.flags;
        s.body = const_cast<DdDomain *>(c.domain);
        // The two low bytes differ, so a wrong byte order would show in the function case.
        s.offset = 0x102;
        for (int32_t v : c.dims) s.dim[s.dims++] = v;
        int64_t total = 0;
        Bytes got = entry_bytes(s, &total);
        Bytes want = c.want;
        if (std::string(c.what) == "long array 300")
            want[0] = static_cast<unsigned char>(obj_attr_index(table, LONG | ARRAY | obj_compiler_bits.WIDTH16));
        EXPECT_EQ(got, want) << c.what;
        // write_obj_symbol returns the sum of the bytes it wrote, which is the entry's share of
        // the checksum. For the string of 256 that is 88 + 1 + 0 = 89.
        int64_t sum = 0;
        for (unsigned char b : got) sum += b;
        EXPECT_EQ(total, sum) << c.what;
    }
    // A string array: length first, then the dimensions from the last.
    CompilerSymbol a{};
    a.name = "a";
    a.flags = STRING | ARRAY | FIXED;
    a.dims = 3;
    // For a string array dim[0] is the length and counts as one of the dims. The entry is
    // therefore 3, then the length 20, then 6 and 4.
    a.dim[0] = 20, a.dim[1] = 4, a.dim[2] = 6;
    int64_t total = 0;
    EXPECT_EQ(entry_bytes(a, &total), (Bytes{71, 3, 20, 6, 4}));

    // A combination outside the table writes nothing.
    CompilerSymbol bad{};
    bad.name = "bad";
    bad.flags = LONG | DOUBLE | STRING | FUNCTION | ARRAY | TABLE;
    bad.flags &= ~FUNCTION;
    testing::internal::CaptureStderr();
    Bytes none = entry_bytes(bad, &total);
    std::string err = testing::internal::GetCapturedStderr();
    // A sum of bytes cannot be negative, so -1 is distinct from every valid result, including that
    // of an entry of zeros.
    EXPECT_EQ(total, -1);
    EXPECT_TRUE(none.empty());
    EXPECT_NE(err.find("flag "), std::string::npos) << err;
}

TEST_F(ObjWrite, SymbolsAndFunctionsReadBackWithTheirNames)
{
    static const DdDomain amount{"amount", 6, 10};
    // With this option the names are written; in the minimal object the function's name reads back
    // empty.
    vic.options |= VIC_OPT_DEBUG;
    CompilerSymbol *main = function("main");
    vic.main_function = main;
    CompilerSymbol *helper = function("helper");
    variable("counter", LONG | GLOBAL);
    variable("text", STRING, {256});
    CompilerSymbol *local = variable("i", LONG, {}, helper);
    CompilerSymbol *price = variable("price", STRING, {10});
    price->body = const_cast<DdDomain *>(&amount);
    // A domain used by a variable must also be a symbol of its own. Without it the write ends in
    // the fatal error that MissingDomainIsFatal expects.
    addsymbol(nullptr, "amount", 0, TOK_DOMAIN_NAME)->body = const_cast<DdDomain *>(&amount);
    CompilerSymbol *dropped = variable("dropped", LONG);
    // A symbol without USED is left out of the object. It stands between price and price2, so the
    // offsets listed for the domain are right only if the writer does not count it.
    dropped->flags &= ~USED;
    CompilerSymbol *price2 = variable("price2", STRING, {12});
    price2->body = const_cast<DdDomain *>(&amount);
    (void)local;
    function_code(main, {});
    function_code(helper, {});
    CompilerSymbol *s1 = constant("hello", TOK_STRING_CONST);
    add_str_list(s1);
    CompilerSymbol *s2 = constant("unused", TOK_STRING_CONST);
    add_str_list(s2);
    // Constants follow the same rule as variables: without USED the string does not appear in the
    // object.
    s2->flags &= ~USED;
    CompilerSymbol *d = constant("2.5", TOK_DOUBLE_CONST);
    add_dbl_list(d);
    add_ident_list2("@(#) my module 1.2");

    Written w = write_and_read();
    ASSERT_EQ(w.status, OBJ_OK) << w.error.text;
    EXPECT_EQ(objfile_verify_checksum(w.bytes), 0);
    EXPECT_EQ(w.object.header.flags, uint32_t(OBJ_DEBUG));
    EXPECT_EQ(w.object.header.count_extern, 1u);   // the global counter
    std::vector<std::string> names;
    for (const ObjectSymbolEntry &e : w.object.symbols) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"counter", "text", "helper.i", "price", "price2"}));
    // A global variable reads back as EXTERN, and it is the one symbol counted in count_extern.
    EXPECT_EQ(w.object.symbols[0].attr, 1);     // LONG|EXTERN
    EXPECT_EQ(w.object.symbols[1].values, std::vector<uint32_t>{256});
    ASSERT_EQ(w.object.functions.size(), 2u);
    EXPECT_EQ(w.object.functions[0].name, "main");
    EXPECT_EQ(w.object.functions[1].name, "helper");
    // main has an empty body, so its code takes 8 bytes plus 10 of SUB_LINK, and helper starts at
    // 18.
    EXPECT_EQ(w.object.functions[1].values, std::vector<uint32_t>{uint32_t(helper->offset)});
    EXPECT_EQ(w.object.strings, std::vector<std::string>{"hello"});
    EXPECT_EQ(w.object.doubles, std::vector<std::string>{"2.5"});
    ASSERT_EQ(w.object.domains.size(), 1u);
    EXPECT_EQ(w.object.domains[0].name, "amount");
    // The domain lists the offsets of the symbol entries that use it, here price and price2 at
    // indexes 3 and 4.
    EXPECT_EQ(w.object.domains[0].symbol_offsets,
              (std::vector<uint32_t>{w.object.symbols[3].offset, w.object.symbols[4].offset}));
    ASSERT_EQ(w.object.idents.size(), 2u);
    // The writer puts its own ident first; those added by the program come after it.
    EXPECT_EQ(w.object.idents[1], "@(#) my module 1.2");
}

// An exported function with a string argument of where-used kind 5 and a
// long argument, plus a second exported function whose name sorts first.
void library_program()
{
    static const DdDomain text_domain{"msgtext", 6, 40};
    vic.parser_state |= 0x100;
    CompilerSymbol *main = function("main");
    vic.main_function = main;
    CompilerSymbol *show = function("show", IDENT | FUNCTION | EXTERN | DECLARED | LONG);
    // For a function dim holds argument counts instead of sizes: one required argument, at most
    // two.
    show->dim[0] = 1, show->dim[1] = 2;
    CompilerSymbol *text = variable("text", STRING | WHERE_USED, {40}, show);
    // The where-used number travels in number2 and belongs to the WHERE_USED flag.
    text->number2 = 5;
    text->body = const_cast<DdDomain *>(&text_domain);
    CompilerSymbol *count = variable("count", LONG | REF_ARG, {}, show);
    // The prototype takes its arguments from this chain, in this order. Creating a variable with
    // the function as owner does not link it in.
    show->next_param = text;
    text->next_param = count;
    // Declared after show although its name sorts first, so that name order and number order
    // differ in the prototypes.
    CompilerSymbol *alpha = function("alpha", IDENT | FUNCTION | EXTERN | DECLARED);
    // No arguments are required and up to 255 allowed, but none is chained, so the prototype has
    // an empty argument list.
    alpha->dim[0] = 0, alpha->dim[1] = 255;
    addsymbol(nullptr, "msgtext", 0, TOK_DOMAIN_NAME)->body = const_cast<DdDomain *>(&text_domain);
    function_code(main, {});
    function_code(show, {});
    function_code(alpha, {});
}

const char *test_usage() { return "Library of messages"; }
// A null result means the function has no description; it then gets no entry in the trailer.
const char *test_description(const CompilerSymbol *f)
{
    return strcmp(f->name, "show") == 0 ? "Shows a text" : nullptr;
}

TEST_F(ObjWrite, PrototypesInNameOrderWithWhereUsedNumbersAndDescriptions)
{
    library_program();
    VicObjectSources sources{};
    sources.dll_description = test_usage;
    sources.function_description = test_description;
    // The writer calls these functions while it writes, so sources must live until write_and_read
    // returns.
    vic_set_object_sources(&sources);
    Written w = write_and_read();
    ASSERT_EQ(w.status, OBJ_OK) << w.error.text;
    EXPECT_EQ(objfile_verify_checksum(w.bytes), 0);
    EXPECT_EQ(memcmp(w.object.header.magic, OBJ_MAGIC_DLL, 12), 0);
    EXPECT_EQ(w.object.header.flags, uint32_t(OBJ_DLL));
    ASSERT_EQ(w.object.prototypes.size(), 2u);
    const ObjectPrototype &a = w.object.prototypes[0];
    EXPECT_EQ(a.name, "alpha");
    // The prototypes are sorted by name but keep the function numbers, which refer to the function
    // table in its own order.
    EXPECT_EQ(a.function_number, 2);
    EXPECT_EQ(a.max_args, 255);
    EXPECT_TRUE(a.args.empty());
    const ObjectPrototype &p = w.object.prototypes[1];
    EXPECT_EQ(p.name, "show");
    EXPECT_EQ(p.function_number, 1);
    EXPECT_FALSE(p.return_domain.has_value());
    // A prototype holds the flag bits themselves, unlike an entry of the function table, which has
    // a one-byte attribute number.
    EXPECT_EQ(p.attributes, uint32_t(IDENT | FUNCTION | EXTERN | DECLARED | LONG));
    EXPECT_EQ(p.required_args, 1);
    EXPECT_EQ(p.max_args, 2);
    ASSERT_EQ(p.args.size(), 2u);
    EXPECT_EQ(p.args[0].name, "text");
    EXPECT_EQ(p.args[0].domain, std::optional<std::string>("msgtext"));
    EXPECT_TRUE(p.args[0].attributes & WHERE_USED);
    EXPECT_EQ(p.args[0].where_used, 5);
    EXPECT_EQ(p.args[0].values, std::vector<uint32_t>{40});
    EXPECT_EQ(p.args[1].name, "count");
    EXPECT_EQ(p.args[1].attributes & REF_ARG, uint32_t(REF_ARG));
    EXPECT_TRUE(p.args[1].values.empty());
    EXPECT_EQ(w.object.descriptions.dll_usage, std::optional<std::string>("Library of messages"));
    ASSERT_EQ(w.object.descriptions.functions.size(), 1u);
    EXPECT_EQ(w.object.descriptions.functions[0].function_number, 1);
    EXPECT_EQ(w.object.descriptions.functions[0].text, "Shows a text");
}

TEST_F(ObjWrite, RevisionZeroDropsWhereUsedAndItsNumber)
{
    library_program();
    // A tools version of 0 gives object revision 0; the state as initialised gives revision 1.
    vic.tools_version = 0;
    Written w = write_and_read();
    ASSERT_EQ(w.status, OBJ_OK) << w.error.text;
    EXPECT_EQ(w.object.header.obj_revision, 0u);
    ASSERT_EQ(w.object.prototypes.size(), 2u);
    const ObjectPrototypeArg &text = w.object.prototypes[1].args[0];
    EXPECT_EQ(text.attributes & WHERE_USED, 0u);
    EXPECT_EQ(text.where_used, 0);
    // The record is two bytes shorter than with revision 1.
    const uint32_t size0 = w.object.header.section[OBJ_SEC_PROTOTYPES].size;
    fresh_state();
    // write_and_read loads from path, so the second state needs the same output name again.
    snprintf(vic.output_name, sizeof vic.output_name, "%s", path.c_str());
    library_program();
    Written w1 = write_and_read();
    ASSERT_EQ(w1.status, OBJ_OK) << w1.error.text;
    // The difference is the two-byte where-used number alone: the flag is one bit of the
    // attributes and takes no room of its own.
    EXPECT_EQ(w1.object.header.section[OBJ_SEC_PROTOTYPES].size, size0 + 2);
}

TEST_F(ObjWrite, NonAsciiBytesCountUnsignedInTheChecksum)
{
    // Latin-1 and UTF-8 bytes above 127 in the source path and user name.
    snprintf(vic.main_source_path, sizeof vic.main_source_path, "/src/\xe9t\xc3\xa9.vc");
    // user_info is not part of vic, so no fresh state restores it. It is put back right after the
    // write, before an ASSERT could leave the test with the changed name in place.
    char saved[sizeof user_info.user_name];
    memcpy(saved, user_info.user_name, sizeof saved);
    snprintf(user_info.user_name, sizeof user_info.user_name, "J\xfcrgen");
    minimal_program();
    Written w = write_and_read();
    memcpy(user_info.user_name, saved, sizeof saved);
    ASSERT_EQ(w.status, OBJ_OK) << w.error.text;
    EXPECT_NE(w.object.idents[0].find("\xe9t\xc3\xa9.vc"), std::string::npos);
    EXPECT_NE(w.object.idents[0].find("From J\xfcrgen"), std::string::npos);
    // As a signed char 0xe9 would count as -23 instead of 233, so each such byte would put the sum
    // off by 256.
    EXPECT_EQ(objfile_verify_checksum(w.bytes), 0);
    EXPECT_EQ(u32_at(w.bytes, OBJ_CHECKSUM_OFFSET), uint32_t(objfile_checksum(w.bytes, &w.object.header)));
}

// The checksum share of a block is the plain sum of its bytes, whatever its
// length and alignment, bytes of 255 included (the widest lanes).
TEST(ObjWriteBlock, SumIsThatOfTheBytesAtEveryLengthAndStart)
{
    vse_test::VseRoot root;
    std::string path = root.path("block");
    // Large enough for the last start and length together: 3 + 4990 = 4993.
    std::vector<unsigned char> bytes(5000);
    // A fixed seed gives the same bytes on every run. The byte is taken from bits 16 to 23, since
    // the lowest bits of such a generator repeat after a short cycle.
    uint32_t seed = 12345;
    for (unsigned char &b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    // The largest sums possible: 4990 x 255 = 1,272,450 still fits 32 bits, while a partial sum of
    // 16 bits is full after 257 such bytes.
    std::vector<unsigned char> full(5000, 0xFF);
    // The lengths lie on both sides of 8 and 1024, and 1031 is 1024 plus 7. Starts 1 and 3 are
    // unaligned relative to the start of the array. Length 0 must give a sum of 0 and an empty
    // file.
    for (const std::vector<unsigned char> *v : {&bytes, &full})
        for (size_t start : {0, 1, 3})
            for (size_t length : {0, 1, 7, 8, 9, 1023, 1024, 1025, 1031, 2048, 4096, 4990}) {
                Stream *s = sopen(path.c_str(), "w");
                ASSERT_NE(s, nullptr);
                uint32_t want = 0;
                for (size_t i = 0; i < length; i++)
                    want += (*v)[start + i];
                EXPECT_EQ(write_obj_block(s, v->data() + start, length), want) << start << " " << length;
                // Closed before stat, so that the buffered bytes count in the file size.
                sclose(s);
                struct stat st;
                ASSERT_EQ(stat(path.c_str(), &st), 0);
                EXPECT_EQ(size_t(st.st_size), length);
            }
}

TEST_F(ObjWrite, IllegalSymbolIsAnErrorAndTheRestIsWritten)
{
    minimal_program();
    variable("good", LONG);
    // Three types at once match no entry of the attribute table. The writer reports the symbol,
    // skips it and goes on: write_object still returns 0 and the section counts only "good".
    variable("odd", LONG | DOUBLE | STRING);
    testing::internal::CaptureStderr();
    Written w = write_and_read();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vic.error_count, 1);
    EXPECT_NE(err.find("Illegal symbol 'odd' in object. flag 00000000007"), std::string::npos) << err;
    EXPECT_EQ(w.object.header.section[OBJ_SEC_SYMTAB].count, 1);
}

TEST_F(ObjWrite, MissingDomainIsFatal)
{
    static const DdDomain lost{"lost", 6, 4};
    minimal_program();
    // No domain symbol is added for "lost", unlike in the other tests that use a domain.
    variable("v", STRING, {4})->body = const_cast<DdDomain *>(&lost);
    // A fatal error ends the process, so the write runs in a child. The child would give status 0
    // if it got past write_object.
    vse_test::ChildResult r = vse_test::in_child([&] {
        open_object();
        write_object();
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Domain 'lost' not found."), std::string::npos) << r.err;
    EXPECT_FALSE(root.exists("obj/otest"));   // the half-written object is removed
}

TEST_F(ObjWrite, WriteErrorOnAFullDevice)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Through a link: the compiler removes a half-written object by its name.
    std::string link = root.path("obj/full");
    // Every write to this device fails for lack of space, while opening it succeeds, so the error
    // arises in the writing and not in open_object.
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    snprintf(vic.output_name, sizeof vic.output_name, "%s", link.c_str());
    minimal_program();
    vse_test::ChildResult r = vse_test::in_child([&] {
        open_object();
        write_object();
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    // The data is buffered, so the failure is reported by the flush.
    EXPECT_NE(r.err.find("sflush"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Write error"), std::string::npos) << r.err;
    struct stat st;
    // Only the link may be removed, not the device behind it.
    EXPECT_EQ(stat("/dev/full", &st), 0);
}

TEST_F(ObjWrite, OpenMakesAMissingDirectory)
{
    // SetUp made obj but not obj/new, so open_object has to create the last folder itself.
    std::string deep = root.path("obj/new/oprog");
    snprintf(vic.output_name, sizeof vic.output_name, "%s", deep.c_str());
    minimal_program();
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_object(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Directory '" + root.path("obj/new") + "' Created\n"), std::string::npos) << err;
    EXPECT_EQ(write_object(), 0);
    close_object();
    EXPECT_TRUE(root.exists("obj/new/oprog"));
}

TEST_F(ObjWrite, OpenFailureIsFatal)
{
    // A regular file in the path makes creating the folder fail for every user, root included,
    // which missing permissions would not.
    root.write("obj/file", "x");
    std::string bad = root.path("obj/file/sub/oprog");   // a file stands where a folder must
    snprintf(vic.output_name, sizeof vic.output_name, "%s", bad.c_str());
    vse_test::ChildResult r = vse_test::in_child([&] {
        open_object();
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can't open output file '" + bad + "'."), std::string::npos) << r.err;
}

}  // namespace
