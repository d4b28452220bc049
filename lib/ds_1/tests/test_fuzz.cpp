// Bad input into both readers: every cut of a valid stream and seeded random
// streams end with a report or a closed link, never a crash, an overrun or a
// leak (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "lib/ds_1/tests/ds_test_util.h"

using ds_test::Bytes;

namespace {

DsReply fuzz_records[4];
DsReply *fuzz_lookup(int process) { return process >= 0 && process < 4 ? &fuzz_records[process] : nullptr; }

// Reads server input as the display server does, until the link ends.
void drain_as_server()
{
    int type, process, object;
    for (int guard = 0; guard < 100000 && !DsLinkBroken(); guard++) DsNextRequest(&type, &process, &object);
    EXPECT_TRUE(DsLinkBroken());
}

// Reads VM input as the VM does, until the link ends.
void drain_as_vm()
{
    DsSetReplyLookup(fuzz_lookup);
    for (int guard = 0; guard < 100000 && !DsLinkBroken(); guard++) DsReadPendingInput();
    EXPECT_TRUE(DsLinkBroken());
    for (DsReply &r : fuzz_records) DsCleanMessage(r.slots);
    DsSetReplyLookup(nullptr);
}

std::string valid_vm_input()
{
    Bytes b;
    b.header(3, 18, 1, 4, 3).u16(DsNtitle).text("title").u16(DsNlongArray).u32(2).u32(1).u32(2)
        .u16(DsNdata).u32(200).raw(std::string(200, 'd'));
    b.magic().u16(4).u16(1).u32(2).u32(3).u16(1).u16(2).u32(3).u32(4).u16(5).u16(6);
    b.header(10, 29, 2, 3, 1).u16(DsNrange).u32(4).u32(1).u32(2).u32(3).u32(4);
    b.magic().u16(6).u16(3).u32(2).u32(0);
    b.header(5, 17, 2, 0, 0);
    b.magic().u16(8).u32(2).u32(0);
    b.header(9, 41, 1, 0, 3).u16(220).text("a").u16(221).text("b").u16(38).u32(1);
    b.magic().u16(7);
    return b.s;
}

std::string valid_server_input()
{
    Bytes b;
    b.header(1, 13, 1, 2, 3).u16(DsNstring).text(std::string(300, 's')).u16(DsNshortArray).u32(2).u16(1).u16(2)
        .u16(DsNpointArray).u32(2).u32(5).u32(6);
    b.magic().u16(7);
    b.header(2, 10, 0, 0, 5);
    return b.s;
}

}  // namespace

TEST(Fuzz, EveryCutOfAValidStream)
{
    for (int unicode = 0; unicode < 2; unicode++) {
        const std::string vm = valid_vm_input(), server = valid_server_input();
        for (size_t cut = 0; cut <= vm.size(); cut++) {
            ds_test::reset_link();
            ds_unicode = unicode;
            ds_test::feed(vm.substr(0, cut));
            drain_as_vm();
        }
        for (size_t cut = 0; cut <= server.size(); cut++) {
            ds_test::reset_link();
            ds_unicode = unicode;
            ds_test::feed(server.substr(0, cut));
            drain_as_server();
        }
    }
}

TEST(Fuzz, SeededRandomStreams)
{
    std::mt19937 rng(20261227);
    const std::string seeds[] = {valid_vm_input(), valid_server_input()};
    for (int round = 0; round < 3000; round++) {
        std::string s;
        if (round % 3 == 0) {
            s.resize(rng() % 400);
            for (char &c : s) c = char(rng());
        } else {
            // A valid stream with a few bytes changed: deep into the readers.
            s = seeds[round % 2];
            for (int k = int(rng() % 6) + 1; k > 0; k--) s[rng() % s.size()] = char(rng());
        }
        // Random streams carry the magic often enough to reach the bodies.
        if (round % 3 == 0)
            for (size_t i = 0; i + 1 < s.size(); i += 9) { s[i] = char(0x9A); s[i + 1] = char(0xEA); }
        ds_test::reset_link();
        ds_unicode = int(rng() % 2);
        ds_test::feed(s);
        if (round % 2)
            drain_as_server();
        else
            drain_as_vm();
    }
}
