// The request protocol, both sides: what the client's senders write is what
// the driver's readers read, and what the driver's writers write is what the
// client's receivers read, byte for byte against the expected wire form.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc_commu.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/tests/dbs_test_wire.h"

using dbs_test::fed;
using dbs_test::Wire;
using dbs_test::written;

// External linkage is needed, hence its place before the unnamed namespace; the argument is
// ignored and 1 returned.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

// The four helpers pick a function by request type from the client's and the driver's tables. A
// sender pairs with the reader of the same type, a writer with the receiver.
DbCommuFunction sender(int t) { return client_send_commu_funcs()[t]; }
DbCommuFunction receiver(int t) { return client_get_commu_funcs()[t]; }
DbCommuFunction reader(int t) { return server_get_commu_funcs()[t]; }
DbCommuFunction writer(int t) { return server_send_commu_funcs()[t]; }

// A request as the client fills it, its wire form, and a check of what the
// driver's reader made of it.
struct RequestCase {
    // The name of the case, shown when a comparison fails.
    const char *what;
    // A plain function pointer, so the lambdas in the table must not capture anything; they reach
    // shared data through globals.
    void (*fill)(DbRequest &);
    // The complete request, type byte included.
    std::string wire;
    // Receives the request as rebuilt by the reader from a zeroed structure, so a value found
    // there came off the wire.
    void (*check)(const DbRequest &);
};

// The zero in the middle shows that blocks are moved by their length, not as strings. The array
// has static lifetime because requests hold just a pointer to it.
unsigned char row_bytes[] = {1, 2, 3, 0, 5};
// Ten characters; the terminating zero is not counted in text_length and is not sent.
char alter_text[] = "table text";

