// Expression push-down of the Oracle layer.
#pragma once

// Declares the push-down checks, where 0 accepts a condition, and the operator writers, whose
// untyped pointer parameters let them sit in the driver function table beside other operations.
struct QpsSubExpr;
#include "lib/qp/qs.h"

int oracle_supports_expression(void *oper, void *left, void *right);
int oracle_supports_operand(QpOperand *operand, int mode);
int oracle_supports_sub_expr(QpsSubExpr *subexpression);
bool oracle_operand_needs_trim(const QpOperand *operand);
int oracle_fill_mod_opr(void *builder, void *subexpression, void *);
int oracle_fill_substr_opr(void *builder, void *subexpression, void *);
int oracle_fill_cast_opr(void *builder, void *bind, void *);
int oracle_fill_trim_opr(void *builder, void *operand, void *writer);
