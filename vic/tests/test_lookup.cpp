// The owner index behind the lookups by owner: after any mix of the
// operations that make, copy, re-own, append and unlink chained records, the
// lookups give what a walk along the same-name chain gives; the check switch
// VIC_LOOKUP_CHECK finds an owner changed behind the index's back; a symbol
// table made anew starts a fresh index; the record a name finds follows every
// change of the table's record for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "vic/tests/vic_decl_driver.h"

using vse_test::ChildResult;

namespace {

// The reference: the walk along the chain the lookups used to make.
CompilerSymbol *walk_flags(CompilerSymbol *owner, CompilerSymbol *from, uint32_t flags)
{
    for (CompilerSymbol *s = from; s; s = s->same_name)
        if (s->owner == owner && (s->flags & flags))
            return s;
    return nullptr;
}

CompilerSymbol *walk_token(CompilerSymbol *owner, CompilerSymbol *from, int32_t token)
{
    for (CompilerSymbol *s = from; s; s = s->same_name)
        if (s->owner == owner && s->token == token)
            return s;
    return nullptr;
}

std::vector<CompilerSymbol *> chain_of(const char *name)
{
    std::vector<CompilerSymbol *> v;
    for (CompilerSymbol *s = vic_hash_first(name); s; s = s->same_name)
        v.push_back(s);
    return v;
}

// Starts a compile's symbol table with the check switch as given.
template <class Body>
ChildResult run_checked(bool check, Body body)
{
    return vse_test::in_child([&] {
        if (check)
            setenv("VIC_LOOKUP_CHECK", "1", 1);
        else
            unsetenv("VIC_LOOKUP_CHECK");
        vic_decl_test::start();
        body();
        fflush(stdout);
        return vic.error_count;
    });
}

} // namespace