const RequestCase request_cases[] = {
    {"ATT_SERVER",
     [](DbRequest &r) {
         // With no_refs left at 0, the attach line follows the company environment directly.
         r.type = ATT_SERVER; r.float_format = 2; strcpy(r.user, "anna");
         strcpy(r.compnr_env, "C1"); strcpy(r.attach_line, "dd srv args");
     },
     Wire().u8(0).be16(2).text("anna").text("C1").text("dd srv args").b,
     [](const DbRequest &r) {
         EXPECT_EQ(r.float_format, 2); EXPECT_STREQ(r.user, "anna"); EXPECT_STREQ(r.compnr_env, "C1");
         EXPECT_EQ(r.no_refs, 0); EXPECT_STREQ(r.attach_line, "dd srv args");
     }},
    {"ATT_SERVER NO REFS",
     [](DbRequest &r) {
         // The flag travels as an additional text "NO REFS" before the attach line, and the reader
         // turns it back into no_refs = 1. The company environment is unset here, but is still
         // sent as an empty text to keep the fields in place.
         r.type = ATT_SERVER; r.float_format = 2; strcpy(r.user, "anna"); r.no_refs = 1;
         strcpy(r.attach_line, "dd srv");
     },
     Wire().u8(0).be16(2).text("anna").text("").text("NO REFS").text("dd srv").b,
     [](const DbRequest &r) { EXPECT_EQ(r.no_refs, 1); EXPECT_STREQ(r.attach_line, "dd srv"); }},
    {"DET_SERVER", [](DbRequest &r) { r.type = DET_SERVER; }, Wire().u8(1).b, [](const DbRequest &) {}},
    {"ATT_SESSION", [](DbRequest &r) { r.type = ATT_SESSION; strcpy(r.session_name, "sess"); },
     Wire().u8(2).text("sess").b, [](const DbRequest &r) { EXPECT_STREQ(r.session_name, "sess"); }},
    {"DET_SESSION", [](DbRequest &r) { r.type = DET_SESSION; r.session_id = 7; r.mode = 2; },
     Wire().u8(3).be32(7).u8(2).b,
     [](const DbRequest &r) { EXPECT_EQ(r.session_id, 7); EXPECT_EQ(r.mode, 2); }},
    {"EXE_TBL_CNTR",
     [](DbRequest &r) {
         // 0x102 has two different bytes, so swapped byte order would show up as 0x201.
         r.type = EXE_TBL_CNTR; r.session_id = 3; strcpy(r.table, "artikel"); r.company = 0x102;
         r.action = 0x2008; r.argument = 0x80000; r.sequence = 1;
     },
     Wire().u8(4).be32(3).text("artikel").be16(0x102).be32(0x2008).be32(0x80000).be32(1).b,
     [](const DbRequest &r) {
         EXPECT_STREQ(r.table, "artikel"); EXPECT_EQ(r.company, 0x102); EXPECT_EQ(r.action, 0x2008);
         EXPECT_EQ(r.argument, 0x80000); EXPECT_EQ(r.sequence, 1);
     }},
    {"EXE_DB_CNTR",
     [](DbRequest &r) { r.type = EXE_DB_CNTR; r.session_id = 4; r.action = 1; r.audit[0] = 9; r.audit[2] = -3; },
     Wire().u8(5).be32(4).be32(1).be32(9).be32(0).be32(-3).b,
     [](const DbRequest &r) { EXPECT_EQ(r.action, 1); EXPECT_EQ(r.audit[0], 9); EXPECT_EQ(r.audit[2], -3); }},
    {"EXE_SESSION",
     [](DbRequest &r) { r.type = EXE_SESSION; r.session_id = 5; r.code = 2; r.block = row_bytes; r.length = 5; },
     Wire().u8(6).be32(5).be32(2).be16(5).raw(std::string("\1\2\3\0\5", 5)).b,
     [](const DbRequest &r) {
         // The length is asserted first, so that the comparison of 5 bytes does not run on a
         // shorter block.
         EXPECT_EQ(r.code, 2); ASSERT_EQ(r.length, 5); EXPECT_EQ(memcmp(r.block, row_bytes, 5), 0);
     }},
    {"EXE_SYSTEM", [](DbRequest &r) { r.type = EXE_SYSTEM; r.code = 3; r.block = nullptr; r.length = 0; },
     Wire().u8(7).be32(3).be16(0).b, [](const DbRequest &r) { EXPECT_EQ(r.code, 3); EXPECT_EQ(r.length, 0); }},
    {"EXE_ROW_CNTR",
     [](DbRequest &r) {
         // Here the block follows the session, table, company and action, with a 16-bit length in
         // front of it.
         r.type = EXE_ROW_CNTR; r.session_id = 6; strcpy(r.table, "kunde"); r.company = 1; r.action = 1;
         r.block = row_bytes; r.length = 5;
     },
     Wire().u8(12).be32(6).text("kunde").be16(1).be32(1).be16(5).raw(std::string("\1\2\3\0\5", 5)).b,
     [](const DbRequest &r) { EXPECT_STREQ(r.table, "kunde"); EXPECT_EQ(r.action, 1); EXPECT_EQ(r.length, 5); }},
    {"ALTER_TABLE",
     [](DbRequest &r) {
         // Unlike the two row and table control requests, this one sends the company in 32 bits,
         // puts the session after the option, and gives the text a 32-bit length.
         r.type = ALTER_TABLE; strcpy(r.table, "kunde"); r.company = 3; r.option = 2; r.session_id = 8;
         r.text = alter_text; r.text_length = 10;
     },
     Wire().u8(14).text("kunde").be32(3).be32(2).be32(8).be32(10).raw("table text").b,
     [](const DbRequest &r) {
         EXPECT_EQ(r.company, 3);
         EXPECT_EQ(r.option, 2); EXPECT_EQ(r.session_id, 8); ASSERT_EQ(r.text_length, 10u);
         EXPECT_EQ(std::string(r.text, 10), "table text");
     }},
};

