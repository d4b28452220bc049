// The run-time expression built-ins of the 4GL: an expression text compiled
// once and evaluated as a long, a double or a string, by an integer id.
#pragma once

// The message of an id without expression.
extern const char *exp_error;
// The VM's message function of the expression library: the text is shown
// on the running process's display as an error.
void yy_mesg_fun(const char *text);

int vis_exp_comp(int argc);
int vis_l_exp(int argc);
int vis_d_exp(int argc);
int vis_s_exp(int argc);
int vis_f_exp(int argc);
