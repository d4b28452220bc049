// Database roles in the driver: the PERMISSION request read into the role
// store, the answers for row and table actions over a real dictionary,
// condition trees that group as the expression language does, and damaged
// requests answered with their messages while the stream stays in step.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/role.h"
#include "lib/al_1/user.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_roles.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "tests/support/vse_root.h"

// Sends hand-built permission and dictionary requests to the driver's readers, then checks which
// roles are stored and which actions they allow. The DbsRoles tests share the role store,
// static_server, dbs_errno and the captured log, so the fixture sets these up before a test and
// clears roles between cases. A session must be attached and a dictionary built before a row or a
// cursor can be made from it. The DbsRoleTrees tests need neither: they compare condition trees
// with the compiled expression over random rows, and check how names are rewritten before
// compiling.
int db_initialize_driver(DbsServer *) { return 1; }

using dbs_test::DdPayload;
using dbs_test::Wire;

namespace {

std::string log_lines;
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }
int test_handle_ddinfo(void *, void *, void *) { return 0; }
int test_idxopt(uint32_t, int) { return 0; }
int test_storage(void *, void *, void *) { return 0; }

// One permission entry and one role as the client writes them.
std::string entry(const std::string &name, int level, const std::string &cond = "")
{
    // The condition's length is written even when it is 0, and then no condition text follows.
    // Unlike the name length in role(), it is the plain character count: "qty > 0" sends 7.
    Wire w;
    w.text(name).be16(level).be16(static_cast<int>(cond.size()));
    if (!cond.empty()) w.text(cond);
    return w.b;
}
// A zero byte where the next entry would start ends a group, and the same byte where the next
// group would start ends the role. A role with one group therefore finishes with two zero bytes.
const std::string END_GROUP(1, '\0');
std::string group(const std::string &entries) { return entries + END_GROUP; }
std::string role(const std::string &name, const std::string &groups)
{
    // The length field counts one more than the characters of the name, so "m1" sends 3. The case
    // with role b8 below sends 9 instead to provoke the length message.
    return Wire().be16(static_cast<int>(name.size()) + 1).text(name).b + groups + END_GROUP;
}
// The explicit count of 3 is needed because the bytes start with a zero; built from the literal
// alone the string would be empty. They read as a 16-bit length of 1 and one zero byte, placed
// where another role would begin.
const std::string END_ROLES("\0\1\0", 3);

