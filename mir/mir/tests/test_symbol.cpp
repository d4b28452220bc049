// Symbol records, flag table and readers, on objects written by the test
// assembler: every decoded cell is checked against what the assembler was
// told, and damaged objects (truncated, flipped bytes) are refused without
// reading past their end.
#include "mir/mir/symbol.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "headers/objfile.h"
#include "lib/al_1/stream.h"
#include "lib/mb/zss_locale.h"
#include "tests/objasm/objasm.h"
#include "tests/support/vse_root.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps an assembled object both as the raw bytes the readers walk and as the description
// objfile_read made of them, which serves as the reference. The symtab and funtab values are byte
// offsets from the start of file, and each end is exclusive, start + size. Being offsets, they
// stay valid when the struct is copied or moved.
struct Assembled {
    ObjectFile object;
    Bytes file;
    uint32_t symtab = 0, symtab_end = 0, funtab = 0, funtab_end = 0;
};

// Builds the source text into an object and locates its symbol and function sections. The checks
// are EXPECT because a failing ASSERT returns without a value, which a function returning
// Assembled cannot do. After a failure the caller still gets a result and goes on with it.
Assembled assemble(const std::string &text)
{
    Assembled a;
    std::string error;
    EXPECT_EQ(objasm_build(text, &a.file, &error), 0) << error;
    ObjectFileError err;
    EXPECT_EQ(objfile_read(a.file, &a.object, &err), OBJ_OK) << err.text;
    const ObjectSectionDescriptor &s = a.object.header.section[OBJ_SEC_SYMTAB];
    a.symtab = s.start;
    a.symtab_end = s.start + s.size;
    const ObjectSectionDescriptor &f = a.object.header.section[OBJ_SEC_FUNTAB];
    a.funtab = f.start;
    a.funtab_end = f.start + f.size;
    return a;
}

// Counts of a decoded array cell in internal order.
std::vector<int32_t> counts_of(VmValueCell *cell)
{
    // get_dims returns how many counts it wrote; only that many are copied, since the rest of the
    // array is uninitialised.
    int32_t c[255];
    int n = get_dims(cell, c);
    return std::vector<int32_t>(c, c + n);
}

// The two globals steer how string records are decoded, so each test starts from ISO 8859-1 with
// factor 1 and hands back what it found. The saved values are member initializers: they are taken
// when the fixture object is constructed, before SetUp overwrites the globals. A test may
// therefore change both, as the ZSS test does.
struct SymbolReaders : ::testing::Test {
    vse_test::VseRoot root;
    int saved_iso = is_iso88591;
    int saved_factor = locale.internal_factor;
    void SetUp() override
    {
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        // This name comes back in the refusal messages, where the test of damaged records looks
        // for "corrupted object (test.o)".
        obj_set_reading_name("test.o");
    }
    void TearDown() override
    {
        is_iso88591 = saved_iso;
        locale.internal_factor = saved_factor;
    }
};

TEST_F(SymbolReaders, FlagTableMatchesTheCompilersIndexForIndex)
{
    // 238 entries occupy the indices 0 to 237, so an index byte of 238 or more in a record has no
    // entry.
    EXPECT_EQ(init_object_flags(), 238);
    EXPECT_EQ(_no, 238);
    EXPECT_EQ(_flags[0], uint32_t(SYM_LONG));
    EXPECT_EQ(_flags[54], uint32_t(SYM_STRING));
    EXPECT_EQ(_flags[190], uint32_t(SYM_FUNCTION));
    EXPECT_EQ(_flags[237], uint32_t(SYM_TABLE | SYM_EXTERN | SYM_LONG));
    EXPECT_EQ(_flags[88], uint32_t(SYM_STRING | SYM_WIDTH16));
    // Same combination at every index, translated attribute by attribute.
    const ObjectAttributeTable *c = obj_attr_compiler_table();
    ASSERT_EQ(c->count, _no);
    const ObjectAttributeBits &cb = obj_compiler_bits, &vb = obj_vm_bits;
    // Pointers to members let one list read the same attribute from both bit sets, so the two
    // sides may use different bit positions. An attribute missing from this list would be dropped
    // from translated, and entries whose _flags value carries it would fail the comparison.
    const uint32_t ObjectAttributeBits::*members[] = {
        &ObjectAttributeBits::LONG,    &ObjectAttributeBits::DOUBLE, &ObjectAttributeBits::STRING,
        &ObjectAttributeBits::EXTERN,  &ObjectAttributeBits::ARRAY,  &ObjectAttributeBits::FIXED,
        &ObjectAttributeBits::BASED,   &ObjectAttributeBits::ZSS_STRING,
        &ObjectAttributeBits::COMMON,  &ObjectAttributeBits::FUNCTION,
        &ObjectAttributeBits::DD_NAME, &ObjectAttributeBits::WIDTH16,
        &ObjectAttributeBits::WIDTH32, &ObjectAttributeBits::TABLE};
    for (int i = 0; i < _no; i++) {
        uint32_t translated = 0;
        for (auto m : members)
            if (c->entry[i] & (cb.*m)) translated |= vb.*m;
        EXPECT_EQ(_flags[i], translated) << i;
    }
    // The search goes the other way, from a combination of flags to its index.
    EXPECT_EQ(search_flag(SYM_STRING | SYM_FIXED), 58);
}