TEST(DbsProtocol, SendersWriteWhatReadersRead)
{
    for (const RequestCase &c : request_cases) {
        DbRequest sent = {};
        c.fill(sent);
        std::string bytes = written(sender(sent.type), &sent);
        EXPECT_EQ(bytes, c.wire) << c.what;
        // A new, zeroed request, so that the checks cannot pass on values left from the sending
        // side.
        DbRequest got = {};
        // The type byte is removed because the reader starts behind it. The added "Z" has to
        // remain; a reader taking one byte too many would swallow it.
        std::string rest = fed(reader(sent.type), &got, bytes.substr(1) + "Z");
        EXPECT_EQ(rest, "Z") << c.what << ": the reader took exactly the request";
        c.check(got);
    }
}

TEST(DbsProtocol, ReadersNoteTheSessionTheyServe)
{
    DbRequest r = {};
    // The bytes start with the session id, since the type byte is not part of what a reader takes.
    fed(reader(EXE_TBL_CNTR), &r, Wire().be32(42).text("t").be16(0).be32(8).be32(0).be32(1).b);
    // The number is noted in the global server object and not merely in the request.
    EXPECT_EQ(static_server.current_session_id, 42);
}

TEST(DbsProtocol, PayloadTypesSendTheirFixedFieldsThenThePayload)
{
    const unsigned char payload[] = {0xAA, 0xBB};
    // The fixed fields differ by type: PERMISSION and SEND_COMPNR send no session, and SQL_MESSAGE
    // puts a 32-bit 0 before it. The payload follows without a length of its own, so its bytes
    // must describe their own extent.
    struct { int type; std::string want; } cases[] = {
        {DD_INFO_TABLE, Wire().u8(8).be32(9).raw("\xAA\xBB").b},
        {PERMISSION, Wire().u8(9).raw("\xAA\xBB").b},
        {SQL_MESSAGE, Wire().u8(10).be32(0).be32(9).raw("\xAA\xBB").b},
        {EXE_UPDATE, Wire().u8(11).be32(9).raw("\xAA\xBB").b},
        {SEND_COMPNR, Wire().u8(13).raw("\xAA\xBB").b},
    };
    for (auto &c : cases) {
        DbRequest r = {};
        r.type = static_cast<uint8_t>(c.type);
        r.session_id = 9;
        r.payload = payload;
        r.payload_length = 2;
        EXPECT_EQ(written(sender(c.type), &r), c.want) << c.type;
    }
}

TEST(DbsProtocol, SendersRefuseFieldsOverTheirLimits)
{
    DbRequest r = {};
    r.type = ATT_SESSION;
    // Fifteen characters against a limit of 14. The sender must refuse before writing, so not even
    // the type byte goes out and the stream stays in step.
    strcpy(r.session_name, "fifteen-chars!!");   // one over 14
    vdb_errno = 0;
    EXPECT_EQ(written(sender(ATT_SESSION), &r), "");
    EXPECT_EQ(vdb_errno, 102);
    r = {};
    r.type = EXE_SYSTEM;
    // One over 4096. The block pointer is null here, so the length has to be checked before the
    // block is touched.
    r.length = 4097;
    EXPECT_EQ(written(sender(EXE_SYSTEM), &r), "");
}

// ---------------------------------------------------------------- replies

struct ReplyCase {
    // The name of the case, shown when its bytes or the leftover do not match.
    const char *what;
    int level;                     // SERVER_LEVEL while writing
    // Sets the fields on the driver's side; the test takes the type and action from here for the
    // client's side too.
    void (*fill)(DbRequest &);
    // A reply has no type byte, so the receiver must be chosen by the type of the request that was
    // sent.
    std::string wire;
    // Checks the client's copy, which was filled by the receiver from the bytes.
    void (*check)(const DbRequest &);
};

DbAuditEntry audit_entries[2] = {{"trail", 1, 2, 3}, {"", 0, 0, 0}};
// Room for the audit entries that the receiver stores; the request holds a pointer and a capacity,
// not the entries.
DbAuditEntry audit_received[4];
// Filled inside the EXE_TBL_CNTR 513 case, whose request then points at it, so it must outlive
// that lambda.
MissingDictionaryEntry two_missing[2];