class DbsRoles : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;
    // Points at the company 1 dictionary that SetUp looks up. row() takes its offsets and row
    // length from it, and allowed() uses it unless a test passes another one.
    const DbsTableDD *dd = nullptr;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        dbs_test::driver_properties(static_server.properties, test_idxopt);
        static_server.functions.handle_ddinfo = test_handle_ddinfo;
        static_server.functions.get_dd_storage = test_storage;
        static_server.client_float_format = 2;
        compnrSetList(nullptr);
        dbs_create_dd_hash_list();
        log_set_log_hook(keep_log);
        log_lines.clear();
        // An ordinary user, so that roles are consulted. With type 'S' the checks are skipped,
        // which would make the expected refusals fail.
        user_info.usertype = 'U';
        DbRequest r = {};
        std::strcpy(r.session_name, "roles");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
        // The dictionary request carries the session id and fills the hash list, so both the
        // attach and dbs_create_dd_hash_list have to come first.
        ASSERT_EQ(send_dd(table(1)), 0);
        dd = dbs_dd_lookup("tcord000", 1);
        ASSERT_NE(dd, nullptr);
        dbs_errno = 0;
    }
    void TearDown() override
    {
        // The role store lies outside the session, so roles left here would still grant actions in
        // the next test.
        drop_roles();
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        dbs_remove_dd_hash_list();
        log_set_log_hook(nullptr);
        user_info.usertype = 0;
    }
    // Without qty the table lacks a column that a stored role's condition may name. The names
    // date, max and text are also words of the expression language, which the conditions below
    // rely on.
    static DdPayload table(int company, bool with_qty = true)
    {
        DdPayload p;
        p.table = "tcord000";
        p.company = company;
        p.col("orno", 4, 3);
        if (with_qty) p.col("qty", 4, 3);
        p.col("date", 4, 3).col("max", 4, 3).col("text", 10, 6).index(1, 0, {0});
        return p;
    }
    int send_dd(const DdPayload &p)
    {
        dbs_errno = 0;
        DbRequest r = {};
        // The extra 0x07 byte is a sentinel. fed returns what the reader left unread, so exactly
        // this byte must remain: more means the reader stopped early, nothing means it ran into
        // the next request.
        EXPECT_EQ(dbs_test::fed(server_get_commu_ddinfo, &r, p.request(session).substr(1) + "\x07"), "\x07");
        return dbs_errno;
    }
    // Reads a PERMISSION body; checks that exactly it was consumed.
    int send_roles(const std::string &body)
    {
        dbs_errno = 0;
        DbRequest r = {};
        EXPECT_EQ(dbs_test::fed(server_get_commu_permission, &r, body + "\x07"), "\x07")
            << "the reader left the stream out of step";
        return dbs_errno;
    }
    // Asks for the first role on every pass, because the one just found has been destroyed and a
    // walk could not continue from it. In rpl_get_role an argument of 1 starts the walk and 0 goes
    // on to the next role.
    static void drop_roles()
    {
        while (Role *r = rpl_get_role(ROLE_TABLE, 1)) dbs_destroy_role(r);
    }
    static std::vector<std::string> role_names()
    {
        std::vector<std::string> v;
        for (Role *r = rpl_get_role(ROLE_TABLE, 1); r; r = rpl_get_role(ROLE_TABLE, 0)) v.emplace_back(r->name);
        return v;
    }
    // A row of the table with these values.
    std::vector<unsigned char> row(int orno, int qty, int date = 0, int max = 0, const char *text = "")
    {
        std::vector<unsigned char> b(dd->row_length, 0);
        // Stores a value as four bytes, highest first: 300 becomes 00 00 01 2C. Going through
        // uint32_t keeps the shifts well defined for negative values, so -2 becomes FF FF FF FE. A
        // column missing from the dictionary is skipped.
        auto put = [&](const char *name, int v) {
            const DbsColumn *c = search_column(dd, name);
            if (!c) return;
            uint32_t u = static_cast<uint32_t>(v);
            for (int i = 0; i < 4; ++i) b[c->offset + i] = static_cast<unsigned char>(u >> (24 - 8 * i));
        };
        put("orno", orno);
        put("qty", qty);
        put("date", date);
        put("max", max);
        const DbsColumn *t = search_column(dd, "text");
        // The column is filled with blanks first, and the text is then copied over them without a
        // terminator and cut at the column size. "abc" is thus stored as three letters followed by
        // blanks.
        std::memset(b.data() + t->offset, ' ', t->size);
        std::memcpy(b.data() + t->offset, text, std::min<size_t>(std::strlen(text), t->size));
        return b;
    }
    // The answer for an action with or without a row, in the dictionary's companies.
    int allowed(int action, const std::vector<unsigned char> *r, const DbsTableDD *d = nullptr)
    {
        // Only the dictionary of the attached table is filled in; the other fields stay zero. The
        // const_cast is there because that field is not a pointer to const.
        DbsAttachedTable t{};
        t.dictionary = const_cast<DbsTableDD *>(d ? d : dd);
        DbsCursor c{};
        c.table = &t;
        dbs_errno = 0;
        int rc = dbs_action_allowed(&c, action, r ? r->data() : nullptr);
        // The return code and dbs_errno must agree: a refusal reports 208, and a grant leaves the
        // cleared value at 0.
        EXPECT_EQ(dbs_errno, rc == 0 ? 0 : 208);
        return rc;
    }
};

