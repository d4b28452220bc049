// The test-support assembler: instruction encodings, function frames,
// symbol widths, prototypes, and the objects it writes read back intact.
#include "tests/objasm/objasm.h"

#include "headers/itab.h"
#include "lib/al_1/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

using Bytes = std::vector<unsigned char>;

// Uses EXPECT because an ASSERT macro cannot return from a function with a non-void result. A
// description that fails to assemble therefore marks the test as failed, prints the assembler's
// message, and still hands back whatever the object holds, so the caller's own checks run as well.
static ObjectFile assemble(const std::string &text)
{
    ObjectFile o;
    std::string error;
    EXPECT_EQ(objasm_assemble(text, &o, &error), 0) << error;
    return o;
}

static Bytes code_of(const std::string &text) { return assemble(text).code; }

// Every row is assembled into an object of its own, so string offsets, constant numbers and global
// numbers start from 0 in each. Repeated operands show that an equal entry is reused: "ab" goes to
// offset 0, "c" to 5, and the second "ab" gets 0 again; likewise 1.5, 2.5, 1.5 give 0, 1, 0.
TEST(Objasm, InstructionEncodings)
{
    struct Case { const char *source; Bytes want; };
    const Case cases[] = {
        {"JSR 0x0123 2", {0x6D, 0x01, 0x23, 0x02}},        // index first, count last
        {"S_JSR 2 4", {0x69, 0x02, 0x00, 0x04}},           // count first
        {"PUSHLONG -2", {PUSHLONG, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"PUSHINT 0x1234", {PUSHINT, 0x12, 0x34}},
        {"var x long\nvar y long\nXY_MOVE x y\nXY_MOV_B 1 0", {XY_MOVE, 0, 0, 0, 1, XY_MOV_B, 1, 0}},
        {"PUSHS \"ab\"\nPUSHS_B \"c\"\nPUSHS_3B \"ab\"", {PUSHS, 0, 0, PUSHS_B, 5, PUSHS_3B, 0, 0, 0}},
        {"LINE 12 \"a.4gl\"", {LINE, 0, 12, 0, 0, 0}},
        {"PUSHFP_B 1.5\nPUSHFP 2.5\nPUSHFP_B 1.5", {PUSHFP_B, 0, PUSHFP, 0, 1, PUSHFP_B, 0}},
        {"JSR_0_B print\nJSR_B len 1\nJSR_0 print", {JSR_0_B, 0, JSR_B, 1, 1, JSR_0, 0, 0}},
        {"top:\nNOP\nBRA top", {NOP, BRA, 0xFF, 0xFE}},
        {"bytes 78 01 07 00 00 00 00 00 07", {SWITCH_T, 1, 7, 0, 0, 0, 0, 0, 7}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(code_of(c.source), c.want) << c.source;
    }
}

// NOP is a single byte, so the count of lines is also the count of code bytes, and the tests can
// place a label or branch at an exact offset.
static std::string nops(int n)
{
    std::string s;
    for (int i = 0; i < n; i++) s += "NOP\n";
    return s;
}

// A distance counts from the position of the distance field itself, not from the opcode or from
// the next instruction. Each form is checked twice: as stored bytes, and through
// itab_branch_target, which has to arrive at the label's offset.
TEST(Objasm, RelativeDistances)
{
    // Each branch stands at offset 100.
    Bytes code = code_of(nops(100) + "F_BRA t\n" + nops(9) + "t:\n");
    // The opcode is at 100 and the distance byte at 101. Nine NOPs fill 102 to 110, which puts t
    // at 111, and 111 - 101 = 10.
    EXPECT_EQ(code[101], 10);
    EXPECT_EQ(itab_branch_target(code, 100), 111);

    code = code_of(nops(91) + "t:\n" + nops(9) + "B_BRA t\n");
    // The backward form stores the distance as a positive number that is subtracted: 101 - 10 =
    // 91.
    EXPECT_EQ(code[101], 10);
    EXPECT_EQ(itab_branch_target(code, 100), 91);

    code = code_of(nops(91) + "t:\n" + nops(9) + "BRA t\n");
    // BRA carries a signed 16-bit distance, high byte first: 91 - 101 = -10, which is 0xFFF6.
    EXPECT_EQ(code[101], 0xFF);
    EXPECT_EQ(code[102], 0xF6);
    EXPECT_EQ(itab_branch_target(code, 100), 91);

    // F_JSR at 200, count 1, distance 0x50: the function's SUB_TEXT at 282.
    ObjectFile o = assemble(nops(200) + "F_JSR 1 f\n" + nops(78) + "function f\nRET\nend\n");
    // The count byte at 201 comes before the distance, so the distance field starts at 202 and 202
    // + 0x50 = 282. The same number comes from the layout: 200 NOPs, the 4-byte call and 78 more
    // NOPs.
    EXPECT_EQ(Bytes(o.code.begin() + 200, o.code.begin() + 204), (Bytes{F_JSR, 1, 0x00, 0x50}));
    EXPECT_EQ(itab_branch_target(o.code, 200), 282);
    EXPECT_EQ(o.functions[0].values[0], 282u);
}

// Covers calls made before and after the function they name, the frame written at "end", and a
// function without a body. Offsets are derived from instruction sizes, so a change to the code
// lines of the description moves the numbers below.
TEST(Objasm, FunctionsWalkAndDescribeTheirFrames)
{
    ObjectFile o = assemble(R"(
        object debug
        var a long
        var b string 10
        var c long
        var g long extern
        PUSHBYTE 1
        S_JSR_0 main
        function main args a &b locals c externs g
            PUSH a
            F_TBNE done
            JSR print 1
        done:
            RET
        end
        function other
            B_JSR_0 main
            RET
        end
        dll lib1
        function lib extern 1
    )");
    ASSERT_EQ(o.functions.size(), 3u);
    uint32_t main_at = o.functions[0].values[0];
    // PUSHBYTE takes 2 bytes and S_JSR_0 takes 3, so main starts at 5.
    EXPECT_EQ(main_at, 5u);
    EXPECT_EQ(o.code[main_at], SUB_TEXT);
    // SUB_TEXT: size through RET (7 + 3 + 2 + 4 + 1) and function number 0.
    EXPECT_EQ(Bytes(o.code.begin() + main_at + 1, o.code.begin() + main_at + 7),
              (Bytes{0, 0, 0, 17, 0, 0}));
    uint32_t link = main_at + 17;
    // After the opcode come the 4-byte size (18), one byte for the number of arguments (2), and
    // 16-bit numbers of locals (1) and externs (1). Then each symbol follows as a 16-bit index in
    // the order args, locals, externs. The & before b sets the top bit, turning index 1 into
    // 0x8001.
    EXPECT_EQ(Bytes(o.code.begin() + link, o.code.begin() + link + 18),
              (Bytes{SUB_LINK, 0, 0, 0, 18, 2, 0, 1, 0, 1, 0x00, 0, 0x80, 1, 0, 2, 0, 3}));
    EXPECT_EQ(sizeof_instruction(o.code.data() + link), 18);
    // What follows main's frame is the whole of other: SUB_TEXT (7), B_JSR_0 (3), RET (1) and a
    // SUB_LINK that names no symbols (10).
    EXPECT_EQ(o.code.size(), link + 18 + 7 + 3 + 1 + 10);

    uint32_t bad = 0;
    EXPECT_EQ(itab_walk(o.code, nullptr, nullptr, &bad), 0) << "stuck at " << bad;
    EXPECT_EQ(o.functions[2].attr, obj_attr_index(obj_attr_compiler_table(), 0x208));
    // For a function with a body this value is the offset of its SUB_TEXT; for one taken from a
    // DLL it is the number of the DLL object, here 1 for lib1.
    EXPECT_EQ(o.functions[2].values[0], 1u);
    EXPECT_EQ(o.functions[1].name, "other");
    // Only the JSR operand becomes a global function. The calls to main go by function index or by
    // distance and add nothing to this list.
    EXPECT_EQ(o.global_functions, (std::vector<std::string>{"print"}));
    EXPECT_EQ(o.header.count_extern, 1u);
    EXPECT_EQ(o.header.flags, (uint32_t)OBJ_DEBUG);
}

// The largest value decides the width: 255 still fits the narrow form, 256 and 300 need 16 bits,
// and 70000 needs 32. A domain forces 16 bits on a string even where its values are small, as with
// sd (10) and sa (20, 4, 3).
TEST(Objasm, SymbolWidthsFollowTheValues)
{
    const ObjectAttributeTable *t = obj_attr_compiler_table();
    const ObjectAttributeBits &b = obj_compiler_bits;
    ObjectFile o = assemble(R"(
        var x long
        var a1 long array 10 300
        var a2 long array 70000 2
        var s255 string 255
        var s256 string 256
        var sd string 10 domain NAME
        var sa string fixed array 20 3 4 domain NAME
        var ex long extern
        var dd string fixed extern dd_name
    )");
    ASSERT_EQ(o.symbols.size(), 9u);
    EXPECT_EQ(o.symbols[0].attr, 0);                   // LONG
    EXPECT_EQ(t->entry[o.symbols[1].attr], b.LONG | b.ARRAY | b.WIDTH16);
    EXPECT_EQ(o.symbols[1].values, (std::vector<uint32_t>{300, 10}));   // last dimension first
    EXPECT_EQ(t->entry[o.symbols[2].attr], b.LONG | b.ARRAY | b.WIDTH32);
    EXPECT_EQ(t->entry[o.symbols[3].attr], b.STRING);
    EXPECT_EQ(t->entry[o.symbols[4].attr], b.STRING | b.WIDTH16);
    EXPECT_EQ(t->entry[o.symbols[5].attr], b.STRING | b.WIDTH16);  // a domain string
    EXPECT_EQ(t->entry[o.symbols[6].attr], b.STRING | b.ARRAY | b.FIXED | b.WIDTH16);
    EXPECT_EQ(o.symbols[6].values, (std::vector<uint32_t>{20, 4, 3}));  // length, then last to first
    EXPECT_EQ(o.symbols[7].name, "ex");                // EXTERN keeps its name
    EXPECT_EQ(o.symbols[0].name, "");                  // without DEBUG no name
    EXPECT_EQ(o.header.count_extern, 1u);              // dd_name does not count

    Bytes file;
    ObjectFileError err;
    ASSERT_EQ(objfile_write(&o, &file, &err), OBJ_OK) << err.text;
    uint32_t symtab = o.header.section[OBJ_SEC_SYMTAB].start;
    EXPECT_EQ(file[symtab], 0x00);                     // a plain LONG is the single byte 00
    // The plain LONG before it has no values and so takes one byte, which puts the attribute of a1
    // directly at the next position.
    EXPECT_EQ(file[symtab + 1], o.symbols[1].attr);
    ASSERT_EQ(o.domains.size(), 1u);
    EXPECT_EQ(o.domains[0].name, "NAME");
    // Two symbols with the same domain share one entry, which refers to them by their offsets and
    // not by their indexes.
    EXPECT_EQ(o.domains[0].symbol_offsets, (std::vector<uint32_t>{o.symbols[5].offset, o.symbols[6].offset}));
    ObjectFile r;
    ASSERT_EQ(objfile_read(file, &r, &err), OBJ_OK) << err.text;
    EXPECT_EQ(r.domains, o.domains);
}

// Exports may come before the functions they name, and prototypes are sorted by name while
// functions keep the order of their definition. So alpha is prototype 0 but function 1, and both
// its prototype and its description must carry the number 1.
TEST(Objasm, PrototypesAndDescriptions)
{
    ObjectFile o = assemble(R"(
        object dll
        export zeta
        arg n where 3 values 1
        export alpha return DOM required 1 max 255
        arg a domain D attrs 4 values 20
        function zeta
            RET
        end
        function alpha
            RET
        end
        usage "call me"
        describe alpha "first"
    )");
    // Twelve bytes cover the 11 characters of the magic and its closing zero byte.
    EXPECT_EQ(memcmp(o.header.magic, "[_vic_dll_]", 12), 0);
    EXPECT_EQ(o.header.flags, (uint32_t)OBJ_DLL);
    ASSERT_EQ(o.prototypes.size(), 2u);
    EXPECT_EQ(o.prototypes[0].name, "alpha");          // in name order
    EXPECT_EQ(o.prototypes[0].function_number, 1);
    EXPECT_EQ(o.prototypes[0].max_args, 255);
    EXPECT_EQ(o.prototypes[0].return_domain, std::optional<std::string>("DOM"));
    EXPECT_EQ(o.prototypes[1].args[0].where_used, 3);
    // Giving "where" is enough to set this attribute bit; the description has no "attrs" for the
    // argument n.
    EXPECT_TRUE(o.prototypes[1].args[0].attributes & OBJ_PROTO_WHERE_USED);
    EXPECT_EQ(o.descriptions.dll_usage, std::optional<std::string>("call me"));
    ASSERT_EQ(o.descriptions.functions.size(), 1u);
    EXPECT_EQ(o.descriptions.functions[0].function_number, 1);

    Bytes file;
    ObjectFileError err;
    ASSERT_EQ(objfile_write(&o, &file, &err), OBJ_OK) << err.text;
    ObjectFile r;
    ASSERT_EQ(objfile_read(file, &r, &err), OBJ_OK) << err.text;
    EXPECT_EQ(r.prototypes, o.prototypes);
    EXPECT_EQ(r.descriptions, o.descriptions);
}

// Golden bytes of a small object, with the compile date, the first ident's
// date and time and the checksum masked.
TEST(Objasm, GoldenBytes)
{
    Bytes file;
    std::string error;
    ASSERT_EQ(objasm_build("fsm 0x0102\nvar x long\nfunction main\nPUSHBYTE 1\nRET\nend\n", &file, &error), 0)
        << error;
    const char *ident = "@(#)objasm, yy/mm/dd [hh:mm], From objasm";
    // The size in SUB_TEXT runs through RET: 7 + 2 + 1 = 10. The SUB_LINK after it has a size of
    // its own, also 10, because the function has no arguments, locals or externs.
    Bytes code = {SUB_TEXT, 0, 0, 0, 10, 0, 0, PUSHBYTE, 1, RET, SUB_LINK, 0, 0, 0, 10, 0, 0, 0, 0, 0};
    const std::vector<Bytes> sections = {
        {}, {}, code, {0, 0, 0, 0}, {0}, {0, 0, 0, 0}, {190, 0, 0, 0, 0}, {}, {}, {0, 0, 0, 0}, {}, {0},
        Bytes(ident, ident + strlen(ident) + 1),
    };
    const uint16_t counts[13] = {0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1};
    Bytes want(12);
    memcpy(want.data(), "[_vic_obj_]", 12);
    // Numbers in the file are written with the high byte first, whatever the byte order of the
    // machine.
    auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) want.push_back((unsigned char)(v >> s));
    };
    for (uint32_t w : {61u, 182u, 0u, 3651695u, 1u, 0u, 0u, 1u, 0x0102u}) put32(w);
    // The first section follows the header directly: 12 bytes of magic, 9 words (36), 13 section
    // entries of 10 bytes (130) and the 4-byte checksum make 182.
    uint32_t start = 182;
    for (int i = 0; i < 13; i++) {
        put32(start);
        put32((uint32_t)sections[i].size());
        want.push_back(0);
        want.push_back((unsigned char)counts[i]);
        start += (uint32_t)sections[i].size();
    }
    put32(0);
    for (const Bytes &s : sections) want.insert(want.end(), s.begin(), s.end());
    // These ten bytes come after the last section and have no entry in the section table.
    for (unsigned char c : {0, 0, 0, 6, 0, 0, 0, 0, 0, 0}) want.push_back(c);

    // The sizes must agree before the masking below, which writes at fixed positions and at
    // positions counted from the expected layout.
    ASSERT_EQ(file.size(), want.size());
    Bytes masked = file;
    for (int i = 20; i < 24; i++) masked[i] = 0;                 // startdate
    for (int i = 178; i < 182; i++) masked[i] = 0;               // checksum
    // After the loop above, start is the end of the last section, so taking off that section's
    // size gives the beginning of the ident. Its date begins 12 bytes further, after "@(#)objasm,
    // ".
    size_t id = start - sections[12].size();
    for (size_t i = id + 12; i < id + 28; i++) {                 // "yy/mm/dd [hh:mm]"
        ASSERT_NE(strchr("0123456789/[]: ", masked[i]), nullptr) << i;
        masked[i] = (unsigned char)ident[i - id];
    }
    EXPECT_EQ(masked, want);
    // The comparison ignores the checksum bytes, so they are verified here on the file as it was
    // built.
    EXPECT_EQ(objfile_verify_checksum(file), 0);
}

