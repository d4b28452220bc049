// Variables of the current 4GL process for the expression language: the
// callbacks through which its expressions read and assign variables and ask
// for a type's smallest and largest value, and the two mode switches
// (debugger scope, raw string bytes). Messages go through the run-time
// expressions' yy_mesg_fun.
#pragma once

#include "lib/yy_1/yy.h"

extern int in_debug_mode;
extern int binary_string_mode;

int getid(YyValue *value, YyIdentifier *id);
int setid(YyIdentifier *id, YyValue *value);
int get_minsym(YyValue *value, YyIdentifier *id);
int get_maxsym(YyValue *value, YyIdentifier *id);
int yy_minmax(YyValue *value, YyIdentifier *id, int mode);

void set_debug_expression_mode(void);
void set_original_expression_mode(void);
void set_binary_getid_string_mode(void);
void set_normal_getid_string_mode(void);

// Registers the callbacks with the expression language (VM start).
void exprvar_register(void);
