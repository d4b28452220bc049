// Client of the service manager: the request and response blocks of its
// protocol with their wire form (client and server halves), the calls that
// open and close a session and list, start and stop service instances, the
// registration of a process's instance id, and the texts of the manager's
// function codes, result codes and instance states.
//
// Invariants: every block and text node comes from the runtime allocator
// (own group, freeable) and is released by the matching DeInit or Free
// call; a block's total always equals 4 plus, for each text, its length
// plus 1. Totals and counts received from a peer are bounded before they
// size anything (ASM_MAX_TOTAL), so a hostile peer cannot make the client
// allocate at will. Results are 0 or one of the negative AsmErrorCode values.
#pragma once

#include <cstdint>

struct VlConnection;

inline constexpr const char ASM_REQUEST_TAG[] = "ASMRequest";
inline constexpr int ASM_PROTOCOL_VERSION = 3;
// Largest total a peer may announce; a block beyond it is refused (-8).
inline constexpr int32_t ASM_MAX_TOTAL = 1 << 20;
// Messages per instance in an instance list.
inline constexpr int ASM_INSTANCE_MESSAGES = 5;

enum AsmFunction : int {
    ASM_FN_UNKNOWN = 0,
    ASM_FN_OPEN = 1,
    ASM_FN_CLOSE = 2,
    ASM_FN_GET_INSTANCES = 3,
    ASM_FN_START_INSTANCE = 4,
    ASM_FN_STOP_INSTANCE = 5,
    ASM_FN_START_ALL = 6,
    ASM_FN_STOP_ALL = 7,
    ASM_FN_PUT_INSTANCE_ID = 8,
    ASM_FN_GET_FILES = 9,
    ASM_FN_PUT_FILES = 10,
};

enum AsmErrorCode : int {
    ASM_SUCCESS = 0,
    ASM_INVALID_DATA = -1,
    ASM_INVALID_SERVICE = -2,
    ASM_ALREADY_STARTED = -3,
    ASM_NOT_STARTED = -4,
    ASM_ALREADY_STOPPED = -5,
    ASM_NOT_STOPPED = -6,
    ASM_VERSION_MISMATCH = -7,
    ASM_COMM_FAILED = -8,
    ASM_SERVER_TIMEOUT = -9,
    ASM_NO_RESPONSE = -10,
    ASM_ADDRESS_IN_USE = -11,
    ASM_INVALID_SOCKET = -12,
};

struct AsmTextNode {
    char *text;
    AsmTextNode *next;
};

// One layout for requests and responses: `function` holds the function code
// of a request and the status of a response.
struct AsmRequestBlock {
    int32_t total;      // wire bytes after the total field
    int16_t function;   // request: function code; response: status
    int16_t count;      // number of texts
    AsmTextNode *first, *last;
};
using AsmResponseBlock = AsmRequestBlock;

struct AsmInstance {
    char *text[4];      // the first four messages of the instance's group
    int number;         // the fifth message as a decimal integer
    AsmInstance *next;
};

// --- blocks ---------------------------------------------------------------------
int InitASMRequestBlock(AsmRequestBlock **block, int function);
int InitASMResponseBlock(AsmResponseBlock **block);
void DeInitASMRequestBlock(AsmRequestBlock *block);
void DeInitASMResponseBlock(AsmResponseBlock *block);
int AddParamToASMRequestBlock(AsmRequestBlock *block, const char *text);
int AddMessageToASMResponseBlock(AsmResponseBlock *block, int status, const char *text);

// 0, -7 or -8.
int SendASMRequestBlock(VlConnection *conn, AsmRequestBlock *block);
int RecvASMResponseBlock(VlConnection *conn, AsmResponseBlock *block);
int RecvASMRequestBlock(VlConnection *conn, AsmRequestBlock *block);
int SendASMResponseBlock(VlConnection *conn, AsmResponseBlock *block);

void PrintASMResponseMsgs(AsmResponseBlock *block);

// --- client calls ----------------------------------------------------------------
int ASM_OpenConnectionEx(const char *host, int port, int *socket, int verbose);
int ASM_OpenConnection(const char *host, int port, int *socket);
int ASM_CloseConnection(int socket, int timeout);
int ASM_GetServiceInstancesEx(int socket, int timeout, int *count, AsmInstance **list, int verbose);
int ASM_GetServiceInstances(int socket, int timeout, int *count, AsmInstance **list);
int ASM_StartServiceInstanceEx(int socket, int timeout, const char *text1, const char *text2,
                               const char *text3, const char *text4, const char *text5, char **reply,
                               int verbose);
int ASM_StartServiceInstance(int socket, int timeout, const char *text1, const char *text2,
                             const char *text3, const char *text4, const char *text5, char **reply);
int ASM_StopServiceInstanceEx(int socket, int timeout, const char *text1, const char *text2,
                              const char *text3, const char *text4, const char *text5, int verbose);
int ASM_StopServiceInstance(int socket, int timeout, const char *text1, const char *text2,
                            const char *text3, const char *text4, const char *text5);
int ASM_StartAllInstancesEx(int socket, int timeout, const char *text, int *count, AsmInstance **list,
                            int verbose);
int ASM_StartAllInstances(int socket, int timeout, const char *text, int *count, AsmInstance **list);
int ASM_StopAllInstancesEx(int socket, int timeout, const char *text, int *count, AsmInstance **list,
                           int verbose);
int ASM_StopAllInstances(int socket, int timeout, const char *text, int *count, AsmInstance **list);
int ASM_PutInstanceID(int port, int timeout, const char *id);
void ASM_FreeInstanceList(AsmInstance *list);
void ASM_FreeInstanceID(char *text);

// --- texts -----------------------------------------------------------------------
const char *ASM_GetMessageTypeMsg(int function);
const char *ASM_GetErrorCodeMsg(int code);
const char *ASM_GetInstanceStatusMsg(int status);