TEST(VicLookup, RandomOperationsAgreeWithTheChainWalk)
{
    for (bool check : {false, true}) {
        ChildResult r = run_checked(check, [] {
            static const char *const names[] = {"i", "t", "x$"};
            static const uint32_t flag_set[] = {IDENT, LABEL_NAME, CONSTANT, MACRO, IDENT | LABEL_NAME};
            static const int32_t tokens[] = {TOK_NAME, TOK_LABEL, TOK_MACRO, TOK_FUNCTION};
            std::mt19937 random(7);
            auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
            std::vector<CompilerSymbol *> owners{nullptr};
            for (int k = 0; k < 6; k++) {
                char name[16];
                snprintf(name, sizeof name, "fn%d", k);
                owners.push_back(addsymbol(nullptr, name, FUNCTION, TOK_FUNCTION));
            }
            int mismatches = 0, steps = 0;
            // With the switch on every lookup walks the chain itself: fewer steps.
            const int step_count = getenv("VIC_LOOKUP_CHECK") ? 600 : 4000;
            for (int step = 0; step < step_count; step++) {
                const char *name = names[pick(3)];
                CompilerSymbol *owner = owners[pick(owners.size())];
                std::vector<CompilerSymbol *> chain = chain_of(name);
                const uint32_t flags = flag_set[pick(5)];
                const int32_t token = tokens[pick(4)];
                switch (chain.empty() ? 0 : pick(7)) {
                case 0: case 1:   // a new record right behind the first
                    addsymbol_pd(owner, name, flags, token, chain.empty() ? nullptr : chain[0]);
                    break;
                case 2: {   // a copy right behind any record; many behind one use up its gap
                    CompilerSymbol *behind = chain[pick(chain.size())];
                    for (int n = step % 20 == 0 ? 40 : 1; n > 0; n--)
                        copy_symbol(owner, behind);
                    break;
                }
                case 3:
                    vic_set_owner(chain[pick(chain.size())], owner);
                    break;
                case 4: {   // appended at the end, as a macro is
                    auto *m = static_cast<CompilerSymbol *>(mal_allocater(
                        sizeof(CompilerSymbol), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
                    m->name = chain[0]->name;
                    m->token = token;
                    m->flags = flags;
                    vic_set_owner(m, owner);
                    vic_hash_link(m);
                    break;
                }
                case 5:   // any record leaves, the first one too
                    if (chain.size() > 1 || step % 3 == 0)
                        vic_unlink_symbol(chain[pick(chain.size())]);
                    break;
                default:
                    chain[pick(chain.size())]->flags ^= flags;
                    break;
                }
                for (const char *n : names) {
                    if (n != name && step % 100 != 0)
                        continue;
                    chain = chain_of(n);
                    if (chain.empty())
                        continue;
                    CompilerSymbol *from = chain[pick(chain.size())];
                    for (CompilerSymbol *o : owners) {
                        for (CompilerSymbol *start : {chain[0], from}) {
                            for (uint32_t f : flag_set)
                                mismatches += lookflags_pd(o, start, f) != walk_flags(o, start, f);
                            for (int32_t t : tokens)
                                mismatches += looktoken_pd(o, start, t) != walk_token(o, start, t);
                            // Stepping through one owner's records visits the chain's records
                            // of that owner, in chain order.
                            std::vector<CompilerSymbol *> expected, seen;
                            for (CompilerSymbol *s = start; s; s = s->same_name)
                                if (s->owner == o)
                                    expected.push_back(s);
                            for (CompilerSymbol *s = vic_owner_first(start, o); s; s = vic_owner_next(s))
                                seen.push_back(s);
                            mismatches += seen != expected;
                        }
                    }
                }
                steps++;
            }
            size_t longest = 0;
            for (const char *n : names)
                longest = std::max(longest, chain_of(n).size());
            printf("steps %d mismatches %d long chain %d\n", steps, mismatches, longest > 100);
        });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, check ? "steps 600 mismatches 0 long chain 1\n" : "steps 4000 mismatches 0 long chain 1\n")
            << "check " << check;
    }
}

TEST(VicLookup, CheckSwitchFindsAnOwnerChangedBehindTheIndexsBack)
{
    ChildResult r = run_checked(true, [] {
        // Ten functions with an x each: the chain is long enough to be
        // indexed, and the first function's x (made second) ends up last.
        CompilerSymbol *f = addsymbol(nullptr, "f", FUNCTION, TOK_FUNCTION);
        addsymbol(f, "x", IDENT, TOK_NAME);
        CompilerSymbol *x = nullptr;
        for (int i = 0; i < 10; i++) {
            CompilerSymbol *g = addsymbol(nullptr, ("g" + std::to_string(i)).c_str(), FUNCTION, TOK_FUNCTION);
            CompilerSymbol *gx = addsymbol(g, "x", IDENT, TOK_NAME);
            if (i == 0)
                x = gx;
        }
        printf("%d\n", lookflags(x->owner, "x", IDENT) == x);
        x->owner = nullptr;   // not through vic_set_owner
        lookflags(nullptr, "x", IDENT);
        printf("not reached\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_NE(r.err.find("Fatal Error: Owner index out of step with the chain of 'x'."), std::string::npos)
        << r.err;
}

TEST(VicLookup, NewSymbolTableStartsAFreshIndex)
{
    ChildResult r = run_checked(true, [] {
        CompilerSymbol *f = addsymbol(nullptr, "f", FUNCTION, TOK_FUNCTION);
        CompilerSymbol *old_x = addsymbol(f, "x", IDENT, TOK_NAME);
        addsymbol(nullptr, "x", IDENT, TOK_NAME);
        vic.hash = nullptr;   // the old records are no longer in any table
        CompilerSymbol *x = addsymbol(f, "x", LONG, TOK_NAME);
        CompilerSymbol *g = addsymbol(nullptr, "x", IDENT, TOK_NAME);
        printf("%d %d %d\n", lookflags(f, "x", LONG | IDENT) == x, lookflags(nullptr, "x", IDENT) == g,
               vic_owner_next(vic_owner_first(vic_hash_first("x"), nullptr)) == nullptr);
        // A lookup from an old record walks its old chain.
        printf("%d\n", lookflags_pd(nullptr, old_x, IDENT) == walk_flags(nullptr, old_x, IDENT));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 1 1\n1\n");
}

// The answers the name lookups remember (a miss included) follow the table:
// a first record made, its successor taking its place, the last one gone, a
// table made anew; names too long to be remembered behave the same.
TEST(VicLookup, NameFindsTheTablesRecordAfterEveryChange)
{
    ChildResult r = run_checked(false, [] {
        const std::string long_name(40, 'n');
        for (const char *name : {"zz", long_name.c_str()}) {
            auto same = [&] { return vic_hash_first(name) == hash_search(vic.hash, name); };
            printf("%d", vic_hash_first(name) == nullptr);
            CompilerSymbol *a = addsymbol(nullptr, name, IDENT, TOK_NAME);
            printf(" %d", vic_hash_first(name) == a && same());
            CompilerSymbol *b = addsymbol(nullptr, name, LONG, TOK_NAME);
            printf(" %d", vic_hash_first(name) == a && same());
            vic_unlink_symbol(a);
            printf(" %d", vic_hash_first(name) == b && same());
            vic_unlink_symbol(b);
            printf(" %d", vic_hash_first(name) == nullptr && same());
            CompilerSymbol *c = addsymbol(nullptr, name, IDENT, TOK_NAME);
            vic.hash = nullptr;
            printf(" %d", vic_hash_first(name) == nullptr && vic_hash_first(name) != c);
            CompilerSymbol *d = addsymbol(nullptr, name, IDENT, TOK_NAME);
            printf(" %d\n", vic_hash_first(name) == d && same());
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 1 1 1 1 1 1\n1 1 1 1 1 1 1\n");
}

// The scanner looks its names up in the token text, whose bytes after the
// name are left over from longer tokens; the records are made and unlinked
// under their own copies of the name. Both ways must agree on which names are
// remembered, or a record gone would still be found. The lengths are those
// around the word boundaries and the longest name remembered.
TEST(VicLookup, NameInTheTokenTextFollowsTheTableAsItsOwnCopyDoes)
{
    ChildResult r = run_checked(false, [] {
        for (size_t n : {1, 7, 8, 9, 15, 16, 17, 21, 22, 23, 24, 40}) {
            std::string name;
            for (size_t i = 0; i < n; i++)
                name += char('a' + i % 26);
            memset(vic.token_text, 'x', 64);
            memcpy(vic.token_text, name.c_str(), n + 1);
            const char *scanned = vic.token_text;
            auto same = [&] { return vic_hash_first(scanned) == hash_search(vic.hash, name.c_str()); };
            printf("%zu:%d", n, vic_hash_first(scanned) == nullptr);
            CompilerSymbol *a = addsymbol(nullptr, name.c_str(), IDENT, TOK_NAME);
            printf(" %d", vic_hash_first(scanned) == a && same());
            vic_unlink_symbol(a);
            printf(" %d", vic_hash_first(scanned) == nullptr && same());
            CompilerSymbol *b = addsymbol(nullptr, name.c_str(), IDENT, TOK_NAME);
            printf(" %d\n", vic_hash_first(scanned) == b && vic_hash_first(name.c_str()) == b && same());
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want;
    for (int n : {1, 7, 8, 9, 15, 16, 17, 21, 22, 23, 24, 40})
        want += std::to_string(n) + ":1 1 1 1\n";
    EXPECT_EQ(r.out, want);
}
