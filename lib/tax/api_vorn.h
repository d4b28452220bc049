// The tax-interface API unit: the receive loop with parent and queue watch,
// message decoding, acknowledgements and error replies, raw sends, the two
// logs and the set-up of queues and signals of a tax-provider interface
// process. The integrator's program owns main and the tax logic; a 4GL
// application starts it with the names of two message-slot files.
//
// Invariants:
//  - a message is at most TAX_TEXT_SIZE - 1 characters plus its zero byte and
//    travels with that zero byte; nothing is read or written past the
//    1024-byte texts;
//  - both slots are keyed by project id 1 of their files; the input slot's
//    file is made exclusively and never through a link, and its queue is the
//    message slots' (owner only), as the post boxes of the 4GL are;
//  - the signal handler only removes the slots and records the signal: the
//    receive loop writes its log line (stdio is not safe inside a handler).
#pragma once

#include <csignal>
#include <cstdio>
#include <sys/types.h>

// Room of a message text, its zero byte included.
constexpr int TAX_TEXT_SIZE = 1024;

// One System V message: the native message type word msgsnd needs, then
// the text.
struct TaxApiMessage {
    long mtype;
    char mtext[TAX_TEXT_SIZE];
};

// Directions of the message log.
enum TaxApiDirection : int { TAX_LOG_INFO = 0, TAX_LOG_RECEIVED = 1, TAX_LOG_SENT = 2 };

// The unit's state; the integrator sets nmsq_in, nmsq_out, api_log,
// log_file, msg_file and username and prepares msgout_raw for
// api_send_request.
extern int msq_in, msq_out;
extern const char *nmsq_in, *nmsq_out;
extern pid_t parent;
extern int msgin[5];
extern TaxApiMessage msgin_raw, msgout_raw;
extern int api_tax, api_subtype, mode;
extern int api_log;        // 0 none, 1 log blocks, 2 also the message log
extern FILE *log_file, *msg_file;
extern const char *username;
// The last signal the handler caught (0 none).
extern volatile std::sig_atomic_t api_signal;

// The receive of one pass, a point of variation for tests: the message-slot
// receive by default.
struct TaxApiReceive {
    int (*recv)(int slot, int type, int timeout_ms, char *text, int *length, int slot_is_queue_id);
};
extern const TaxApiReceive *tax_api_receive;

int get_next_message(void);
void decode_message(const char *text);
int get_field_of_msg(int n, const char *text, char *buffer);
int send_ack(int a, int b);
int send_error(int a, int b, double value);
int api_send_request(long type);
int initialize_queue(const char *name, int recreate);
void terminate_queue(int slot);
int setup_passed_queues(const char *in, const char *out);
int check_queues(const char *in, const char *out);
int init_provider_type(int must_be_one, int type);
int init_tax_globals(int type);
void sigterm_handler(int signal);
void api_log_write(const char *user, const char *message, const char *source, int line, FILE *file);
void api_message_log(const char *text, int direction);
