// Object file: golden bytes of a known object, read-back of every field,
// the checksum, and refusal of truncated, flipped and inconsistent objects.
#include "headers/objfile.h"

#include "headers/itab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

using Bytes = std::vector<unsigned char>;

// Digits must come in pairs, since each step consumes two characters; blanks and newlines may
// stand between pairs but not inside one.
static Bytes hex(const char *text)
{
    Bytes out;
    for (const char *p = text; *p;) {
        if (*p == ' ' || *p == '\n') {
            p++;
            continue;
        }
        // Copying two characters into a string of their own makes strtoul stop there instead of
        // reading on into the following digits.
        out.push_back((unsigned char)strtoul(std::string(p, 2).c_str(), nullptr, 16));
        p += 2;
    }
    return out;
}

// Appends the most significant byte first, as the object format stores its numbers: 739000 becomes
// 00 0B 46 B8.
static void put32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back((unsigned char)(v >> s));
}

// One object with an item in every section; the expected bytes are laid out
// by hand below, section by section.
static ObjectFile sample_object()
{
    ObjectFile o;
    objfile_init_header(&o.header, false);
    // DEBUG makes the symbol and function tables store names. Without it the writer refuses
    // entries that carry one, as a later test shows.
    o.header.flags |= OBJ_DEBUG;
    o.header.startdate = 739000;
    // A nonzero revision is needed for the argument's where_used number to be stored, together
    // with the WHERE_USED bit set below.
    o.header.obj_revision = 1;
    o.header.fsm = 0x1234;

    ObjectPrototype p;
    p.name = "f";
    p.function_number = 0;
    p.attributes = 0x209;
    p.required_args = 1;
    p.max_args = 1;
    ObjectPrototypeArg a;
    a.name = "a";
    a.domain = "D";
    a.attributes = OBJ_PROTO_WHERE_USED | 0x1;
    a.where_used = 7;
    a.values = {20};
    p.args.push_back(a);
    o.prototypes.push_back(p);

    o.used_dlls = {"lib1"};
    // SUB_TEXT at 0 names offset 8, where a SUB_LINK of 10 bytes begins, which makes 18 bytes in
    // all. The function table entry for f needs that SUB_TEXT at offset 0.
    o.code = hex("79 00000008 0000 76 75 0000000A 00 0000 0000");
    o.integrity[0] = 0x01020304;
    o.integrity[2] = 0xA0B0C0D0;
    // The entries encode to 3, 4, 6 and 5 bytes and so start at 0, 3, 7 and 13. The domain below
    // refers to one of them by such an offset, so changing an entry here can invalidate it.
    o.symbols = {
        {0, {}, "x"},           // LONG
        {54, {20}, "s"},        // STRING, one-byte length
        {3, {3, 2}, "a"},       // LONG|ARRAY
        {88, {300}, "t"},       // STRING|WIDTH16
    };
    // The value of f is a code offset, but that of g, a FUNCTION|EXTERN entry, is a DLL number: 1
    // means lib1.
    o.functions = {{190, {0}, "f"}, {191, {1}, "g"}};
    o.global_functions = {"print"};
    o.strings = {"hi", ""};
    o.doubles = {"1.5"};
    // Offset 3 is the start of the second symbol entry, s.
    o.domains = {{"D", {3}}};
    o.idents = {"@(#)t"};
    o.descriptions.present = true;
    o.descriptions.dll_usage = "u";
    o.descriptions.functions = {{0, "d"}};
    return o;
}

