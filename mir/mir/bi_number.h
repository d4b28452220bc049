// The number built-ins of the 4GL: conversions, rounding, edit masks,
// tolerant comparison, mathematics and the two random generators.
#pragma once

// The reserved query codes of lval(value, query) and the answer to the
// first; the standard include "vic_stdlib" defines the same values.
constexpr int LVAL_QUERY_VM = 0x7FFF0001;       // answer LVAL_ANSWER_VM
constexpr int LVAL_QUERY_RESERVED1 = 0x7FFF0002; // answer 0
constexpr int LVAL_QUERY_RESERVED2 = 0x7FFF0003; // answer 0
constexpr int LVAL_ANSWER_VM = 64;

int mat_abs(int argc);
int mat_lval(int argc);
int mat_val(int argc);
int mat_int(int argc);
int mat_str(int argc);
int mat_edit(int argc);
int mat_halfadj(int argc);
int mat_round(int argc);
int mat_format_round(int argc);
int mat_d_compare(int argc);
int mat_cos(int argc);
int mat_sin(int argc);
int mat_tan(int argc);
int mat_acos(int argc);
int mat_asin(int argc);
int mat_atan(int argc);
int mat_cosh(int argc);
int mat_sinh(int argc);
int mat_tanh(int argc);
int mat_exp(int argc);
int mat_log(int argc);
int mat_log10(int argc);
int mat_sqrt(int argc);
int mat_atan2(int argc);
int mat_pow(int argc);
int mat_lpow(int argc);
int mat_max(int argc);
int mat_min(int argc);
int mat_random(int argc);
int mat_srand(int argc);
int mat_rnd_init(int argc);
int mat_rnd_i(int argc);
int mat_rnd_d(int argc);