TEST_F(SymbolReaders, AddObjectFlagOverflowIsLoggedAndRefused)
{
    init_object_flags();
    int rc = 0;
    // The table starts with 238 entries and ends at 256, so 18 additions succeed and the 19th
    // returns -1, which stops the loop. The bound of 30 only ends the loop if no refusal comes.
    for (int i = 0; i < 30 && rc == 0; i++) rc = add_object_flag(0, 0, 0x100000u + uint32_t(i));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(_no, 256);
    EXPECT_EQ(init_object_flags(), 238);   // rebuilding starts afresh
}

TEST_F(SymbolReaders, PrimitiveReadersKeepTheirTotals)
{
    // Consumed in order: two bytes for read_short, two for read_obj_short, four for read_obj_long
    // and three for the string with its NUL. Numbers are big-endian, so 0x01 0x02 is 1 * 256 + 2 =
    // 258. Nothing is left for the final read_obj_char.
    unsigned char bytes[] = {0x01, 0x02, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00, 'a', 'b', 0};
    Stream *s = sopenFixedByteArray(bytes, sizeof bytes, "r");
    ASSERT_NE(s, nullptr);
    Rtot_bytes = 0;
    obj_checksum = 0;
    EXPECT_EQ(read_short(s), 258);
    // The two totals count differently: Rtot_bytes grows by the decoded value, 258, while
    // obj_checksum grows by the single bytes, 1 + 2 = 3.
    EXPECT_EQ(Rtot_bytes, 258u);
    EXPECT_EQ(read_obj_short(s), 258);
    EXPECT_EQ(obj_checksum, 3u);
    EXPECT_EQ(read_obj_long(s), 256);
    // The four bytes 0, 0, 1, 0 add 1 to the 3 already there, although the value read is 256.
    EXPECT_EQ(obj_checksum, 4u);
    char text[8];
    obj_read_error = 0;
    EXPECT_EQ(read_obj_string(s, text, sizeof text), 2);
    EXPECT_STREQ(text, "ab");
    // The terminating NUL is consumed too but adds nothing to the sum.
    EXPECT_EQ(obj_checksum, 4u + 'a' + 'b');
    EXPECT_EQ(obj_read_error, 0);
    // End of data is reported, not read through.
    EXPECT_EQ(read_obj_char(s), -1);
    EXPECT_EQ(obj_read_error, 1);
    sclose(s);
}

TEST_F(SymbolReaders, StringReaderStoresAtMostItsBuffer)
{
    unsigned char bytes[] = {'h', 'e', 'l', 'l', 'o', 0, 'x'};
    Stream *s = sopenFixedByteArray(bytes, sizeof bytes, "r");
    // Four bytes hold three characters and the NUL. The reader still consumes the whole string and
    // returns its full length, 5, so a caller can tell that "hello" was cut to "hel".
    char text[4] = {'?', '?', '?', '?'};
    Rtot_bytes = 0;
    EXPECT_EQ(read_string(s, text, sizeof text), 5);
    EXPECT_STREQ(text, "hel");
    // The two characters that did not fit, 'l' and 'o', are counted as well, so the total does not
    // depend on the buffer's size.
    EXPECT_EQ(Rtot_bytes, uint32_t('h' + 'e' + 'l' + 'l' + 'o'));
    obj_read_error = 0;
    // The first call stopped behind the NUL, so this one starts at 'x' and meets the end of the
    // data.
    EXPECT_EQ(read_string(s, text, sizeof text), -1);   // no NUL before the end
    EXPECT_EQ(obj_read_error, 1);
    sclose(s);
}