// The place of the return value depends on the type: ATT_SERVER and EXE_TBL_CNTR send it after
// their values, while EXE_DB_CNTR, EXE_UPDATE and ALTER_TABLE send it first. SQL_MESSAGE with
// return value 0 sends the view id alone.
const ReplyCase reply_cases[] = {
    {"ATT_SERVER", 65,
     [](DbRequest &r) { r.type = ATT_SERVER; r.max_sessions = 64; r.pid = 1234; r.level = 65; r.schedule = 3; },
     Wire().be32(64).be32(1234).be32(65).u8(3).be32(0).b,
     [](const DbRequest &r) {
         EXPECT_EQ(r.max_sessions, 64); EXPECT_EQ(r.pid, 1234); EXPECT_EQ(r.level, 65); EXPECT_EQ(r.schedule, 3);
     }},
    {"DET_SERVER", 65, [](DbRequest &r) { r.type = DET_SERVER; r.retval = 215; }, Wire().be32(215).b,
     [](const DbRequest &r) { EXPECT_EQ(r.retval, 215); }},
    {"ATT_SESSION 519", 65, [](DbRequest &r) { r.type = ATT_SESSION; r.session_id = 2; r.retval = 519; },
     Wire().be32(2).be32(519).b, [](const DbRequest &r) { EXPECT_EQ(r.session_id, 2); }},
    {"EXE_TBL_CNTR nr_rows", 65, [](DbRequest &r) { r.type = EXE_TBL_CNTR; r.argument = 77; },
     Wire().be32(77).be32(0).b, [](const DbRequest &r) { EXPECT_EQ(r.argument, 77); }},
    {"EXE_TBL_CNTR 513", 65,
     [](DbRequest &r) {
         // Return value 513 adds a count and that number of missing dictionary entries. The case
         // above returns 0 and ends after the return value.
         r.type = EXE_TBL_CNTR; r.retval = 513; db_missing_set(&two_missing[0], "kunde", 1);
         r.missing = two_missing; r.missing_count = 1;
     },
     Wire().be32(0).be32(513).be32(1).missing("kunde", 1).b,
     [](const DbRequest &r) {
         // The count is asserted before the first entry is used. The name is compared over five
         // characters and so does not rely on a terminator.
         ASSERT_EQ(r.missing_count, 1); EXPECT_EQ(std::string(r.missing[0].table, 5), "kunde");
         EXPECT_EQ(r.missing[0].company, 1);
     }},
    {"EXE_DB_CNTR commit, not audit", 65, [](DbRequest &r) { r.type = EXE_DB_CNTR; r.action = 1; },
     Wire().be32(0).be32(-1).b, [](const DbRequest &r) { EXPECT_EQ(r.audit_count, 0); }},
    {"EXE_DB_CNTR abort", 65, [](DbRequest &r) { r.type = EXE_DB_CNTR; r.action = 3; }, Wire().be32(0).b,
     [](const DbRequest &) {}},
    {"EXE_DB_CNTR commit, audit server", 74,
     [](DbRequest &r) {
         // At level 74 a commit sends three audit numbers and then the entries. The zero byte
         // after "trail" closes the list: it is an empty name where another entry could begin.
         r.type = EXE_DB_CNTR; r.action = 7; r.audit[0] = 1; r.audit[1] = 2; r.audit[2] = 3;
         r.audit_list = audit_entries; r.audit_count = 1;
     },
     Wire().be32(0).be32(1).be32(2).be32(3).text("trail").be16(1).be16(2).be32(3).u8(0).b,
     [](const DbRequest &r) {
         EXPECT_EQ(r.audit[2], 3); ASSERT_EQ(r.audit_count, 1); EXPECT_STREQ(r.audit_list[0].name, "trail");
         EXPECT_EQ(r.audit_list[0].value, 3);
     }},
    {"EXE_SESSION rename", 65,
     [](DbRequest &r) { r.type = EXE_SESSION; r.block = row_bytes; r.length = 3; },
     Wire().be16(3).raw(std::string("\1\2\3", 3)).be32(0).b,
     [](const DbRequest &r) { EXPECT_EQ(r.length, 3); EXPECT_EQ(r.block[2], 3); }},
    {"SQL_MESSAGE", 65, [](DbRequest &r) { r.type = SQL_MESSAGE; r.view_id = 12; r.retval = 0; },
     Wire().be32(12).b, [](const DbRequest &r) { EXPECT_EQ(r.view_id, 12); EXPECT_EQ(r.retval, 0); }},
    {"EXE_UPDATE 520", 65,
     [](DbRequest &r) {
         // 520 adds the failing error number, the table with its company, and a text with a 32-bit
         // length. Company 0xFFFF checks that the 16-bit field comes back as 65535 and not as -1.
         r.type = EXE_UPDATE; r.retval = 520; r.fail_errno = 100; strcpy(r.fail_table, "kunde");
         r.fail_company = 0xFFFF; r.fail_text_length = 3; strcpy(r.fail_text, "dup");
     },
     Wire().be32(520).be32(100).missing("kunde", 0xFFFF).be32(3).raw("dup").b,
     [](const DbRequest &r) {
         EXPECT_EQ(r.fail_errno, 100); EXPECT_STREQ(r.fail_table, "kunde"); EXPECT_EQ(r.fail_company, 0xFFFF);
         EXPECT_STREQ(r.fail_text, "dup");
     }},
    {"EXE_ROW_CNTR failed read", 65,
     [](DbRequest &r) { r.type = EXE_ROW_CNTR; r.retval = 111; r.block = row_bytes; r.length = 5; },
     Wire().be16(0).be32(111).b,
     [](const DbRequest &r) { EXPECT_EQ(r.length, 0); EXPECT_EQ(r.retval, 111); }},
    {"ALTER_TABLE", 65,
     [](DbRequest &r) {
         // Both slots are filled, with names differing just in case, to show that they are carried
         // over as two separate entries. These slots are part of the request, so no list pointer
         // is set.
         r.type = ALTER_TABLE; r.retval = 513; r.missing_count = 2;
         db_missing_set(&r.alter_missing[0], "kunde", 1); db_missing_set(&r.alter_missing[1], "Kunde", 1);
         r.alter_result = -1;
     },
     Wire().be32(513).be32(2).missing("kunde", 1).missing("Kunde", 1).be32(-1).b,
     [](const DbRequest &r) {
         EXPECT_EQ(r.missing_count, 2); EXPECT_EQ(std::string(r.alter_missing[1].table, 5), "Kunde");
         EXPECT_EQ(r.alter_result, -1);
     }},
};