// Each text needs only to occur somewhere in the message, which is why some rows leave out the
// line number. In the F_BRA row, t is at 0 and the distance byte at 2, hence -2, which a
// forward-only branch cannot hold.
TEST(Objasm, ErrorsNameTheLine)
{
    struct Case { const char *source; const char *text; };
    const Case cases[] = {
        {"NOP\nFROB 1", "line 2: unknown directive or mnemonic 'FROB'"},
        {"F_BRA nowhere", "line 1: unknown label or function 'nowhere'"},
        {"PUSH y", "line 1: unknown symbol 'y'"},
        {"PUSHBYTE 256", "line 1: constant 256 out of range"},
        {"t:\nNOP\nF_BRA t", "line 3: forward distance -2 out of range"},
        {"SUB_LINK", "line 1: SUB_LINK has a variable length"},
        {"PUSHBYTE", "line 1: PUSHBYTE takes 1 operand(s), found 0"},
        {"function f\nRET", "function 'f' has no 'end'"},
        {"var s string", "a string takes its length"},
        {"var f long double array 1", "is not in the attribute table"},
        {"PUSHS \"abc", "line 1: string not terminated"},
        {"export nothing", "exported function 'nothing' is not defined"},
    };
    for (const Case &c : cases) {
        ObjectFile o;
        std::string error;
        EXPECT_EQ(objasm_assemble(c.source, &o, &error), -1) << c.source;
        EXPECT_NE(error.find(c.text), std::string::npos) << c.source << " gave: " << error;
    }
}