// The order of the lines matters: the tests address symbols and functions by position, such as
// symbol 6 for lb and function 0 for main. The sizes cover the three widths a record can use: 12
// fits one byte, 300 needs two and 70000 needs four.
static const char kSymbols[] = R"(
    var n long
    var d double
    var day long
    var s1 string 12
    var s2 string fixed 300
    var la long array 10 300
    var lb long array 70000 2
    var da double array 3 4 5
    var sa string fixed array 20 3 4
    var z string zss 7
    var za string fixed zss array 6 2
    var ex long extern
    var dd string fixed extern dd_name
    var b string based 40
    var ta long extern table
    var big string 70000
    var wa string fixed array 300 2
    dll lib1
    function main
    RET
    end
    function other extern 1
)";

// The expected cell for one variable. A string's length counts as a dimension, so a plain string
// has dims 1. The size of a numeric array is the product of its counts, 3 * 4 * 5 = 60, but for a
// string array it is the length of one string: "array 20 3 4" gives size 20. That length comes
// first in the source and last in the internal order, {3, 4, 20}.
struct Want {
    uint32_t flags;
    int16_t dims;
    int32_t size;
    std::vector<int32_t> counts;   // internal order
};

TEST_F(SymbolReaders, RecordsDecodeIntoCellsOfEveryKind)
{
    Assembled a = assemble(kSymbols);
    // One entry for each var line of kSymbols, in the same order; a variable added there needs its
    // entry at the same position here.
    const Want want[] = {
        {SYM_LONG, 0, 0, {}},
        {SYM_DOUBLE, 0, 0, {}},
        {SYM_LONG, 0, 0, {}},
        {SYM_STRING, 1, 12, {12}},
        {SYM_STRING | SYM_FIXED, 1, 300, {300}},             // WIDTH16 cleared
        {SYM_LONG | SYM_ARRAY, 2, 3000, {10, 300}},
        {SYM_LONG | SYM_ARRAY, 2, 140000, {70000, 2}},       // WIDTH32 cleared
        {SYM_DOUBLE | SYM_ARRAY, 3, 60, {3, 4, 5}},
        {SYM_STRING | SYM_ARRAY | SYM_FIXED, 3, 20, {3, 4, 20}},
        {SYM_STRING, 1, 7, {7}},                             // ZSS dropped under ISO 8859-1
        {SYM_STRING | SYM_ARRAY | SYM_FIXED, 2, 6, {2, 6}},
        {SYM_LONG | SYM_EXTERN, 0, 0, {}},
        {SYM_STRING | SYM_FIXED | SYM_EXTERN | SYM_DD_NAME, 0, 0, {}},
        {SYM_STRING | SYM_BASED, 1, 40, {40}},
        {SYM_LONG | SYM_EXTERN | SYM_TABLE, 0, 0, {}},
        {SYM_STRING, 1, 70000, {70000}},                     // WIDTH32 cleared
        {SYM_STRING | SYM_ARRAY | SYM_FIXED, 2, 300, {2, 300}},
    };
    // An ASSERT, because the loop below indexes the symbols by the length of want.
    ASSERT_EQ(a.object.symbols.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        SCOPED_TRACE(i);
        // Symbol offsets count from the start of the symbol section, not of the file.
        const unsigned char *record = a.file.data() + a.symtab + a.object.symbols[i].offset;
        // The end passed is that of the section, so a reader must find the end of the record from
        // the record's own contents.
        const unsigned char *end = a.file.data() + a.symtab_end;

        VmValueCell core = {};
        // The reader advances the cursor past the record, while record itself stays put for the
        // other readers below.
        const unsigned char *cursor = record;
        ASSERT_EQ(read_symbol_from_core(&cursor, end, &core), 0);
        EXPECT_EQ(core.flags, want[i].flags);
        EXPECT_EQ(core.dims, want[i].dims);
        EXPECT_EQ(core.size, want[i].size);
        if (core.dims > 0) {
            EXPECT_EQ(counts_of(&core), want[i].counts);
        }

        // The stream reader and the memory reader agree, and the object
        // total grows by exactly the record's bytes.
        size_t length = size_t(cursor - record);
        // The stream holds exactly the bytes the memory reader consumed, so a stream reader that
        // wanted one more would run into the end and fail.
        Stream *s = sopenFixedByteArray(const_cast<unsigned char *>(record), int(length), "r");
        VmValueCell streamed = {};
        obj_checksum = 0;
        ASSERT_EQ(read_obj_symbol(s, &streamed), 0);
        sclose(s);
        uint32_t sum = 0;
        for (size_t k = 0; k < length; k++) sum += record[k];
        EXPECT_EQ(obj_checksum, sum);
        EXPECT_EQ(streamed.flags, core.flags);
        EXPECT_EQ(streamed.size, core.size);
        EXPECT_EQ(counts_of(&streamed), counts_of(&core));

        VmValueCell shm = {};
        // This reader takes the position by value and returns the one behind the record, which
        // must be where the cursor stopped.
        EXPECT_EQ(shm_read_symbol(record, end, &shm), cursor);
        EXPECT_EQ(shm.flags, core.flags);

        VmValueCell scratch = {};
        const unsigned char *skip = record;
        ASSERT_EQ(skip_symbol_from_core(&skip, end, &scratch), 0);
        EXPECT_EQ(skip, cursor);
        EXPECT_EQ(scratch.flags, core.flags);
        // The flag alone is returned as the table holds it, with the width bits and ZSS still set.
        // The full readers clear the widths, and ZSS too under the fixture's ISO 8859-1, so these
        // bits are masked before comparing.
        EXPECT_EQ(read_symbol_flag_from_core(record) & ~(SYM_WIDTH16 | SYM_WIDTH32 | SYM_ZSS_STRING),
                  core.flags);
    }
}