TEST(DbsProtocol, WritersWriteWhatReceiversRead)
{
    for (const ReplyCase &c : reply_cases) {
        DbRequest r = {};
        c.fill(r);
        // The writer reads this global while choosing the form of the reply; it goes back to 65 at
        // once so that the level of one case does not reach the next.
        SERVER_LEVEL = c.level;
        std::string bytes = written(writer(r.type), &r);
        SERVER_LEVEL = 65;
        EXPECT_EQ(bytes, c.wire) << c.what;
        DbRequest got = {};
        // The reply does not name its type, so the client's side has to supply it, as it would
        // from its own request.
        got.type = r.type;
        got.action = r.action;   // the client knows what it asked
        // The receiver needs somewhere to put audit entries; up to 4 fit here.
        got.audit_list = audit_received;
        got.audit_capacity = 4;
        // The "Z" must be left over, or the client would begin its next reply at the wrong byte.
        std::string rest = fed(receiver(r.type), &got, bytes + "Z");
        EXPECT_EQ(rest, "Z") << c.what << ": the receiver took exactly the reply";
        c.check(got);
    }
}

TEST(DbsProtocol, AnAlterTableReplyIsAlways32Bytes)
{
    DbRequest r = {};
    r.type = ALTER_TABLE;
    // Both entry slots are sent even with a count of 0: 4 for the return value, 4 for the count, 2
    // * 10 for the slots and 4 for the result make 32.
    EXPECT_EQ(written(writer(ALTER_TABLE), &r).size(), 32u);
}