TEST_F(DbsRoles, NoRolesIsTheEndMarkAloneAndAllowsNothing)
{
    EXPECT_EQ(END_ROLES, std::string("\x00\x01\x00", 3));
    EXPECT_EQ(send_roles(END_ROLES), 0);
    EXPECT_TRUE(role_names().empty());
    auto r = row(1, 1);
    EXPECT_EQ(allowed(DBS_PERM_READ, &r), -1);
    // The role store is still empty, so this grant can come only from the user type.
    user_info.usertype = 'S';
    EXPECT_EQ(allowed(DBS_PERM_DELETE, &r), 0) << "a super user is never checked";
}

// The decisions of the edge cases, one role set per case.
TEST_F(DbsRoles, ActionsAreDecidedByTheMostSpecificKey)
{
    struct Probe {
        int action;
        int orno, qty;     // the row; orno -1: no row (a table action)
        int want;          // 0 allowed, -1 refused
    };
    // The levels are cumulative: in these cases 2 reads, 4 also updates, 8 inserts and 16 deletes.
    // In k1 the dictionary's company is 1, so 001 decides with level 2 and the update is refused
    // although tcord:* would give 16. In g1 a qty of 2 tells the groupings apart: (2 - 1) - 2 is
    // -1 and fails, while 2 - (1 - 2) would be 3 and pass. With qty 4 the result is 1, which
    // passes.
    struct Case {
        const char *what;
        std::string roles;
        std::vector<Probe> probes;
    } cases[] = {
        {"table:* at M: updates, no inserts or deletes, in every company",
         role("m1", group(entry("tcord000:*", 4))),
         {{DBS_PERM_UPDATE, 1, 1, 0}, {DBS_PERM_READ, 1, 1, 0}, {DBS_PERM_INSERT, 1, 1, -1}, {DBS_PERM_DELETE, 1, 1, -1}}},
        {"a conditional entry, then a plain one in the same group: a failing row gets the plain level",
         role("c1", group(entry("tcord000:*c", 16, "orno > 100") + entry("tcord000:*c", 2))),
         {{DBS_PERM_DELETE, 101, 0, 0}, {DBS_PERM_DELETE, 100, 0, -1}, {DBS_PERM_READ, 100, 0, 0}}},
        {"a table action against a conditional entry is refused",
         role("c2", group(entry("tcord000:*c", 16, "orno > 100"))),
         {{5, -1, 0, -1}, {DBS_PERM_DELETE, 101, 0, 0}}},
        {"the company key comes before every-company; a module key serves the rest",
         role("k1", group(entry("tcord000:001", 2)) + group(entry("tcord:*", 16))),
         {{DBS_PERM_READ, 1, 1, 0}, {DBS_PERM_UPDATE, 1, 1, -1}}},
        {"columns named like words of the language: date = 1 and max > 2",
         role("w1", group(entry("tcord000:*c", 8, "date = 1 and max > 2"))),
         {{DBS_PERM_INSERT, -2, 0, 0}, {DBS_PERM_INSERT, -3, 0, -1}}},
        {"a chain of minus signs groups to the left: qty - 1 - 2 > 0",
         role("g1", group(entry("tcord000:*c", 2, "qty - 1 - 2 > 0"))),
         {{DBS_PERM_READ, 1, 2, -1}, {DBS_PERM_READ, 1, 4, 0}}},
        {"a grant found at level 14 for every table",
         role("a1", group(entry("*:*", 16))),
         {{5, -1, 0, 0}, {DBS_PERM_DELETE, 1, 1, 0}}},
    };
    for (const Case &c : cases) {
        // Roles add up in the store, so a grant from the case before would otherwise answer for
        // this one.
        drop_roles();
        ASSERT_EQ(send_roles(c.roles + END_ROLES), 0) << c.what;
        for (const Probe &p : c.probes) {
            // Negative orno values below -1 select the other columns. -2 gives date 1 and max 3,
            // which meets "date = 1 and max > 2"; -3 gives date 0 and max 3, which fails on the
            // date.
            int date = p.orno == -2 ? 1 : 0, max = p.orno <= -2 ? 3 : 0;
            auto r = row(p.orno, p.qty, date, max);
            EXPECT_EQ(allowed(p.action, p.orno == -1 ? nullptr : &r), p.want)
                << c.what << ": action " << p.action << " orno " << p.orno << " qty " << p.qty;
        }
    }
}