TEST_F(SymbolReaders, AnObjectFileReadThroughAStreamAddsUpToItsChecksum)
{
    std::string error;
    std::string path = root.path("lib/test.o");
    // The "object debug" line in front makes the assembler store a name behind each symbol record,
    // which the loop below has to read.
    ASSERT_EQ(objasm_write_file(std::string("object debug\n") + kSymbols, path, &error), 0) << error;
    Bytes file;
    ObjectFileError err;
    ASSERT_EQ(objfile_load(path.c_str(), &file, &err), OBJ_OK);
    ObjectFile object;
    ASSERT_EQ(objfile_read(file, &object, &err), OBJ_OK) << err.text;
    const ObjectFileHeader &h = object.header;

    Stream *s = sopen(path.c_str(), "r");
    ASSERT_NE(s, nullptr);
    obj_checksum = 0;
    obj_read_error = 0;
    // Everything before the symbol section is read through the stream as well, because its bytes
    // belong to the total compared at the end.
    std::vector<unsigned char> head(h.section[OBJ_SEC_SYMTAB].start);
    ASSERT_EQ(read_obj_block(head.data(), int(head.size()), s), int(head.size()));
    // Record and name alternate in the file, so each name must be consumed before the next record
    // can be read.
    for (size_t i = 0; i < object.symbols.size(); i++) {
        VmValueCell cell = {};
        ASSERT_EQ(read_obj_symbol(s, &cell), 0) << i;
        char name[64];
        ASSERT_GE(read_obj_string(s, name, sizeof name), 0);   // DEBUG: every symbol is named
        EXPECT_EQ(object.symbols[i].name, name);
    }
    // The identifier section is taken as the last one: rest runs from the end of the symbol
    // section to the end of that section.
    const ObjectSectionDescriptor &last = h.section[OBJ_SEC_IDENTS];
    int rest = int(last.start + last.size - h.section[OBJ_SEC_SYMTAB].start -
                   h.section[OBJ_SEC_SYMTAB].size);
    // A negative rest would turn into a huge size_t, so it is replaced by 0 here.
    std::vector<unsigned char> tail(size_t(rest > 0 ? rest : 0));
    ASSERT_EQ(read_obj_block(tail.data(), rest, s), rest);
    EXPECT_EQ(obj_read_error, 0);
    sclose(s);
    // The running total has also counted the four bytes in which the checksum itself is stored,
    // while the header's value leaves them out. Their sum is added to the expected side.
    uint32_t stored = 0;
    for (int i = 0; i < 4; i++) stored += file[size_t(OBJ_CHECKSUM_OFFSET + i)];
    EXPECT_EQ(obj_checksum, h.checksum + stored);
}

