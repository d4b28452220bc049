// Parameter expansion of capability strings: a small stack language that
// places row, column, counts, colours and texts into the bytes sent to the
// terminal.
//
// Invariants: the output never exceeds CU_PARM_MAX bytes; a stack under- or
// overflow and a variable that is not a letter do nothing; variables a..z
// keep their values between calls (one terminal per process).
#pragma once

#include <cstdint>
#include <span>

constexpr int CU_PARM_MAX = 256;

struct CuOutput {
    int32_t length;
    char bytes[CU_PARM_MAX];
};

// One typed parameter: the language reads integers (%p, %d, %c), floating
// values (%f) and texts (%s); a value of another kind reads as 0 or "".
struct CuParm {
    enum Kind { Int, Double, Text } kind = Int;
    long i = 0;
    double d = 0;
    const char *s = nullptr;
    static CuParm of(long v) { return CuParm{Int, v, 0, nullptr}; }
    static CuParm real(double v) { return CuParm{Double, 0, v, nullptr}; }
    static CuParm text(const char *v) { return CuParm{Text, 0, 0, v}; }
};

// Expands `cap` (null gives length 0) with the parameters into `out`;
// returns out. Callers send exactly out->length bytes.
CuOutput *execparm(const char *cap, CuOutput *out, std::span<const CuParm> parms);
// The common case of up to two integer parameters.
CuOutput *execparm(const char *cap, CuOutput *out, long p1 = 0, long p2 = 0);
