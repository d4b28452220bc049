// The message-slot API frame: start-up, message loop, invocation decoding,
// result encoding and log of an integrator's API process, which a 4GL
// application starts and drives with "~"-separated text messages over two
// message slots (the application's post boxes).
//
// The integrator writes four callbacks and a main that hands them to
// cs_set_user_funcs and then calls cs_start_api(argc, argv), which never
// returns. Start arguments: 0 program, 1 input slot file, 2 output slot file,
// 3 and 4 texts echoed in the started message, 5 text echoed last, 6 user
// name, 7 logging switch, 8 locale, 9 number echoed in the started message,
// 10 onward the integrator's own (handed to cs_process_args).
//
// Invariants:
//  - one message is at most MSLTAPI_TEXT_MAX characters plus its zero byte;
//    a longer one is logged and dropped, never cut into the buffers;
//  - both slots are keyed by project id 1 of their files; the input slot's
//    file is made exclusively and never through a link, and its queue is the
//    message slots' (owner only), as the post boxes of the 4GL are;
//  - cs_get_next_field never writes past MSLTAPI_FIELD_SIZE bytes.
#pragma once

// Longest message text (the zero byte comes on top).
constexpr int MSLTAPI_TEXT_MAX = 1023;
// Room of the buffer cs_get_next_field fills.
constexpr int MSLTAPI_FIELD_SIZE = 16384;
// Room of the function name of an INVOKE (names must be shorter).
constexpr int MSLTAPI_FUNCNAME_SIZE = 100;
// Longest string cs_send_params sends, in characters.
constexpr int MSLTAPI_STRING_MAX = 4096;

// Message kinds.
enum MsltApiKind : int {
    MSLTAPI_STARTED = 1,
    MSLTAPI_INVOKE = 2,       // also the kind of results and parameter messages
    MSLTAPI_EXIT = 3,
    MSLTAPI_SESSION_EXIT = 6,
};

// One System V message as the slots carry it: the native message type word
// msgsnd needs, then the text.
struct MsltApiMessage {
    long type;
    char text[MSLTAPI_TEXT_MAX + 1];
};

// The integrator's callbacks.
using CsInitApiFunc = int (*)(void);                                       // result becomes apiON
using CsTerminateApiFunc = void (*)(void);
using CsProcessArgsFunc = void (*)(int argc, char **argv);                 // program + arguments from 10 on
using CsProcessActionFunc = int (*)(char *funcName, int id1, int id2);    // 0: answered itself

void cs_set_user_funcs(CsInitApiFunc init, CsTerminateApiFunc terminate, CsProcessArgsFunc args,
                       CsProcessActionFunc action);
[[noreturn]] void cs_start_api(int argc, char **argv);

// The next parameter value of the current INVOKE into buffer (room for
// MSLTAPI_FIELD_SIZE bytes, zero-terminated): 0, 6 on a SESSION_EXIT, -1 for
// a malformed, foreign or oversized item (the input slot is flushed), or a
// negative receive error.
int cs_get_next_field(char *buffer);
// Sends count (parameter id, value) pairs back, each value's kind taken from
// the next conversion of format ("d" int, "c" character, "f" double, "s"
// string): 0, 1 for a bad or missing conversion (nothing sent), -100 - errno.
int cs_send_params(int id1, int id2, int count, const char *format, ...);
// One log block when logging is on.
void cs_api_log_write(const char *message, const char *source, int line);