TEST_F(DbsRoles, TwoCompaniesNeedAGrantInEachPossiblyFromTwoRoles)
{
    // A copy, so that the companies can be changed without touching the stored dictionary. It
    // still shares the column and index data that the original points to.
    DbsTableDD mapped = *dd;
    mapped.logical_company = 100;
    mapped.physical_company = 0;
    auto r = row(1, 1);
    ASSERT_EQ(send_roles(role("p0", group(entry("tcord000:000", 16))) + END_ROLES), 0);
    EXPECT_EQ(allowed(DBS_PERM_DELETE, &r, &mapped), -1) << "the logical company has no grant";
    // The store is not emptied in between, so p100 joins p0. The grant needs both: p0 covers the
    // physical company 0 and p100 the logical company 100.
    ASSERT_EQ(send_roles(role("p100", group(entry("tcord000:100", 16))) + END_ROLES), 0);
    EXPECT_EQ(allowed(DBS_PERM_DELETE, &r, &mapped), 0) << "one role for each company";
    // Company 100 has its grant but 200 has none, and one missing grant is enough to refuse.
    EXPECT_EQ(check_action_allowed("tcord000", nullptr, DBS_PERM_DELETE, 100, 200), -1);
}

TEST_F(DbsRoles, ATextColumnIsComparedFromACopyWithoutItsTrailingBlanks)
{
    // The value is compared whole once the blanks are gone: "abc" plus padding matches, while
    // "abcd" does not match on its first three letters.
    ASSERT_EQ(send_roles(role("t1", group(entry("tcord000:*c", 2, "text = \"abc\""))) + END_ROLES), 0);
    auto hit = row(1, 1, 0, 0, "abc"), miss = row(1, 1, 0, 0, "abcd");
    // The text fills its column to the last byte: nothing may be read past it.
    auto full = row(1, 1, 0, 0, "abcabcabca");
    const std::vector<unsigned char> before = full;
    EXPECT_EQ(allowed(DBS_PERM_READ, &hit), 0);
    EXPECT_EQ(allowed(DBS_PERM_READ, &miss), -1);
    EXPECT_EQ(allowed(DBS_PERM_READ, &full), -1);
    EXPECT_EQ(full, before) << "the row is left as it was";
}

TEST_F(DbsRoles, ARoleWhoseConditionNamesAMissingColumnGoesWhenADictionaryIsBuilt)
{
    // Both roles load while the known dictionary has qty. Role v1 also holds an unconditional
    // level 16 grant in a second group, which shows whether a bad condition costs the role or just
    // its group.
    ASSERT_EQ(send_roles(role("v1", group(entry("tcord000:*c", 2, "qty > 0")) + group(entry("tcord000:*", 16))) +
                         role("v2", group(entry("tcord000:*", 2))) + END_ROLES),
              0);
    EXPECT_EQ(role_names(), (std::vector<std::string>{"v1", "v2"}));
    // This dictionary is for company 2 and has no qty. The condition's key is for every company,
    // so v1 is dropped even though the company 1 table still has the column.
    ASSERT_EQ(send_dd(table(2, false)), 0);
    EXPECT_EQ(role_names(), std::vector<std::string>{"v2"}) << "the whole role with its other permissions";
    EXPECT_NE(log_lines.find("Invalid column name: qty"), std::string::npos) << log_lines;
}