TEST(DbsProtocol, MissingListsStopAt256Entries)
{
    std::vector<MissingDictionaryEntry> many(300);
    // Name and company both carry the index, so a shifted or repeated entry can be told from the
    // right one.
    for (size_t i = 0; i < many.size(); ++i)
        db_missing_set(&many[i], ("t" + std::to_string(i)).c_str(), static_cast<uint16_t>(i));
    DbRequest r = {};
    r.type = EXE_UPDATE;
    r.retval = 513;
    r.missing = many.data();
    // 44 entries over the limit. The count on the wire must be reduced as well, or the receiver
    // would wait for entries that do not come.
    r.missing_count = 300;
    std::string bytes = written(writer(EXE_UPDATE), &r);
    // Return value, count, then 256 entries of 10 bytes: 2568 bytes in all.
    ASSERT_EQ(bytes.size(), 4u + 4 + 256 * 10);
    DbRequest got = {};
    got.type = EXE_UPDATE;
    // Nothing may remain, so the count that was sent agrees with the entries that follow it.
    EXPECT_EQ(fed(receiver(EXE_UPDATE), &got, bytes), "");
    ASSERT_EQ(got.missing_count, 256);
    // Index 255 is the last one kept, which shows that the list is cut at its end and entries 256
    // to 299 are dropped.
    EXPECT_EQ(std::string(got.missing[255].table), "t255");
    EXPECT_EQ(got.missing[255].company, 255);
}

// ---------------------------------------------------------------- oversized fields

TEST(DbsProtocol, ReadersKeepTheLimitAndConsumeTheRest)
{
    // A text over its limit: the rest of it is dropped, the next field is read.
    DbRequest r = {};
    // 14 of the 40 characters are kept. The other 26 must still be read, or they would be taken
    // for the next field.
    std::string rest = fed(reader(ATT_SESSION), &r, Wire().text(std::string(40, 's')).raw("Z").b);
    EXPECT_EQ(strlen(r.session_name), 14u);
    EXPECT_EQ(rest, "Z");

    // A 65535-byte block: 4096 kept, the rest read and dropped in step.
    r = {};
    // 65535 is the largest value the 16-bit length can hold, so this is the longest block a
    // request can announce; 61439 bytes of it are dropped.
    rest = fed(reader(EXE_SESSION), &r, Wire().be32(1).be32(2).be16(65535).fill(65535, 'b').raw("Z").b);
    EXPECT_EQ(r.length, 4096);
    EXPECT_EQ(rest, "Z");

    // An alter-table text over 3072 bytes is cut and refused; the company
    // travels in 32 bits of which the driver uses the low 16.
    r = {};
    // Cleared first, so that the 102 below must come from this read.
    dbs_errno = 0;
    // Company 0x10003 keeps its low 16 bits, which are 3. Of the 5000 text bytes 3072 are stored
    // and 1928 are skipped.
    rest = fed(reader(ALTER_TABLE), &r, Wire().text("t").be32(0x10003).be32(0).be32(1).be32(5000).fill(5000, 'x').raw("Z").b);
    EXPECT_EQ(r.company, 3);
    EXPECT_EQ(r.text_length, 3072u);
    EXPECT_EQ(rest, "Z");
    EXPECT_EQ(dbs_errno, 102) << "a cut dictionary text is refused";

    // One claiming 4 GiB over a short stream is read up to its end, no further.
    r = {};
    // 0xFFFFFFFF is 4294967295 as an unsigned length and would be -1 as a signed one. Just 5000
    // bytes follow, so the reader has to stop on the end of input and not on the count.
    rest = fed(reader(ALTER_TABLE), &r, Wire().text("t").be32(1).be32(0).be32(1).be32(0xFFFFFFFF).fill(5000, 'x').b);
    // The announced length must not end up in text_length, because users of the text rely on it
    // staying within the 3072 bytes kept.
    EXPECT_LE(r.text_length, 3072u);
    EXPECT_EQ(rest, "");
}

}  // namespace