// Two length rules meet here: a prototype name counts its zero, so f is 0002 6600, while a string
// constant does not, so hi is 0002 686900 and the empty string 0000 00. The domains section ends
// with an extra zero byte that its count leaves out.
static const char *const sample_sections[OBJ_SECTIONS] = {
    "0002 6600 0000 0000 00000209 01 01  0002 6100 0002 4400 04000001 0000 0007 01 00000014",
    "6C69623100",
    "79 00000008 0000 76 75 0000000A 00 0000 0000",
    "01020304",
    "00 7800  36 14 7300  03 02 03 02 6100  58 012C 7400",
    "00000000",
    "BE 00000000 6600  BF 00000001 6700",
    "7072696E7400",
    "0002 686900  0000 00",
    "A0B0C0D0",
    "312E3500",
    "4400 0001 00000003  00",
    "4028232974 00",
};
// Code and integrity words count as one item each, however many bytes they hold.
static const uint16_t sample_counts[OBJ_SECTIONS] = {1, 1, 1, 1, 4, 1, 2, 1, 2, 1, 1, 1, 1};
// The first word is the length of what follows it: 2 + 4 + 2 + 4 + 2 + 2 = 16. Then come the
// function count, the length and text of the DLL usage, and for each function a text length, its
// number and the text; both lengths count the zero.
static const char *sample_trailer = "00000010 0001 00000002 7500 00000002 0000 6400";