// Conditions the driver cannot turn into a tree, and damaged requests: each
// role is dropped with its message, the others stay, the stream stays in step.
TEST_F(DbsRoles, BadConditionsAndDamagedEntriesDropTheirRoleOnly)
{
    // The message is searched for as a substring of the log. The first case pins the full text
    // with the entry name and condition, the others just a part of it. In b9 the inner "qty > 0"
    // loads without trouble elsewhere, so the 40 pairs of parentheses are what is refused.
    struct Case {
        const char *what;
        std::string body;
        int want;
        const char *message;
    } cases[] = {
        {"a parenthesised single operand has no tree", role("b1", group(entry("tcord000:*c", 2, "(qty) > 0"))), 302,
         "Bad expression syntax in role tcord000:*c : [(qty) > 0]"},
        {"a leading minus sign has no tree", role("b2", group(entry("tcord000:*c", 2, "-5 < qty"))), 302,
         "Bad expression syntax"},
        {"a function call has no tree", role("b3", group(entry("tcord000:*c", 2, "max(qty, 1) > 0"))), 302,
         "Bad expression syntax"},
        {"the single constant 1", role("b4", group(entry("tcord000:*c", 2, "1"))), 302, "Bad expression syntax"},
        {"a chain of comparisons the language refuses", role("b5", group(entry("tcord000:*c", 2, "1 < qty < 5"))),
         302, "Bad expression syntax"},
        {"and of two values", role("b10", group(entry("tcord000:*c", 2, "orno and qty"))), 302,
         "Bad expression syntax"},
        {"a value alone", role("b11", group(entry("tcord000:*c", 2, "qty - 1"))), 302, "Bad expression syntax"},
        {"a comparison used as a number", role("b12", group(entry("tcord000:*c", 2, "(qty > 1) + 1 > 1"))), 302,
         "Bad expression syntax"},
        {"a company part of two digits", role("b6", group(entry("tcord000:12", 2))), 302, "Bad permission entry name"},
        {"an entry name without a colon", role("b7", group(entry("tcord000", 2))), 302, "Bad permission entry name"},
        {"a role name whose length field is wrong",
         Wire().be16(9).text("b8").b + group(entry("tcord000:*", 2)) + END_GROUP, 302, "does not have its length"},
        {"nesting deeper than any real condition",
         role("b9", group(entry("tcord000:*c", 2, std::string(40, '(') + "qty > 0" + std::string(40, ')')))), 302,
         "Bad expression syntax"},
    };
    int n = 0;
    for (const Case &c : cases) {
        drop_roles();
        // Cleared for each case, since many of them expect the same message and an earlier one
        // would satisfy the search.
        log_lines.clear();
        // The store keeps a name once taken: each case has its own good role.
        const std::string ok = "ok" + std::to_string(++n);
        // The bad role is sent first. The good one behind it can only be stored if the reader
        // skipped the rest of the bad role to its exact end. The request still returns 302
        // although its last role was accepted.
        EXPECT_EQ(send_roles(c.body + role(ok, group(entry("tcord000:*", 2))) + END_ROLES), c.want) << c.what;
        EXPECT_EQ(role_names(), std::vector<std::string>{ok}) << c.what;
        EXPECT_NE(log_lines.find(c.message), std::string::npos) << c.what << "\n" << log_lines;
    }
}

TEST_F(DbsRoles, ARequestCutShortEndsWithoutACrash)
{
    // Cut anywhere before the role's own end (each try under a new name).
    auto body = [](size_t n) {
        return role("cut" + std::to_string(n), group(entry("tcord000:*c", 2, "qty > 0") + entry("tcord000:*c", 4)));
    };
    // The size is taken again on each turn because the name contains n and grows with its digits.
    // The last cut leaves out just the final zero byte of the role.
    for (size_t n = 0; n < body(n).size(); ++n) {
        std::string full = body(n);
        drop_roles();
        DbRequest r = {};
        // No sentinel follows here, so an empty rest means the reader used up what there was and
        // then stopped. A role must not be stored from a part of its entries, even when the first
        // entry arrived whole.
        std::string rest = dbs_test::fed(server_get_commu_permission, &r, full.substr(0, n));
        EXPECT_EQ(rest, "") << "cut at " << n;
        EXPECT_TRUE(role_names().empty()) << "cut at " << n;
    }
}