TEST_F(SymbolReaders, ZssStringsGrowByTheLocalesWidth)
{
    // Overrides what SetUp chose; TearDown puts the saved values back. The locale must be set
    // before the records are read, since the factor is applied while decoding: 7 * 3 = 21 for z.
    is_iso88591 = 0;
    locale.internal_factor = 3;
    Assembled a = assemble("var z string zss 7\nvar za string fixed zss array 6 2\n");
    const unsigned char *end = a.file.data() + a.symtab_end;
    const unsigned char *cursor = a.file.data() + a.symtab;
    VmValueCell z = {}, za = {};
    ASSERT_EQ(read_symbol_from_core(&cursor, end, &z), 0);
    EXPECT_EQ(z.flags, uint32_t(SYM_STRING | SYM_ZSS_STRING));
    EXPECT_EQ(z.size, 21);
    // The cursor already stands on the second record, because without debug names the records
    // follow each other directly.
    ASSERT_EQ(read_symbol_from_core(&cursor, end, &za), 0);
    EXPECT_EQ(za.size, 18);
    // Only the string length is scaled, 6 * 3 = 18; the element count stays 2, and the whole array
    // takes 2 * 18 = 36.
    EXPECT_EQ(counts_of(&za), (std::vector<int32_t>{2, 18}));
    EXPECT_EQ(sym_size(&za), 36);
}

TEST_F(SymbolReaders, FunctionRecordsGiveOffsetsAndLibraries)
{
    Assembled a = assemble(kSymbols);
    const unsigned char *cursor = a.file.data() + a.funtab;
    const unsigned char *end = a.file.data() + a.funtab_end;
    ASSERT_EQ(a.object.functions.size(), 2u);
    DllFunctionEntry main_entry = {}, other = {};
    ASSERT_EQ(read_function_from_core(&cursor, end, &main_entry), 0);
    EXPECT_EQ(main_entry.flags, uint32_t(SYM_FUNCTION));
    // Right after reading, the code pointer holds just the offset from the record and is no
    // address that could be called.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(main_entry.code), a.object.functions[0].values[0]);
    // Names are the loader's: the reader stops at the record's end.
    cursor = a.file.data() + a.funtab + a.object.functions[1].offset;
    ASSERT_EQ(read_function_from_core(&cursor, end, &other), 0);
    EXPECT_EQ(other.flags, uint32_t(SYM_FUNCTION | SYM_EXTERN));
    // An external function has no code offset; its library number is the 1 written after extern in
    // the source.
    EXPECT_EQ(other.code, nullptr);
    EXPECT_EQ(other.library, 1);
    // A function symbol read with its value.
    VmValueCell f = {};
    cursor = a.file.data() + a.funtab;
    ASSERT_NE(shm_read_symbol(cursor, end, &f), nullptr);
    EXPECT_EQ(uint32_t(f.value.l), a.object.functions[0].values[0]);
}

