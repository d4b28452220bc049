// The runtime's own pseudo-random generator: a subtractive lagged-Fibonacci
// ring of 55 words, a 256-word shuffle table refilled by a linear
// congruential sequence, and a byte permutation of the shuffled word chosen
// by the Fibonacci value.
//
// Invariants: all arithmetic is on 32-bit unsigned words, wrapping modulo
// 2^32, so one seed gives one sequence on every platform; the password
// scrambler relies on it. One process-wide sequence, not synchronised;
// drawing before rnd_init uses the all-zero state.
#pragma once

#include <cstdint>

void rnd_init(uint32_t seed);
// Next value in 0..0x7FFFFF.
uint32_t rnd_i(void);
// Next value, all 32 bits.
uint32_t rnd_u(void);
// Next value in 0..range-1 (range 0 gives 0).
uint32_t rnd_ri(uint32_t range);
// Next double in [0, 1).
double rnd_01d(void);
// Next double of the exponential distribution with the given rate.
double rnd_ned(double rate);