// ---------------------------------------------------------------- trees

// The tree's value for a row of longs, as the expression language computes.
struct TreeValue {
    // False when an operand or operator could not be evaluated. It is passed up to the root, so
    // one unknown name spoils the whole tree instead of counting as 0.
    bool ok;
    int32_t v;
};
// Declared ahead because eval_side and eval_tree call each other: an operand may itself be a tree.
TreeValue eval_tree(const PermTreeNode *n, const std::vector<std::pair<std::string, int32_t>> &cols);
TreeValue eval_side(int32_t kind, const PermOperand &o, const std::vector<std::pair<std::string, int32_t>> &cols)
{
    switch (kind) {
    case PERM_OPND_LONG: return {true, o.l};
    case PERM_OPND_TREE: return eval_tree(o.node, cols);
    case PERM_OPND_NAME:
        for (const auto &c : cols)
            if (c.first == o.text) return {true, c.second};
    }
    // Reached by an operand kind not handled above, and by a name that is not among the columns.
    return {false, 0};
}
TreeValue eval_tree(const PermTreeNode *n, const std::vector<std::pair<std::string, int32_t>> &cols)
{
    // Both sides are computed before the operator is looked at, so "and" and "or" do not stop
    // early. Evaluation changes nothing, so the result is the same.
    TreeValue a = eval_side(n->left_kind, n->left, cols), b = eval_side(n->right_kind, n->right, cols);
    if (!a.ok || !b.ok) return {false, 0};
    // The sum, difference or product is formed in 64 bits, where it cannot overflow, and cut to
    // its low 32 bits. 2147483647 + 1 gives -2147483648, where plain int arithmetic would be
    // undefined.
    auto wrap = [](int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x))); };
    switch (n->oper) {
    case YY_T_OR: return {true, a.v || b.v};
    case YY_T_AND: return {true, a.v && b.v};
    case YY_T_EQ: return {true, a.v == b.v};
    case YY_T_NE: return {true, a.v != b.v};
    case YY_T_LE: return {true, a.v <= b.v};
    case YY_T_GE: return {true, a.v >= b.v};
    case YY_T_LT: return {true, a.v < b.v};
    case YY_T_GT: return {true, a.v > b.v};
    case YY_T_PLUS: return {true, wrap(int64_t(a.v) + b.v)};
    case YY_T_MINUS: return {true, wrap(int64_t(a.v) - b.v)};
    case YY_T_TIMES: return {true, wrap(int64_t(a.v) * b.v)};
    }
    return {false, 0};
}

// The callback below has no parameter for the columns, so they reach it through this pointer. It
// refers to a local of the test and must be set before a compiled condition is evaluated.
std::vector<std::pair<std::string, int32_t>> *tree_cols;
int cols_getid(YyValue *value, YyIdentifier *id)
{
    // A name that is not found keeps this kind, while the function still returns 0.
    value->kind = YY_NONE;
    for (const auto &c : *tree_cols)
        if (c.first == id->name) {
            value->kind = YY_LONG;
            value->l = c.second;
        }
    return 0;
}