static Bytes sample_bytes()
{
    Bytes head(12, 0);
    memcpy(head.data(), "[_vic_obj_]", 12);
    // Nine words after the 12 magic bytes bring the header to offset 48, where the section table
    // begins. The seventh, count_extern, is 0 although function g is external.
    for (uint32_t w : {61u, 182u, 739000u, 3651695u, 1u, 2u, 0u, 1u, 0x1234u}) put32(head, w);
    Bytes body;
    uint32_t start = 182;
    for (int i = 0; i < OBJ_SECTIONS; i++) {
        Bytes s = hex(sample_sections[i]);
        // Each descriptor takes 4 + 4 + 2 = 10 bytes, so thirteen of them end at 178, the place of
        // the checksum word.
        put32(head, start);
        put32(head, (uint32_t)s.size());
        head.push_back((unsigned char)(sample_counts[i] >> 8));
        head.push_back((unsigned char)sample_counts[i]);
        body.insert(body.end(), s.begin(), s.end());
        start += (uint32_t)s.size();
    }
    // The total is taken before the checksum word is appended and without the trailer, because
    // neither is covered by it.
    uint32_t sum = 0;
    for (unsigned char c : head) sum += c;
    for (unsigned char c : body) sum += c;
    put32(head, sum);
    EXPECT_EQ(head.size(), 182u);
    Bytes file = head;
    file.insert(file.end(), body.begin(), body.end());
    Bytes trailer = hex(sample_trailer);
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

// Gives the offset just past section 12, where the trailer begins if there is one; for the sample
// that is 317 of 337 bytes. It uses EXPECT because the ASSERT macros need a function that returns
// void.
static uint32_t section_end(const Bytes &file)
{
    ObjectFileHeader h;
    EXPECT_EQ(objfile_read_header(file, &h, nullptr), OBJ_OK);
    return h.section[12].start + h.section[12].size;
}

TEST(ObjectFile, GoldenBytesAndReadBack)
{
    ObjectFile o = sample_object();
    Bytes written;
    ObjectFileError err;
    ASSERT_EQ(objfile_write(&o, &written, &err), OBJ_OK) << err.text;
    Bytes want = sample_bytes();
    // Sizes are asserted first, because the loop below indexes both buffers up to the expected
    // size.
    ASSERT_EQ(written.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(written[i], want[i]) << "offset " << i;

    // The entries before it take 3 + 4 + 6 = 13 bytes.
    EXPECT_EQ(o.symbols[3].offset, 13u);        // entry offsets are set by the writer
    EXPECT_EQ(objfile_verify_checksum(written), 0);

    ObjectFile r;
    ASSERT_EQ(objfile_read(written, &r, &err), OBJ_OK) << err.text;
    // Headers are compared in encoded form, because the structure may hold padding after each
    // 16-bit count whose bytes need not agree.
    unsigned char read_head[OBJ_HEADER_SIZE], written_head[OBJ_HEADER_SIZE];
    obj_header_encode(&r.header, read_head);
    obj_header_encode(&o.header, written_head);
    EXPECT_EQ(memcmp(read_head, written_head, OBJ_HEADER_SIZE), 0);   // every header field
    EXPECT_EQ(r.header.checksum, o.header.checksum);
    EXPECT_EQ(r.header.section[OBJ_SEC_SYMTAB].count, 4u);
    EXPECT_EQ(r.header.fsm, 0x1234u);
    EXPECT_EQ(r.prototypes, o.prototypes);
    EXPECT_EQ(r.used_dlls, o.used_dlls);
    EXPECT_EQ(r.code, o.code);
    EXPECT_EQ(r.integrity[0], 0x01020304u);
    EXPECT_EQ(r.integrity[1], 0u);
    EXPECT_EQ(r.integrity[2], 0xA0B0C0D0u);
    EXPECT_EQ(r.symbols, o.symbols);
    // Equality of symbol entries ignores the offset, so the offsets need a check of their own.
    for (size_t i = 0; i < r.symbols.size(); i++) EXPECT_EQ(r.symbols[i].offset, o.symbols[i].offset);
    EXPECT_EQ(r.functions, o.functions);
    EXPECT_EQ(r.global_functions, o.global_functions);
    EXPECT_EQ(r.strings, o.strings);
    EXPECT_EQ(r.doubles, o.doubles);
    EXPECT_EQ(r.domains, o.domains);
    EXPECT_EQ(r.idents, o.idents);
    EXPECT_EQ(r.descriptions, o.descriptions);

    // Written again, the record gives the same bytes.
    Bytes again;
    // Writing what was read, not the record first built, shows that reading lost nothing the bytes
    // depend on.
    ASSERT_EQ(objfile_write(&r, &again, &err), OBJ_OK);
    EXPECT_EQ(again, written);
}

TEST(ObjectFile, OneSectionAtATime)
{
    const Bytes file = sample_bytes();
    ObjectFileHeader h;
    ObjectFileError err;
    ASSERT_EQ(objfile_read_header(file, &h, &err), OBJ_OK);
    // Only the prototypes, as a compiler reads a DLL it calls.
    ObjectFile part;
    ASSERT_EQ(objfile_read_section(file, &h, OBJ_SEC_PROTOTYPES, &part, &err), OBJ_OK) << err.text;
    EXPECT_EQ(part.prototypes, sample_object().prototypes);
    EXPECT_TRUE(part.symbols.empty());

    // Each section written alone gives that section's bytes and byte total.
    ObjectFile o = sample_object();
    // Index order matters: writing the symbol table sets the entry offsets that the domains
    // section is checked against later.
    for (int i = 0; i < OBJ_SECTIONS; i++) {
        // The buffer and the total start with a byte of 9 and a value of 5 to show that the writer
        // appends and adds rather than replaces. The expected values below therefore carry the
        // same 9 and 5.
        Bytes out = {9};
        uint16_t count = 0;
        uint32_t total = 5;
        ASSERT_EQ(objfile_write_section(&o, i, &out, &count, &total, &err), OBJ_OK) << i << err.text;
        Bytes want = hex(sample_sections[i]);
        want.insert(want.begin(), 9);
        EXPECT_EQ(out, want) << i;
        EXPECT_EQ(count, sample_counts[i]) << i;
        uint32_t sum = 5;
        for (size_t k = 1; k < want.size(); k++) sum += want[k];
        EXPECT_EQ(total, sum) << i;
    }
    Bytes out;
    EXPECT_EQ(objfile_write_section(&o, 13, &out, nullptr, nullptr, &err), OBJ_ERR_INVALID);

    // A section the header places beyond the bytes at hand is refused.
    ObjectFileHeader beyond = h;
    beyond.section[OBJ_SEC_STRINGS].size = 4096;
    EXPECT_EQ(objfile_read_section(file, &beyond, OBJ_SEC_STRINGS, &part, &err), OBJ_ERR_DAMAGED);
    // A section index out of range is the caller's mistake and gets OBJ_ERR_INVALID, while a
    // section that does not fit the bytes gets OBJ_ERR_DAMAGED.
    EXPECT_EQ(objfile_read_section(file, &h, -1, &part, &err), OBJ_ERR_INVALID);
}

TEST(ObjectFile, ChecksumCoversEverythingButItselfAndTheTrailer)
{
    Bytes file = sample_bytes();
    ObjectFileHeader h;
    ASSERT_EQ(objfile_read_header(file, &h, nullptr), OBJ_OK);
    // The result has 64 bits, so that -1 for an image that is too short cannot be confused with a
    // 32-bit checksum.
    EXPECT_EQ(objfile_checksum(file, &h), (int64_t)h.checksum);
    // A reader that adds every byte up to the end of section 12 gets the
    // checksum plus the values of its own four bytes.
    uint32_t running = 0;
    for (uint32_t i = 0; i < section_end(file); i++) running += file[i];
    uint32_t own = file[178] + file[179] + file[180] + file[181];
    EXPECT_EQ(running, h.checksum + own);

    Bytes changed = file;
    changed.back() ^= 0xFF;                 // trailer: not covered
    EXPECT_EQ(objfile_verify_checksum(changed), 0);
    changed = file;
    // Offset 200 lies 18 bytes into the prototypes. Verifying only adds bytes, so it does not
    // matter that the change also upsets a length there.
    changed[200] ^= 0x01;
    EXPECT_EQ(objfile_verify_checksum(changed), -1);
    changed = file;
    // The stored word is not part of the total, but changing its low byte makes it disagree with
    // the total of the other bytes.
    changed[OBJ_CHECKSUM_OFFSET + 3] ^= 0x01;
    EXPECT_EQ(objfile_verify_checksum(changed), -1);
}

TEST(ObjectFile, ChecksumOfLargeBlocksMatchesAPlainTotal)
{
    for (unsigned fill : {0xFFu, 0x00u, 0x5Au}) {
        ObjectFile o;
        objfile_init_header(&o.header, false);
        // With no function entries nothing refers into the code, so arbitrary bytes are accepted.
        // The length is odd and above 65535, and 70001 bytes of 0xFF total far more than 16 bits
        // hold, which would expose a narrow or block-wise sum that drops a carry or the tail.
        o.code.assign(70001, (unsigned char)fill);
        // Every seventh byte gets a varying value, such as 217 at index 7, so that the block is
        // not uniform at any power-of-two stride.
        for (size_t i = 0; i < o.code.size(); i += 7) o.code[i] = (unsigned char)(i * 31);
        Bytes file;
        ObjectFileError err;
        ASSERT_EQ(objfile_write(&o, &file, &err), OBJ_OK) << err.text;
        uint32_t plain = 0;
        for (uint32_t i = 0; i < section_end(file); i++)
            if (i < OBJ_CHECKSUM_OFFSET || i >= OBJ_HEADER_SIZE) plain += file[i];
        EXPECT_EQ(o.header.checksum, plain) << fill;
        EXPECT_EQ(objfile_checksum(file, &o.header), (int64_t)plain) << fill;
    }
}

TEST(ObjectFile, EmptyObjectLayout)
{
    ObjectFile o;
    objfile_init_header(&o.header, true);
    o.descriptions.present = true;
    Bytes file;
    ObjectFileError err;
    ASSERT_EQ(objfile_write(&o, &file, &err), OBJ_OK) << err.text;
    EXPECT_EQ(memcmp(file.data(), "[_vic_dll_]", 12), 0);
    EXPECT_EQ(o.header.flags, (uint32_t)OBJ_DLL);
    const ObjectSectionDescriptor *s = o.header.section;
    EXPECT_EQ(s[0].start, 182u);
    EXPECT_EQ(s[0].size, 0u);
    EXPECT_EQ(s[0].count, 0u);
    for (int i = 1; i < OBJ_SECTIONS; i++) EXPECT_EQ(s[i].start, s[i - 1].start + s[i - 1].size) << i;
    // An empty code section still counts as one item, unlike the empty lists, which count 0.
    EXPECT_EQ(s[OBJ_SEC_CODE].count, 1u);
    EXPECT_EQ(s[OBJ_SEC_INTEGRITY1].size, 4u);
    // The one byte is the closing zero, which stands even without a domain.
    EXPECT_EQ(s[OBJ_SEC_DOMAINS].size, 1u);
    EXPECT_EQ(s[OBJ_SEC_DOMAINS].count, 0u);
    Bytes trailer(file.begin() + section_end(file), file.end());
    // Length 6 covers the function count of two bytes and the zero length of four that stands for
    // no DLL usage text.
    EXPECT_EQ(trailer, hex("00000006 0000 00000000"));

    ObjectFile r;
    ASSERT_EQ(objfile_read(file, &r, &err), OBJ_OK) << err.text;
    EXPECT_TRUE(r.descriptions.present);
    EXPECT_FALSE(r.descriptions.dll_usage.has_value());

    // Without the trailer the file ends after section 12 and still reads.
    Bytes bare(file.begin(), file.begin() + section_end(file));
    // The record from the previous read is used again, so the reader has to reset present to false
    // rather than leave it as it was.
    ASSERT_EQ(objfile_read(bare, &r, &err), OBJ_OK) << err.text;
    EXPECT_FALSE(r.descriptions.present);
}

TEST(ObjectFile, WhereUsedNumberOnlyWithRevision)
{
    ObjectFile o = sample_object();
    o.header.obj_revision = 0;
    Bytes file;
    ObjectFileError err;
    ASSERT_EQ(objfile_write(&o, &file, &err), OBJ_OK) << err.text;
    // The WHERE_USED bit stays set, but revision 0 leaves out the two bytes of the number: 35 - 2
    // = 33.
    EXPECT_EQ(o.header.section[0].size, hex(sample_sections[0]).size() - 2);
    ObjectFile r;
    ASSERT_EQ(objfile_read(file, &r, &err), OBJ_OK) << err.text;
    EXPECT_EQ(r.prototypes[0].args[0].where_used, 0u);
    // The value list directly follows the place of the omitted number, so a reader that still
    // skipped two bytes would get this wrong.
    EXPECT_EQ(r.prototypes[0].args[0].values, (std::vector<uint32_t>{20}));
}

TEST(ObjectFile, TruncationsAreRefused)
{
    Bytes file = sample_bytes();
    uint32_t end = section_end(file);
    for (size_t n = 0; n < file.size(); n++) {
        Bytes cut(file.begin(), file.begin() + n);
        ObjectFile r;
        ObjectFileError err;
        int rc = objfile_read(cut, &r, &err);
        // The one cut that must be accepted is at 317: the trailer is optional, but once any byte
        // of it is there it must be complete.
        if (n == end) {
            EXPECT_EQ(rc, OBJ_OK) << "a file ending after section 12 has no descriptions";
            continue;
        }
        ASSERT_NE(rc, OBJ_OK) << "cut at " << n;
        // Below 182 bytes there is no whole header to judge. From 182 on the header is intact, and
        // the sections or the trailer it leads to are cut short.
        EXPECT_EQ(rc, n < 182 ? OBJ_ERR_NOT_OBJECT : OBJ_ERR_DAMAGED) << n;
        EXPECT_NE(err.text[0], 0) << n;
    }
}

TEST(ObjectFile, FlippedBytesAreRefused)
{
    Bytes file = sample_bytes();
    uint32_t end = section_end(file);
    // Each round changes a single byte. Within the checksummed range that shifts the plain total
    // by less than 256 and never by 0, so either the structure or the checksum must notice.
    for (size_t i = 0; i < file.size(); i++)
        for (unsigned mask : {0x01u, 0x10u, 0x80u, 0xFFu}) {
            Bytes bad = file;
            bad[i] ^= (unsigned char)mask;
            ObjectFile r;
            ObjectFileError err;
            int rc = objfile_read(bad, &r, &err);
            // Inside the checksummed range a change is found by the structure
            // or by the checksum; in the trailer at least nothing breaks.
            if (i < end) {
                // Either answer will do, because objfile_read does not verify the checksum itself:
                // a changed letter in a name still reads and only the checksum tells.
                EXPECT_TRUE(rc != OBJ_OK || objfile_verify_checksum(bad) != 0)
                    << "offset " << i << " mask " << mask;
            }
        }
}

TEST(ObjectFile, RandomDamageNeverBreaksTheReader)
{
    // Several bytes changed at once, sizes and counts among them, and
    // garbage behind a valid header: every outcome is a status, and an
    // object that still reads writes back without complaint.
    const Bytes good = sample_bytes();
    std::mt19937 rng(11);
    int read_back = 0;
    for (int round = 0; round < 20000; round++) {
        Bytes bad = good;
        int changes = 1 + (int)(rng() % 4);
        for (int k = 0; k < changes; k++) {
            size_t at = rng() % bad.size();
            bad[at] = (unsigned char)rng();
        }
        // Every fifth round also cuts the image to a random length, from 0 up to its full size.
        if (round % 5 == 0) bad.resize(rng() % (bad.size() + 1));
        ObjectFile r;
        ObjectFileError err;
        int rc = objfile_read(bad, &r, &err);
        ASSERT_TRUE(rc == OBJ_OK || rc == OBJ_ERR_NOT_OBJECT || rc == OBJ_ERR_DAMAGED) << rc;
        if (rc != OBJ_OK) continue;
        read_back++;
        Bytes again;
        // The reader must accept nothing that the writer refuses, so each check on one side needs
        // its match on the other.
        ASSERT_EQ(objfile_write(&r, &again, &err), OBJ_OK) << err.text << " round " << round;
        // What was read is what was there: written again and read, the same
        // record comes back.
        ObjectFile r2;
        ASSERT_EQ(objfile_read(again, &r2, &err), OBJ_OK) << err.text << " round " << round;
        // Headers are left out here, since the writer computes the section table and the checksum
        // anew and the damaged checksum need not come back.
        EXPECT_TRUE(r2.prototypes == r.prototypes && r2.used_dlls == r.used_dlls && r2.code == r.code &&
                    r2.symbols == r.symbols && r2.functions == r.functions &&
                    r2.global_functions == r.global_functions && r2.strings == r.strings &&
                    r2.doubles == r.doubles && r2.domains == r.domains && r2.idents == r.idents &&
                    r2.descriptions == r.descriptions &&
                    memcmp(r2.integrity, r.integrity, sizeof r.integrity) == 0)
            << "round " << round;
        // The status is ignored on purpose: damaged code may pass or fail, and the call just has
        // to return.
        objfile_check_code(&r, &err);
    }
    // If every round were refused, the write-back checks above would never have run.
    EXPECT_GT(read_back, 0);
}

// Overwrites four bytes in place, most significant first; the caller must see that at + 3 lies
// inside the buffer.
static void patch32(Bytes &b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++) b[at + k] = (unsigned char)(v >> (24 - 8 * k));
}

TEST(ObjectFile, InconsistentObjectsAreRefused)
{
    const Bytes good = sample_bytes();
    ObjectFileHeader h;
    ASSERT_EQ(objfile_read_header(good, &h, nullptr), OBJ_OK);
    // The section table begins at 12 + 9 x 4 = 48 and has 10 bytes a descriptor: start at +0, size
    // at +4, count at +8. Adding 9 thus reaches the low byte of the count; for the symbol table
    // that is 88 + 9 = 97.
    auto desc = [](int i) { return (size_t)(48 + 10 * i); };
    uint32_t sym = h.section[OBJ_SEC_SYMTAB].start, fun = h.section[OBJ_SEC_FUNTAB].start;
    uint32_t dom = h.section[OBJ_SEC_DOMAINS].start, end = section_end(good);

    struct Case { const char *why; int want; std::function<void(Bytes &)> damage; };
    // The offsets follow the sample's bytes: fun + 4 is the low byte of f's code offset, fun + 11
    // that of g's DLL number, 182 + 5 that of the prototype's function number, end + 5 that of the
    // trailer's count and end + 17 that of the described function's number. Value 5 in the domain
    // case falls inside the entry at 3. Changing sample_object moves these places.
    const Case cases[] = {
        {"wrong magic", OBJ_ERR_NOT_OBJECT, [](Bytes &b) { b[1] = 'X'; }},
        {"release 60", OBJ_ERR_NOT_OBJECT, [](Bytes &b) { patch32(b, 12, 60); }},
        {"header size 181", OBJ_ERR_NOT_OBJECT, [](Bytes &b) { patch32(b, 16, 181); }},
        {"first section not at 182", OBJ_ERR_DAMAGED, [&](Bytes &b) { patch32(b, desc(0), 183); }},
        {"gap between sections", OBJ_ERR_DAMAGED, [&](Bytes &b) { patch32(b, desc(4) + 4, h.section[4].size - 1); }},
        {"last section beyond the file", OBJ_ERR_DAMAGED, [&](Bytes &b) { patch32(b, desc(12) + 4, 0xFFFFFFF0u); }},
        {"symbol count too high", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[desc(4) + 9]++; }},
        {"symbol count too low", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[desc(4) + 9]--; }},
        {"integrity word counted twice", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[desc(3) + 9] = 2; }},
        {"attribute index beyond the table", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[sym] = 250; }},
        {"function entry of a variable", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[fun] = 0; }},
        {"name without its zero", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[end - 1] = 'x'; }},
        {"domain names no symbol entry", OBJ_ERR_DAMAGED, [&](Bytes &b) { patch32(b, dom + 4, 5); }},
        {"external count disagrees", OBJ_ERR_DAMAGED, [](Bytes &b) { patch32(b, 36, 1); }},
        {"trailer length disagrees", OBJ_ERR_DAMAGED, [&](Bytes &b) { patch32(b, end, 17); }},
        {"trailer count too high", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[end + 5] = 2; }},
        {"stray bytes after the last section", OBJ_ERR_DAMAGED, [&](Bytes &b) { b.resize(end + 2); }},
        {"function where no function starts", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[fun + 4] = 7; }},
        {"function of a DLL the object does not use", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[fun + 11] = 2; }},
        {"prototype of no function", OBJ_ERR_DAMAGED, [](Bytes &b) { b[182 + 5] = 2; }},
        {"description of no function", OBJ_ERR_DAMAGED, [&](Bytes &b) { b[end + 17] = 2; }},
    };
    for (const Case &c : cases) {
        Bytes bad = good;
        c.damage(bad);
        ObjectFile r;
        ObjectFileError err;
        EXPECT_EQ(objfile_read(bad, &r, &err), c.want) << c.why;
        EXPECT_NE(err.text[0], 0) << c.why;
    }
}