TEST_F(SymbolReaders, DamagedRecordsAreRefusedWithTheSystemsMessage)
{
    Assembled a = assemble(kSymbols);
    const unsigned char *base = a.file.data() + a.symtab;
    const size_t size = a.symtab_end - a.symtab;

    struct Case {
        const char *what;
        std::vector<unsigned char> record;
    };
    // Each record starts with the flag index, followed for arrays by the number of dimensions and
    // the counts. The case with five dimensions supplies all five counts, so it is refused for
    // their number and not for missing bytes. A string array needs its length and at least one
    // count, so one dimension is too few. Index 88 has two-byte values, of which only one byte is
    // present.
    const Case cases[] = {
        {"index beyond the table", {250}},
        {"array without dimensions", {3, 0}},
        {"array with five dimensions", {3, 5, 1, 1, 1, 1, 1}},
        {"string array with one dimension", {71, 1, 9}},
        {"value cut by the end", {88, 0x01}},
        {"nothing at all", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VmValueCell cell = {};
        const unsigned char *cursor = c.record.data();
        const unsigned char *end = c.record.data() + c.record.size();
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_symbol_from_core(&cursor, end, &cell), -1);
        // A refused record leaves the cursor at its start, so the caller still knows where
        // decoding stopped.
        EXPECT_EQ(cursor, c.record.data());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("corrupted object (test.o)"),
                  std::string::npos);
    }

    // Every truncation of the whole section and every flipped byte: the
    // walk either decodes or stops, and never passes the end.
    testing::internal::CaptureStderr();
    // The bound is inclusive, so both the empty and the complete section are walked. Each cut gets
    // its own copy of exactly that length, which puts the end passed to the reader at the end of
    // the data.
    for (size_t cut = 0; cut <= size; cut++) {
        std::vector<unsigned char> copy(base, base + cut);
        const unsigned char *cursor = copy.data(), *end = copy.data() + copy.size();
        VmValueCell cell = {};
        while (cursor < end && read_symbol_from_core(&cursor, end, &cell) == 0)
            ASSERT_LE(cursor, end);
    }
    for (size_t at = 0; at < size; at++)
        for (unsigned flip : {0x01u, 0x80u, 0xFFu}) {
            // The three masks change the lowest bit, the highest bit and all eight: an index byte
            // 0 becomes 1, 128 or 255, the last of which is beyond the table. This walk uses the
            // skipping reader, the one above the full reader.
            std::vector<unsigned char> copy(base, base + size);
            copy[at] ^= uint8_t(flip);
            const unsigned char *cursor = copy.data(), *end = copy.data() + copy.size();
            VmValueCell cell = {};
            while (cursor < end && skip_symbol_from_core(&cursor, end, &cell) == 0)
                ASSERT_LE(cursor, end);
        }
    testing::internal::GetCapturedStderr();

    // A truncated stream is refused as well.
    const unsigned char *record = base + a.object.symbols[6].offset;   // lb: 4-byte values
    // Four bytes cover the flag index, the dimension count and half of the first four-byte value.
    Stream *s = sopenFixedByteArray(const_cast<unsigned char *>(record), 4, "r");
    VmValueCell cell = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_symbol(s, &cell), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("corrupted object"), std::string::npos);
    sclose(s);
}

TEST_F(SymbolReaders, PatchRewritesLengthsInTheRecordsWidth)
{
    Assembled a = assemble("var s string 10\nvar w string fixed 300\nvar sa string fixed array 20 3 4\n"
                           "var n long\n");
    unsigned char *base = a.file.data() + a.symtab;
    unsigned char *end = a.file.data() + a.symtab_end;
    // Decodes record i afresh from its own offset, so each check sees what the patch left in the
    // bytes.
    auto decode = [&](int i) {
        VmValueCell c = {};
        const unsigned char *cursor = base + a.object.symbols[size_t(i)].offset;
        EXPECT_EQ(read_symbol_from_core(&cursor, end, &c), 0);
        return c;
    };
    // The record for s stores its length in one byte, so 200 fits and 256 does not. A patch cannot
    // widen the record, because the following records would have to move. For w, stored in two
    // bytes, 1000 fits.
    EXPECT_EQ(patch_symbol_in_core(base + a.object.symbols[0].offset, end, 200, 6), 0);
    EXPECT_EQ(decode(0).size, 200);
    EXPECT_EQ(patch_symbol_in_core(base + a.object.symbols[0].offset, end, 256, 6), -1);
    EXPECT_EQ(decode(0).size, 200);   // a length the record cannot hold leaves it
    EXPECT_EQ(patch_symbol_in_core(base + a.object.symbols[1].offset, end, 1000, 6), 0);
    EXPECT_EQ(decode(1).size, 1000);
    EXPECT_EQ(patch_symbol_in_core(base + a.object.symbols[2].offset, end, 30, 6), 0);
    VmValueCell sa = decode(2);
    // Only the string length changes, from 20 to 30; the element counts 3 and 4 stay.
    EXPECT_EQ(counts_of(&sa), (std::vector<int32_t>{3, 4, 30}));
    unsigned char before = base[a.object.symbols[3].offset];
    EXPECT_EQ(patch_symbol_in_core(base + a.object.symbols[3].offset, end, 5, 6), 0);
    EXPECT_EQ(base[a.object.symbols[3].offset], before);   // a LONG is left alone

    // A multibyte domain under a multibyte locale turns the record ZSS.
    is_iso88591 = 0;
    locale.internal_factor = 2;
    EXPECT_EQ(patch_symbol_in_core(base + a.object.symbols[0].offset, end, 8, 14), 0);
    VmValueCell z = decode(0);
    EXPECT_EQ(z.flags, uint32_t(SYM_STRING | SYM_ZSS_STRING));
    // The record holds the 8 that was passed in, and the reader scales it by the factor: 8 * 2 =
    // 16.
    EXPECT_EQ(z.size, 16);
}

