/*
 * Checks the expansion of terminal capability strings by comparing the bytes and length that
 * execparm leaves in a CuOutput with literal results. Integer cases go through cu_expand, while
 * text and real parameters are passed to execparm as a CuParm array. The last test overfills both
 * the output and the operand stack.
 */
#include "va/cu_4/cu_execparm.h"

#include <gtest/gtest.h>

#include <string>

static std::string cu_expand(const char *cap, long p1 = 0, long p2 = 0)
{
    CuOutput out;
    execparm(cap, &out, p1, p2);
    return std::string(out.bytes, size_t(out.length));
}

TEST(CuExecparm, Operations)
{
    // Values below 8 take the first branch, so 2 gives 32; 11 takes the else branch, where 11 - 8
    // = 3 gives 93.
    const char *colour = "%?%p1%{8}%<%t\x1b[3%p1%dm%e\x1b[9%p1%{8}%-%dm%;";
    struct Case { const char *cap; long p1, p2; std::string want; };
    const Case cases[] = {
        {"\x1b[%i%p1%d;%p2%dH", 4, 9, "\x1b[5;10H"},
        {colour, 2, 0, "\x1b[32m"},
        {colour, 11, 0, "\x1b[93m"},
        {"%p1%2d|%p1%3d|%p1%02d|%p1%03d", 7, 0, " 7|  7|07|007"},
        {"%p1%p2%-%d %p1%p2%*%d %p1%p2%/%d %p1%p2%m%d", 17, 5, "12 85 3 2"},
        {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d", 12, 10, "8 14 6"},
        {"%p1%p2%=%d%p1%p2%<%d%p1%p2%>%d%p1%!%d%p1%~%d", 3, 4, "0100-4"},
        {"%'A'%c%{-12}%d%{65}%c", 0, 0, "A-12A"},
        {"%p1%Pa%ga%ga%+%d", 21, 0, "42"},
        {"%p1%{0}%/%d", 9, 0, "0"},                            // no division by zero
        {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", 2, 0, "two"},  // else-if chain
        {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", 5, 0, "other"},
        {"%?%p1%t%?%p2%tA%eB%;%eC%;", 1, 0, "B"},              // nested conditional
        {"%?%p1%t%?%p2%tA%eB%;%eC%;", 0, 1, "C"},
        {"a%+%-%d%cb", 0, 0, "ab"},                            // underflow does nothing
        {"%P!%g!x%Q", 1, 0, "x"},                              // non-letter variables, unknown op
        {"%p1%dx%", 5, 0, "5x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cu_expand(c.cap, c.p1, c.p2), c.want) << c.cap;
    EXPECT_EQ(cu_expand(nullptr), "");
}

TEST(CuExecparm, TypedParameters)
{
    const CuParm parms[] = {CuParm::text("hello"), CuParm::real(2.5), CuParm::of(3)};
    CuOutput out;
    // The %s takes the first parameter with no push before it; %f1 asks for a real where the
    // parameter is text and yields 0.0.
    execparm("<%s>%f2%.2f|%f1%.1f|%p3%d", &out, parms);
    EXPECT_EQ(std::string(out.bytes, size_t(out.length)), "<hello>2.50|0.0|3");
}

TEST(CuExecparm, BoundedOutputAndStack)
{
    std::string long_cap(600, 'x');
    EXPECT_EQ(cu_expand(long_cap.c_str()).size(), size_t(CU_PARM_MAX));
    // Every push is the same 1, so the first %d prints 1 whichever of them a full stack keeps.
    std::string pushes;
    for (int i = 0; i < 100; i++)
        pushes += "%{1}";
    pushes += "%d";
    for (int i = 0; i < 200; i++)
        pushes += "%p1%d";
    std::string r = cu_expand(pushes.c_str(), 123456, 0);
    EXPECT_EQ(r.size(), size_t(CU_PARM_MAX));
    // 123456 - 2 * 65536 = -7616 as a signed 16-bit value.
    EXPECT_EQ(r.substr(0, 6), "1-7616");   // 123456 kept in 16 bits
    const CuParm big[] = {CuParm::text(long_cap.c_str())};
    CuOutput out;
    execparm("%s%s", &out, big);
    EXPECT_EQ(out.length, CU_PARM_MAX);
}
