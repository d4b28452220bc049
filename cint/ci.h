// The C interface's own units beside the public c_interface.h: the message
// format over System V message queues (ci_msq), start and stop of the
// virtual machine side (ci_vsh) and the writing back of by-reference
// results (ci_args).
//
// A message is a native long type and 256 bytes of text. Numbers in the
// text are decimal, left-justified and blank-padded to their width. A
// request: kind (2), total payload length (4), first-part length (3), then
// the payload; a reply: kind (2), result code (2), total length (4),
// first-part length (4), then the payload. Payloads too long for one
// message go on in messages of kind 6. Everything here is process-wide and
// single-threaded: one request is outstanding at a time.
#ifndef CINT_CI_H
#define CINT_CI_H

#include <stddef.h>
#include <sys/types.h>

#include "cint/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Text bytes of one message, and the room a receive gives it. */
#define CI_MSG_TEXT 256
#define CI_MSG_ROOM 257
/* Header sizes and the payload bytes the first message and a continuation
 * carry. */
#define CI_REQ_HEADER 9
#define CI_REP_HEADER 12
#define CI_REQ_FIRST 246
#define CI_REP_FIRST 243
#define CI_CONT_PIECE 253

/* Message kinds. */
#define CI_INIT 1
#define CI_EXEC 2
#define CI_STOP 3
#define CI_REPLY 4
#define CI_END 5
#define CI_CONT 6

typedef struct CiMessage {
    long mtype;
    char mtext[CI_MSG_ROOM];
} CiMessage;

extern int vsh_running;
extern pid_t ui_pid;
extern int vsh_queue;
extern char vsh_mq_name[];
extern int local_queue;
extern char local_mqname[];
/* Room of the two key-file names. */
#define CI_PATH_MAX 512

int setup_mq_connection(void);
int mq_write(int queue, long type, int kind, const char *second, int second_len, const char *first);
int mq_read(pid_t child, int queue, long type, int *code, char *second, char *first);
int mq_msgrcv(pid_t child, int queue, CiMessage *buffer, size_t size, long type, int flags);
int create_mq(const char *file);
int get_mq(const char *file);
int remove_mq(int queue);
void remove_messq(void);
int create_vshell_mq(void);
int create_msq_file_name(char *name, size_t size);
/* Creates an empty key file exclusively (0600, never through a link); 0 or
 * -1 logged. */
int ci_create_key_file(const char *name);

int get_type(const char *text);
int get_err(const char *text);
int get_length(const char *text);
int get_retlength(const char *text);

void *ci_malloc(size_t size);

/* Logs one block of the interface (keyword "CI"). */
void ci_log(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
