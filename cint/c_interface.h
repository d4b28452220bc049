/* The C interface to a running virtual machine: what the C stubs that
 * vic_cstub writes for a 4GL library object call.
 *
 * A stub builds a 4GL call as text, has ci_execute run it in the connected
 * virtual machine, reads the result text and copies by-reference results
 * back with arg_compile. Every call sets ci_errno: 0 on success, one of
 * the error numbers below, or the result code of the virtual machine's side
 * (-1 the library object cannot be loaded, -2 no such function, -3 the call
 * text is not a call). The header is plain C so that the generated sources
 * compile as C; a program links $VSE/lib/libcint.a, which holds the
 * interface and the parts of the runtime it uses, with -lstdc++ -lm -lcrypt. */
#ifndef C_INTERFACE_H
#define C_INTERFACE_H

#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for a call text and for a result text. */
#define FN_LENGTH 4096
/* The longest string argument, and the longest call text. */
#define MAXSTRLEN 1024

/* Error numbers of ci_errno. */
#define ECOMMU 1    /* communication with the virtual machine is not set up */
#define ETOOBIG 2   /* a string longer than MAXSTRLEN, or a long beyond 32 bits */
#define EFN2LONG 3  /* the call text does not fit */
#define ERECEIVE 4  /* no reply, or a reply that is not a well-formed message */

typedef unsigned char UCHAR;

/* Kinds of the arguments that arg_compile stores results into. */
enum ci_arg_kind {
    VAL_LONG = 1,
    VAL_DOUBLE,
    VAL_STRING,
    REF_LONG,
    REF_DOUBLE,
    REF_STRING
};

/* Non-zero when communication is set up. */
extern int messtype;
/* Error number of the last call. */
extern int ci_errno;

/* Starts the virtual machine side (the character display server with the
 * server object) and connects to it; progname names the program in the log
 * (none: "c_int"). 0 when connected, -1 otherwise (messtype stays 0). */
int start_ci(const char *progname);
/* Ends the connection: asks the server to stop and removes this program's
 * queue and both key files. */
int stop_ci(void);
/* Starts the display server once: 0 for va, else vx. 0 started or already
 * running, 1 on failure. */
int start_vshell(int ui);
/* Sends the stop request to a request queue. */
int stop_vshell(int queue);

/* Executes the 4GL call text in the library object; the result text goes
 * into result (FN_LENGTH bytes) and the call text with the values of the
 * arguments after the call replaces call_text (FN_LENGTH bytes). */
int ci_execute(const char *library, void *call_text, void *result);
/* Copies text into target with every double quote doubled, so that it can
 * stand between quotes in a call text; returns the target's terminating
 * zero byte. */
char *quote_filter(void *target, const void *text);
/* Stores the by-reference results of the last call: pairs of a kind and a
 * value (a long, a double, a string, or the address of the caller's
 * variable for the kinds by reference), ended by 0. 0 on success, 1 on a
 * call text that does not compile, an unknown kind or a 256th argument. */
int arg_compile(const void *call_text, ...);

/* Conversions between the external multibyte code and the system's own. */
int ZSSextmbs2zssmbs(char *dst, const char *src);
int ZSSzssmbs2extmbs(char *dst, const char *src);

#ifdef __cplusplus
}
#endif

#endif