// Random conditions over + - * comparisons, and, or and parentheses.
struct Gen {
    // The fixed seed makes a failing condition come back when the same build is run again.
    std::mt19937 rng{4711};
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    std::string operand()
    {
        static const char *names[] = {"a", "b", "c", "qty"};
        // Constants run from 0 to 6. A negative one would need a leading minus sign, for which no
        // tree can be built.
        if (pick(3) == 0) return std::to_string(pick(7));
        return names[pick(4)];
    }
    std::string arith(int depth)
    {
        if (depth == 0 || pick(3) == 0) return operand();
        // Minus is listed twice, so half the picks give one. Chains of minus signs are where wrong
        // grouping changes the result.
        static const char *ops[] = {" + ", " - ", " * ", " - "};
        std::string s = arith(depth - 1) + ops[pick(4)] + arith(depth - 1);
        // Parentheses go around text that holds an operator; a bare operand returned above.
        // "(qty)", which has no tree, therefore cannot arise.
        return pick(3) == 0 ? "(" + s + ")" : s;
    }
    std::string compare(int depth)
    {
        static const char *ops[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
        // Exactly one comparison between two arithmetic sides, because a chain such as "1 < qty <
        // 5" is refused. logic() joins such comparisons, so "and" and "or" get conditions and not
        // plain values.
        return arith(depth) + ops[pick(6)] + arith(depth);
    }
    std::string logic(int depth)
    {
        if (depth == 0 || pick(3) == 0) return compare(2);
        std::string s = logic(depth - 1) + (pick(2) ? " and " : " or ") + logic(depth - 1);
        return pick(3) == 0 ? "(" + s + ")" : s;
    }
};

TEST(DbsRoleTrees, TreeAndCompiledConditionAgreeOnRandomConditionsAndRows)
{
    Gen g;
    std::vector<std::pair<std::string, int32_t>> cols = {{"a", 0}, {"b", 0}, {"c", 0}, {"qty", 0}};
    tree_cols = &cols;
    YySetidFunction set;
    YyGetidFunction get;
    // The getid function in force is kept so that it can be put back after the loop; cols_getid
    // then supplies the same values to the compiled condition that eval_tree reads directly.
    yy_get_setid_getid(&set, &get);
    yy_set_setid_getid(nullptr, cols_getid, nullptr, nullptr);
    int checked = 0;
    for (int i = 0; i < 400; ++i) {
        std::string text = g.logic(2);
        YyExpression e = yy_expr_compile(text.c_str(), nullptr);
        ASSERT_TRUE(yy_is_token_buffer(e)) << text;
        // Walks to the end mark. make_perm_tree takes the first and last token of its range
        // inclusively, so it is given last - 1, the token before the mark.
        const YyToken *last = e;
        while (last->token != YY_T_END) ++last;
        PermTreeNode *tree = make_perm_tree(e, e, last - 1);
        ASSERT_NE(tree, nullptr) << text;
        for (int k = 0; k < 8; ++k) {
            // Values from -4 to 4 are small enough that equal sides, zeros and sign changes turn
            // up often.
            for (auto &c : cols) c.second = g.pick(9) - 4;
            TreeValue t = eval_tree(tree, cols);
            ASSERT_TRUE(t.ok) << text;
            // Cleared so that the check after the call sees an error of this evaluation alone.
            expr_err = 0;
            int want = yy_b_express(e, 1, 0);
            ASSERT_EQ(expr_err, 0) << text;
            // Truth is compared, not the number, since both sides need only agree on whether the
            // row passes.
            ASSERT_EQ(t.v != 0, want != 0) << text << " a=" << cols[0].second << " b=" << cols[1].second
                                           << " c=" << cols[2].second << " qty=" << cols[3].second;
            ++checked;
        }
        free_tree(tree);
        yy_free_express(e);
    }
    yy_set_setid_getid(nullptr, get ? get : cols_getid, nullptr, nullptr);
    EXPECT_EQ(checked, 3200);
}

TEST(DbsRoleTrees, NamesThatAreWordsOfTheLanguageGetAPostfixWhileCompiled)
{
    char out[128];
    // The postfix turns date, max and text into names that are no longer words of the language.
    // The operators stay as they are in either case, the e in 2.5e3 is part of a number, and a and
    // b inside the quotes are text.
    add_perm_ident_postfix("date = 1 AND max > 2.5e3 or text = \"a b\"", out, sizeof out);
    EXPECT_STREQ(out, "date$_ = 1 AND max$_ > 2.5e3 or text$_ = \"a b\"");
    add_perm_ident_postfix("a = \"open", out, sizeof out);
    EXPECT_STREQ(out, "a$_ = \"open") << "a string without its closing quote ends the text";
}

}  // namespace