TEST_F(SymbolReaders, ExternalDeclarationsAreCompared)
{
    Assembled a = assemble("var e long extern\nvar s string extern 10\nvar arr long extern array 3 4\n"
                           "var dd long extern dd_name\n");
    const unsigned char *base = a.file.data() + a.symtab;
    const unsigned char *end = a.file.data() + a.symtab_end;
    auto record = [&](int i) { return base + a.object.symbols[size_t(i)].offset; };
    auto cell_of = [&](int i) {
        VmValueCell c = {};
        const unsigned char *cursor = record(i);
        EXPECT_EQ(read_symbol_from_core(&cursor, end, &c), 0);
        return c;
    };
    VmValueCell e = cell_of(0), s = cell_of(1), arr = cell_of(2);
    // The record reader fills in no names; they are set by hand because the messages checked below
    // quote them.
    e.name = "e";
    s.name = "s";
    arr.name = "arr";
    EXPECT_EQ(compare_ext_symbol_in_core(&e, record(0), end), 0);
    EXPECT_EQ(compare_ext_symbol_in_core(&s, record(1), end), 0);
    EXPECT_EQ(compare_ext_symbol_in_core(&arr, record(2), end), 0);
    EXPECT_EQ(compare_ext_symbol_in_core(&e, record(3), end), 0);   // DD_NAME always fits

    testing::internal::CaptureStderr();
    // Flags are reported with the record's first and the cell's as the expected ones. A mismatch
    // returns 1, a match 0.
    EXPECT_EQ(compare_ext_symbol_in_core(&e, record(1), end), 1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Load DLL: Incompatible types in link external 'e'"), std::string::npos);
    EXPECT_NE(out.find("Flags |STRING|EXTERN expected |LONG|EXTERN"), std::string::npos) << out;

    VmValueCell s12 = s;
    // Changing size alone is enough for a mismatch, 12 against the record's 10.
    s12.size = 12;
    testing::internal::CaptureStderr();
    EXPECT_EQ(compare_ext_symbol_in_core(&s12, record(1), end), 1);
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Load DLL: Subscripts 1, source 12, external 10"), std::string::npos) << out;

    VmValueCell line = s12;
    // Under this name the length is not held against the record: 5000 passes where 12 was refused
    // just above.
    line.name = "spool.pr.line";
    line.size = 5000;
    EXPECT_EQ(compare_ext_symbol_in_core(&line, record(1), end), 0);

    int32_t other_counts[2] = {3, 5};
    VmValueCell arr2 = arr;
    arr2.dims = 2;
    // Gives the copy counts of its own, {3, 5} against the record's {3, 4}; the message then names
    // the differing pair, 5 and 4.
    ASSERT_EQ(pre_load_array(&arr2, other_counts), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(compare_ext_symbol_in_core(&arr2, record(2), end), 1);
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Subscripts 2, source 5, external 4"), std::string::npos) << out;
}

}  // namespace