TEST(ObjectFile, WriterRefusesWhatTheFormatCannotHold)
{
    struct Case { const char *why; std::function<void(ObjectFile &)> change; };
    // Each change breaks one rule of an otherwise valid record. Flags of 0 drop DEBUG while the
    // symbols still carry names; domain offset 4 lies inside the entry that starts at 3; function
    // number 2 is one too many, as the two functions are 0 and 1; 65536 is one more than a 16-bit
    // count or length can hold.
    const Case cases[] = {
        {"length 300 in a one-byte field", [](ObjectFile &o) { o.symbols[1].values = {300}; }},
        {"name where none is stored", [](ObjectFile &o) { o.header.flags = 0; }},
        {"attribute index beyond the table", [](ObjectFile &o) { o.symbols[0].attr = 240; }},
        {"function entry of a variable", [](ObjectFile &o) { o.functions[0].attr = 0; }},
        {"zero byte inside a name", [](ObjectFile &o) { o.global_functions[0] = std::string("a\0b", 3); }},
        {"argument records disagree with the count", [](ObjectFile &o) { o.prototypes[0].max_args = 2; }},
        {"domain offset of no entry", [](ObjectFile &o) { o.domains[0].symbol_offsets = {4}; }},
        {"more names than a 16-bit count", [](ObjectFile &o) { o.used_dlls.assign(65536, "d"); }},
        {"function where no function starts", [](ObjectFile &o) { o.functions[0].values = {1}; }},
        {"function of a DLL the object does not use", [](ObjectFile &o) { o.functions[1].values = {2}; }},
        {"prototype of no function", [](ObjectFile &o) { o.prototypes[0].function_number = 2; }},
        {"description of no function", [](ObjectFile &o) { o.descriptions.functions[0].function_number = 2; }},
        {"prototypes out of name order", [](ObjectFile &o) {
             // The copy goes in front and is then renamed, which leaves g before f.
             o.prototypes.insert(o.prototypes.begin(), o.prototypes[0]);
             o.prototypes[0].name = "g";
         }},
        {"string constant over 65535 bytes", [](ObjectFile &o) { o.strings[0].assign(65536, 'x'); }},
    };
    for (const Case &c : cases) {
        ObjectFile o = sample_object();
        c.change(o);
        // The buffer starts with bytes of its own, because a refused write must leave the caller's
        // data as it was.
        Bytes out = {1, 2, 3};
        ObjectFileError err;
        EXPECT_EQ(objfile_write(&o, &out, &err), OBJ_ERR_INVALID) << c.why;
        EXPECT_NE(err.text[0], 0) << c.why;
        EXPECT_EQ(out, (Bytes{1, 2, 3})) << c.why;
    }
}