TEST(Objasm, WritesAFileWhoseNameMatchesItsFsmWord)
{
    // The process id keeps test runs that go on at the same time out of each other's directory.
    std::string dir = std::filesystem::temp_directory_path() / ("objasm." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string path = dir + "/omain.o";
    std::string error;
    ASSERT_EQ(objasm_write_file("object debug\nvar n long\nfunction main\nRET\nend\n", path, &error), 0) << error;
    Bytes bytes;
    ObjectFileError err;
    ASSERT_EQ(objfile_load(path.c_str(), &bytes, &err), OBJ_OK) << err.text;
    ObjectFile r;
    ASSERT_EQ(objfile_read(bytes, &r, &err), OBJ_OK) << err.text;
    EXPECT_EQ(r.header.fsm, fname_sum(path.c_str()));
    EXPECT_EQ(objfile_check_name(&r.header, path.c_str()), 0);
    // Renamed after it was made, the object no longer matches its fsm word.
    std::string renamed = dir + "/oother.o";
    std::filesystem::rename(path, renamed);
    // The header is the one read before the renaming; only the path differs, so the refusal comes
    // from the name alone.
    EXPECT_EQ(objfile_check_name(&r.header, renamed.c_str()), -1);
    EXPECT_EQ(r.symbols[0].name, "n");
    EXPECT_EQ(r.functions[0].name, "main");
    EXPECT_EQ(objfile_verify_checksum(bytes), 0);
    std::filesystem::remove_all(dir);
}

// The loader's check of code against the other sections.
TEST(ObjasmCheckCode, SoundCodePasses)
{
    // Calls go by function index, by global index, and forwards and backwards by distance, next to
    // string, floating-point, branch and switch operands, so that the check meets valid operands
    // of many kinds in a single object.
    ObjectFile o = assemble(R"(
        object debug
        var a long
        var s string 10
        PUSHS "hello"
        PUSHFP_B 2.5
        LINE 3 "prog.4gl"
        S_JSR_0 main
        function main args a locals s
            PUSH_B a
            F_TBEQ out
            JSR print 1
            F_JSR_0 helper
        out:
            bytes 78 02 00 07 02 00 00 00 05 07 00 00 01 00 08 00
            RET
        end
        function helper
            B_JSR 0 main
            RET
        end
    )");
    ObjectFileError err;
    EXPECT_EQ(objfile_check_code(&o, &err), OBJ_OK) << err.text;
}

TEST(ObjasmCheckCode, DanglingOperandsAreRefused)
{
    // One entry of each kind and no code: index 1 is then the first beyond each table, string
    // offset 1 falls inside "abc", and the body's code starts at offset 0. For "bytes 4E 03" the
    // distance byte is at 4, and 4 - 3 = 1 lies within the PUSHINT at 0 to 2.
    const std::string head = "var a long\nstring \"abc\"\ndouble 1.5\nglobal print\n";
    struct Case { const char *why; std::string body; const char *text; };
    const Case cases[] = {
        {"symbol beyond the table", "PUSH 1", "symbol 1, the object has 1"},
        {"string offset inside a string", "PUSHS_B 1", "string offset 1"},
        {"double beyond the list", "bytes 0A 01", "floating-point constant 1"},
        {"global beyond the list", "JSR_0_B 1", "global function 1"},
        {"function index beyond the table", "S_JSR 0 1\nfunction f\nRET\nend", "function 1, the object has 1"},
        {"branch into an instruction", "PUSHINT 7\nbytes 4E 03", "branch at"},
        {"branch past the end", "bytes 4D 05\nNOP", "branch at"},
        {"call of something that is no function", "F_JSR_0 t\nt:\nRET", "where no function starts"},
        {"frame naming no symbol", "function f locals 3\nRET\nend", "symbol 3"},
        {"switch keyed by a dangling string", "bytes 78 01 07 01 00 00 00 04 07 01 01", "string offset 1"},
        {"switch target outside the code", "bytes 78 01 07 01 00 00 00 00 07 20", "branch at"},
        {"code that cannot be walked", "bytes 7C", "cannot be walked"},
        {"function running past the code", "bytes 79 00 00 01 00 00 00 76", "runs past the end"},
    };
    for (const Case &c : cases) {
        // The assembler takes numeric operands and raw bytes as they are given, so these
        // descriptions must assemble without error; it is objfile_check_code that has to refuse
        // the result.
        ObjectFile o = assemble(head + c.body);
        ObjectFileError err;
        EXPECT_EQ(objfile_check_code(&o, &err), OBJ_ERR_DAMAGED) << c.why;
        EXPECT_NE(std::string(err.text).find(c.text), std::string::npos) << c.why << ": " << err.text;
    }
}