TEST(ObjectFile, FileLayer)
{
    // The process number in the name keeps test runs at the same time out of each other's
    // directory.
    std::string dir = std::filesystem::temp_directory_path() / ("objfile." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Bytes file = sample_bytes(), back;
    ObjectFileError err;
    std::string path = dir + "/o1234.o";
    ASSERT_EQ(objfile_save(path.c_str(), file, &err), OBJ_OK) << err.text;
    ASSERT_EQ(objfile_load(path.c_str(), &back, &err), OBJ_OK) << err.text;
    EXPECT_EQ(back, file);
    EXPECT_EQ(objfile_load((dir + "/missing").c_str(), &back, &err), OBJ_ERR_IO);
    // The message has to name the path, so that a user can tell which file failed.
    EXPECT_NE(std::string(err.text).find("missing"), std::string::npos);
    // A directory exists but has no bytes to load, so it must end as an input error and not as an
    // empty file.
    EXPECT_EQ(objfile_load(dir.c_str(), &back, &err), OBJ_ERR_IO);
    EXPECT_EQ(objfile_save((dir + "/no/such/dir/o").c_str(), file, &err), OBJ_ERR_IO);
    int entries = 0;
    for (auto &e : std::filesystem::directory_iterator(dir)) entries += e.exists();
    // One successful and one failed save have run by now, and just o1234.o may remain.
    EXPECT_EQ(entries, 1);                  // no temporary file left behind
    std::filesystem::remove_all(dir);
}
