// Service-manager blocks, client calls and code texts.
//
// Each client call works on a fresh, zero-filled VlConnection over the
// caller's socket, so that its receive buffer never holds bytes of another
// call. A response of version 2 or less carries a 16-bit total; it is
// skipped by that total, so that the connection stays in step for the next
// request.
#include "lib/nw_1/asm.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/nw_1/login.h"
#include "lib/nw_1/sock.h"

// Builds counted blocks of texts, moves them over a socket and puts the service-manager client
// calls on top. Requests and responses share one structure, a linked list of texts with a running
// count and byte total, whose function field carries the function code one way and the status the
// other. A client call fills a request and hands it to asm_call, which sends it and receives the
// response; the response's texts then become an instance list or a reply string. A server must run
// RecvASMRequestBlock before SendASMResponseBlock on the same connection, since the first stores
// the peer's version and the second shapes its header by it.
static constexpr int ASM_ALLOC_FLAGS = MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO;

// The copy includes the zero byte and belongs to the caller, who releases it with mal_free. The
// text must not be null.
static char *asm_strsave(const char *text)
{
    size_t n = std::strlen(text);
    char *copy = static_cast<char *>(mal_allocater(static_cast<long>(n + 1), ASM_ALLOC_FLAGS, 0));
    std::memcpy(copy, text, n + 1);
    return copy;
}

// ------------------------------------------------------------------- blocks

static AsmRequestBlock *asm_new_block(int function)
{
    // The zero fill matters: asm_append takes a null last as the sign of an empty list and counts
    // up from 0.
    auto *b = static_cast<AsmRequestBlock *>(mal_allocater(sizeof(AsmRequestBlock), ASM_ALLOC_FLAGS, 0));
    // The total covers what follows it on the wire, so an empty block already has 4 bytes: the
    // 16-bit function or status and the 16-bit count.
    b->total = 4;
    b->function = static_cast<int16_t>(function);
    return b;
}

int InitASMRequestBlock(AsmRequestBlock **block, int function)
{
    *block = asm_new_block(function);
    return 0;
}

// The function field starts at 0, which stands for success and lets AddMessageToASMResponseBlock
// record the first failing status.
int InitASMResponseBlock(AsmResponseBlock **block)
{
    *block = asm_new_block(0);
    return 0;
}

// Accepts null, which AsmExchange relies on when a call ends before its response block exists.
static void asm_free_block(AsmRequestBlock *block)
{
    if (!block)
        return;
    for (AsmTextNode *n = block->first; n;) {
        // The link has to be read before the node that holds it is freed.
        AsmTextNode *next = n->next;
        mal_free(n->text);
        mal_free(n);
        n = next;
    }
    mal_free(block);
}

void DeInitASMRequestBlock(AsmRequestBlock *block) { asm_free_block(block); }
void DeInitASMResponseBlock(AsmResponseBlock *block) { asm_free_block(block); }

// Copies the text, so the caller's buffer may be reused at once, as asm_recv_body does. The list,
// count and total change together here because the senders write count and total ahead of the
// texts and the receiver checks one against the other.
static void asm_append(AsmRequestBlock *block, const char *text)
{
    auto *n = static_cast<AsmTextNode *>(mal_allocater(sizeof(AsmTextNode), ASM_ALLOC_FLAGS, 0));
    n->text = asm_strsave(text);
    if (block->last)
        block->last->next = n;
    else
        block->first = n;
    block->last = n;
    ++block->count;
    // Each text adds its length and its zero byte: after "abc" and "" the total is 4 + 4 + 1 = 9.
    block->total += static_cast<int32_t>(std::strlen(text) + 1);
}

int AddParamToASMRequestBlock(AsmRequestBlock *block, const char *text)
{
    if (!block || !text)
        return ASM_INVALID_DATA;
    asm_append(block, text);
    return 0;
}

// Hands the status back unchanged, even without a block, so a caller can record a message and
// return its code in one statement. A null text records the status alone.
int AddMessageToASMResponseBlock(AsmResponseBlock *block, int status, const char *text)
{
    if (!block)
        return status;
    if (text)
        asm_append(block, text);
    // The first nonzero status stays: adding -3 and then -8 leaves -3 in the block, though both
    // texts are kept.
    if (status != 0 && block->function == 0)
        block->function = static_cast<int16_t>(status);
    return status;
}

void PrintASMResponseMsgs(AsmResponseBlock *block)
{
    if (!block || block->count <= 0)
        return;
    std::fprintf(stderr, "Response message(s) from server\n");
    int i = 1;
    for (AsmTextNode *n = block->first; n; n = n->next)
        std::fprintf(stderr, "%d: %s\n", i++, n->text);
}

// ------------------------------------------------------------------- wire

static int asm_send_texts(VlConnection *conn, const AsmRequestBlock *block)
{
    for (const AsmTextNode *n = block->first; n; n = n->next)
        if (SendString(conn, n->text) < 0)
            return ASM_COMM_FAILED;
    return 0;
}

// The order is the wire format: tag, 16-bit version, 32-bit total, function, count, then the texts
// in list order. The first failed send ends the chain, and by then part of the block may already
// be out, so the connection is out of step after a failure.
int SendASMRequestBlock(VlConnection *conn, AsmRequestBlock *block)
{
    if (SendRequestTag(conn, ASM_REQUEST_TAG) < 0 || SendShort(conn, ASM_PROTOCOL_VERSION) < 0 ||
        SendInt(conn, block->total) < 0 || SendShort(conn, block->function) < 0 ||
        SendShort(conn, block->count) < 0)
        return ASM_COMM_FAILED;
    return asm_send_texts(conn, block);
}

// Has no success result: even when the bytes are discarded in full the block was not understood,
// and the caller gets ASM_VERSION_MISMATCH. ASM_COMM_FAILED means that the skipping itself failed.
static int asm_skip(VlConnection *conn, int32_t total)
{
    return DiscardBytes(conn, total) < 0 ? ASM_COMM_FAILED : ASM_VERSION_MISMATCH;
}

// Reads status or function, count and count texts into block. The total
// bounds every text and the count (each text takes at least its zero byte),
// so nothing here is sized by the peer beyond ASM_MAX_TOTAL.
static int asm_recv_body(VlConnection *conn, AsmRequestBlock *block, int32_t total, const char *keyword)
{
    // The lower bound also keeps total - 4, used below as a buffer size, from going negative.
    if (total < 4 || total > ASM_MAX_TOTAL) {
        log_mesg(__FILE__, __LINE__, keyword, 0, "ASM block of %d bytes refused (at most %d)", total,
                 ASM_MAX_TOTAL);
        return ASM_COMM_FAILED;
    }
    int16_t value, count;
    if (RecvShort(conn, &value) < 0 || RecvShort(conn, &count) < 0)
        return ASM_COMM_FAILED;
    // With a total of 10 there are 6 bytes for texts, so at most 6 empty ones fit and a count of 7
    // is refused. A total of 4 allows no text at all, so the empty buffer is then never read into.
    if (count < 0 || count > total - 4) {
        log_mesg(__FILE__, __LINE__, keyword, 0, "ASM block with %d texts in %d bytes refused", count, total);
        return ASM_COMM_FAILED;
    }
    std::vector<char> work(static_cast<size_t>(total - 4));
    for (int i = 0; i < count; ++i) {
        // One buffer serves all the texts, as each is copied into the block before the next is
        // read. A failure midway leaves the earlier texts in the block, where asm_call can still
        // print them.
        if (RecvString(conn, work.data(), total - 4) < 0)
            return ASM_COMM_FAILED;
        AddMessageToASMResponseBlock(block, value, work.data());
    }
    // Needed for a block without texts, where the loop has not stored the value.
    block->function = value;
    return 0;
}

// Returns 0 when a block was received, whatever status it carries; the status is left in
// block->function. Versions above 2 are read in the current layout, including ones newer than
// ASM_PROTOCOL_VERSION.
int RecvASMResponseBlock(VlConnection *conn, AsmResponseBlock *block)
{
    int16_t version;
    if (RecvShort(conn, &version) < 0)
        return ASM_COMM_FAILED;
    if (version <= 2) {
        int16_t short_total;
        if (RecvShort(conn, &short_total) < 0)
            return ASM_COMM_FAILED;
        log_mesg(__FILE__, __LINE__, "RecvASMResponseBlock", 0,
                 "ASM client-server version mismatch, client %d server %d", ASM_PROTOCOL_VERSION, version);
        // The cast keeps totals above 32767 positive: 40000 arrives as the 16-bit value -25536 and
        // becomes 40000 again.
        return asm_skip(conn, static_cast<uint16_t>(short_total));
    }
    int32_t total;
    if (RecvInt(conn, &total) < 0)
        return ASM_COMM_FAILED;
    return asm_recv_body(conn, block, total, "RecvASMResponseBlock");
}

// Reading starts at the version, so the tag that SendASMRequestBlock writes first must already
// have been taken off the connection.
int RecvASMRequestBlock(VlConnection *conn, AsmRequestBlock *block)
{
    int16_t version;
    if (RecvShort(conn, &version) < 0)
        return ASM_COMM_FAILED;
    // Stored before any check, so that even a refused request can be answered in the peer's own
    // version.
    conn->peer_version = version;
    int32_t total;
    // Only the width of the total differs between the versions; an older request goes through the
    // same body reader afterwards.
    if (version > 2) {
        if (RecvInt(conn, &total) < 0)
            return ASM_COMM_FAILED;
    } else {
        int16_t short_total;
        if (RecvShort(conn, &short_total) < 0)
            return ASM_COMM_FAILED;
        total = static_cast<uint16_t>(short_total);
    }
    if (version > ASM_PROTOCOL_VERSION) {
        log_mesg(__FILE__, __LINE__, "RecvASMRequestBlock", 0,
                 "ASM client-server version mismatch, client %d server %d", version, ASM_PROTOCOL_VERSION);
        // A newer request is skipped only if its total is plausible. Otherwise nothing more is
        // read, and the connection can't be used for a further request.
        if (total < 0 || total > ASM_MAX_TOTAL)
            return ASM_COMM_FAILED;
        return asm_skip(conn, total);
    }
    return asm_recv_body(conn, block, total, "RecvASMRequestBlock");
}

// Answers in the version the request came with, or in ASM_PROTOCOL_VERSION when none has been
// received. A peer of version 2 or less gets a 16-bit total.
int SendASMResponseBlock(VlConnection *conn, AsmResponseBlock *block)
{
    int version = conn->peer_version > 0 ? conn->peer_version : ASM_PROTOCOL_VERSION;
    // Checked before the first byte goes out, so a response too large for the 16-bit total leaves
    // the connection untouched.
    if (version <= 2 && block->total > 32767)
        return ASM_COMM_FAILED;
    if (SendShort(conn, version) < 0)
        return ASM_COMM_FAILED;
    if (version <= 2) {
        if (SendShort(conn, block->total) < 0)
            return ASM_COMM_FAILED;
    } else if (SendInt(conn, block->total) < 0) {
        return ASM_COMM_FAILED;
    }
    if (SendShort(conn, block->function) < 0 || SendShort(conn, block->count) < 0)
        return ASM_COMM_FAILED;
    return asm_send_texts(conn, block);
}

// ---------------------------------------------------------- instance lists

static int ConstructInstanceList(AsmResponseBlock *block, AsmInstance **list, int *count)
{
    // On either refusal below, *list and *count keep their old values. A response without texts
    // passes and gives an empty list with a count of 0.
    if (!block || !list || !count) {
        log_mesg(__FILE__, __LINE__, "ConstructInstanceList", 0,
                 "NULL value supplied (respBlock=%p, iList=%p, nrInst=%p)", static_cast<void *>(block),
                 static_cast<void *>(list), static_cast<void *>(count));
        return ASM_INVALID_DATA;
    }
    if (block->count % ASM_INSTANCE_MESSAGES != 0) {
        log_mesg(__FILE__, __LINE__, "ConstructInstanceList", 0,
                 "Unexpected number of messages recieved for instance. Received: %d, expected: %d",
                 block->count, ASM_INSTANCE_MESSAGES);
        return ASM_INVALID_DATA;
    }
    *list = nullptr;
    *count = 0;
    // Points at the link to fill next, first the caller's pointer and then the last node's next,
    // so the list keeps the order of the response.
    AsmInstance **tail = list;
    for (AsmTextNode *n = block->first; n;) {
        auto *inst = static_cast<AsmInstance *>(mal_allocater(sizeof(AsmInstance), ASM_ALLOC_FLAGS, 0));
        // Each round takes one node for every text slot and one more for the number. The nodes are
        // not checked for null, so ASM_INSTANCE_MESSAGES must equal that sum; the remainder test
        // above then guarantees complete groups.
        for (char *&t : inst->text) {
            t = asm_strsave(n->text);
            n = n->next;
        }
        long number = std::strtol(n->text, nullptr, 10);
        // A long can be wider than an int, so the value is clamped: "5000000000" becomes INT_MAX
        // with a 64-bit long. Text without leading digits gives 0.
        inst->number = number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
        n = n->next;
        *tail = inst;
        tail = &inst->next;
        ++*count;
    }
    return 0;
}

// Frees the texts along with the nodes, so a text still needed must be copied first. Null is an
// empty list.
void ASM_FreeInstanceList(AsmInstance *list)
{
    while (list) {
        AsmInstance *next = list->next;
        for (char *t : list->text)
            mal_free(t);
        mal_free(list);
        list = next;
    }
}

// Fits the reply string of ASM_StartServiceInstanceEx, which comes from the same allocator.
void ASM_FreeInstanceID(char *text)
{
    if (text)
        mal_free(text);
}

// ------------------------------------------------------------ client calls

namespace {
// The blocks of one call, released on every path.
struct AsmExchange {
    AsmRequestBlock *request = nullptr;
    AsmResponseBlock *response = nullptr;
    ~AsmExchange()
    {
        DeInitASMRequestBlock(request);
        DeInitASMResponseBlock(response);
    }
};
}  // namespace

// Sends the prepared request and receives the response: the receive's code
// when it failed (with verbose the messages are printed), else the status.
static int asm_call(int socket, int timeout, AsmExchange &x, int verbose, bool *received = nullptr)
{
    // The zeroed peer_version does not matter here, as SendASMRequestBlock writes the client's own
    // version.
    VlConnection conn{};
    conn.socket = socket;
    conn.timeout = timeout;
    if (SendASMRequestBlock(&conn, x.request) < 0)
        return ASM_COMM_FAILED;
    InitASMResponseBlock(&x.response);
    int rc = RecvASMResponseBlock(&conn, x.response);
    if (rc < 0) {
        if (verbose)
            PrintASMResponseMsgs(x.response);
        return rc;
    }
    // Server statuses and local failures share the return value, so -8 could be either. This flag
    // tells them apart: it is set only once a whole response has arrived.
    if (received)
        *received = true;
    return x.response->function;
}

// *socket is written only when the server answers the open request with status 0; the caller then
// owns it and ends it with ASM_CloseConnection. Any other outcome closes the descriptor here.
int ASM_OpenConnectionEx(const char *host, int port, int *socket, int verbose)
{
    port = DetermineDaemonPort(4, port);
    if (verbose)
        std::fprintf(stderr, "Connecting to host '%s' at port %d\n", host, port);
    char *name = const_cast<char *>(host);
    int fd = SockTcpConnect(&name, nullptr, -port, SOCK_OPT_RETRY, -1);
    if (fd < 0)
        return ASM_INVALID_SOCKET;
    AsmExchange x;
    InitASMRequestBlock(&x.request, ASM_FN_OPEN);
    int rc = asm_call(fd, 0, x, verbose);
    if (rc == 0) {
        *socket = fd;
        return 0;
    }
    close(fd);
    return rc;
}

int ASM_OpenConnection(const char *host, int port, int *socket)
{
    return ASM_OpenConnectionEx(host, port, socket, 0);
}

// The socket is closed whatever the server answers, so the caller must not use or close it again,
// even after an error code.
int ASM_CloseConnection(int socket, int timeout)
{
    AsmExchange x;
    InitASMRequestBlock(&x.request, ASM_FN_CLOSE);
    int rc = asm_call(socket, timeout, x, 0);
    close(socket);
    return rc;
}

// A null text sends no parameter, while an empty one sends a parameter of one zero byte: the block
// totals are 4 and 5. The list is built only for status 0, and count and list are checked only
// then, after the request has been carried out.
static int asm_list_call(int socket, int timeout, int function, const char *text, int *count,
                         AsmInstance **list, int verbose)
{
    AsmExchange x;
    InitASMRequestBlock(&x.request, function);
    if (text)
        AddParamToASMRequestBlock(x.request, text);
    int rc = asm_call(socket, timeout, x, verbose);
    if (rc == 0)
        rc = ConstructInstanceList(x.response, list, count);
    return rc;
}

int ASM_GetServiceInstancesEx(int socket, int timeout, int *count, AsmInstance **list, int verbose)
{
    return asm_list_call(socket, timeout, ASM_FN_GET_INSTANCES, nullptr, count, list, verbose);
}

int ASM_GetServiceInstances(int socket, int timeout, int *count, AsmInstance **list)
{
    return ASM_GetServiceInstancesEx(socket, timeout, count, list, 0);
}

int ASM_StartAllInstancesEx(int socket, int timeout, const char *text, int *count, AsmInstance **list,
                            int verbose)
{
    return asm_list_call(socket, timeout, ASM_FN_START_ALL, text ? text : "", count, list, verbose);
}

int ASM_StartAllInstances(int socket, int timeout, const char *text, int *count, AsmInstance **list)
{
    return ASM_StartAllInstancesEx(socket, timeout, text, count, list, 0);
}

int ASM_StopAllInstancesEx(int socket, int timeout, const char *text, int *count, AsmInstance **list,
                           int verbose)
{
    return asm_list_call(socket, timeout, ASM_FN_STOP_ALL, text ? text : "", count, list, verbose);
}

int ASM_StopAllInstances(int socket, int timeout, const char *text, int *count, AsmInstance **list)
{
    return ASM_StopAllInstancesEx(socket, timeout, text, count, list, 0);
}

// The parameters of a start or stop: three texts (empty when absent), the
// time-out for a start, then text4 when given and not empty, and text5 only
// behind a sent text4.
static void asm_instance_params(AsmRequestBlock *block, int timeout, bool with_timeout, const char *text1,
                                const char *text2, const char *text3, const char *text4, const char *text5)
{
    // The texts carry no names and are known by position, so an absent one is sent empty to hold
    // its place.
    AddParamToASMRequestBlock(block, text1 ? text1 : "");
    AddParamToASMRequestBlock(block, text2 ? text2 : "");
    AddParamToASMRequestBlock(block, text3 ? text3 : "");
    // The time-out travels as decimal text and moves the optional texts back by one: text4 is the
    // fifth parameter of a start but the fourth of a stop.
    if (with_timeout)
        AddParamToASMRequestBlock(block, std::to_string(timeout).c_str());
    if (text4 && *text4) {
        AddParamToASMRequestBlock(block, text4);
        if (text5 && *text5)
            AddParamToASMRequestBlock(block, text5);
    }
}

int ASM_StartServiceInstanceEx(int socket, int timeout, const char *text1, const char *text2,
                               const char *text3, const char *text4, const char *text5, char **reply,
                               int verbose)
{
    AsmExchange x;
    InitASMRequestBlock(&x.request, ASM_FN_START_INSTANCE);
    asm_instance_params(x.request, timeout, true, text1, text2, text3, text4, text5);
    // Cleared before the call, so a null reply afterwards means that no usable response came,
    // while an empty string means a response without text.
    if (reply)
        *reply = nullptr;
    bool received = false;
    int rc = asm_call(socket, timeout, x, verbose, &received);
    // The reply is filled for a failing status too, so the server's message reaches the caller,
    // who must free it. More than one message gives ASM_INVALID_DATA in place of the status and
    // leaves the reply null.
    if (reply && received) {
        // The response's single message, if any, is the reply.
        if (x.response->count == 0)
            *reply = asm_strsave("");
        else if (x.response->count == 1)
            *reply = asm_strsave(x.response->first->text);
        else
            return ASM_INVALID_DATA;
    }
    return rc;
}

int ASM_StartServiceInstance(int socket, int timeout, const char *text1, const char *text2,
                             const char *text3, const char *text4, const char *text5, char **reply)
{
    return ASM_StartServiceInstanceEx(socket, timeout, text1, text2, text3, text4, text5, reply, 0);
}

int ASM_StopServiceInstanceEx(int socket, int timeout, const char *text1, const char *text2,
                              const char *text3, const char *text4, const char *text5, int verbose)
{
    AsmExchange x;
    InitASMRequestBlock(&x.request, ASM_FN_STOP_INSTANCE);
    asm_instance_params(x.request, timeout, false, text1, text2, text3, text4, text5);
    return asm_call(socket, timeout, x, verbose);
}

int ASM_StopServiceInstance(int socket, int timeout, const char *text1, const char *text2,
                            const char *text3, const char *text4, const char *text5)
{
    return ASM_StopServiceInstanceEx(socket, timeout, text1, text2, text3, text4, text5, 0);
}

// Opens its own local connection for a single request and closes it again, with no open or close
// request around it.
int ASM_PutInstanceID(int port, int timeout, const char *id)
{
    int limit = timeout == -1 ? -1 : timeout;
    int fd = SockConnectUnique("localhost", port, SOCK_OPT_RETRY, limit);
    if (fd < 0) {
        // The second attempt exchanges the port's two bytes, for a port given in the other byte
        // order: 1433 is 0x0599 and becomes 0x9905, or 39173.
        int swapped = ((port & 0xFF) << 8) | ((port >> 8) & 0xFF);
        fd = SockConnectUnique("localhost", swapped, SOCK_OPT_RETRY, limit);
    }
    if (fd < 0)
        return ASM_INVALID_SOCKET;
    AsmExchange x;
    InitASMRequestBlock(&x.request, ASM_FN_PUT_INSTANCE_ID);
    AddParamToASMRequestBlock(x.request, id ? id : "");
    // A time-out of -1 goes to the connect as it is, but becomes 0 for the exchange, the value
    // ASM_OpenConnectionEx uses as well.
    int rc = asm_call(fd, timeout == -1 ? 0 : timeout, x, 0);
    close(fd);
    return rc;
}

// ------------------------------------------------------------------ texts

namespace {
struct AsmText {
    int code;
    const char *text;
};
// The closing entry is recognised by its null text, not by its code, because 0 is also a real code
// in these tables.
constexpr AsmText asm_types[] = {
    {0, "unknown message"},       {1, "open connection"},     {2, "close connection"},
    {3, "get service instances"}, {4, "start service instance"}, {5, "stop service instance"},
    {6, "start all instances"},   {7, "stop all instances"},  {8, "put instance ID"},
    {9, "get files"},             {10, "put files"},          {0, nullptr},
};
constexpr AsmText asm_errors[] = {
    {0, "Succes"},
    {-1, "Invalid data"},
    {-2, "Invalid or unknown service"},
    {-3, "Service already started"},
    {-4, "Service not started"},
    {-5, "Service already stopped"},
    {-6, "Service not stopped"},
    {-7, "Version mismatch"},
    {-8, "Communication failed"},
    {-9, "Server timeout"},
    {-10, "No response"},
    {-11, "Address in use"},
    {-12, "Invalid socket"},
    {0, nullptr},
};
constexpr AsmText asm_states[] = {
    {0, "unknown"}, {1, "stopped"}, {2, "running"}, {3, "defined"}, {0, nullptr},
};
}  // namespace

// A linear search in which the first match wins. The result is a string constant and must not be
// freed, and an unlisted code gives the fallback, never null.
static const char *asm_lookup(const AsmText *table, int code, const char *fallback)
{
    for (const AsmText *t = table; t->text; ++t)
        if (t->code == code)
            return t->text;
    return fallback;
}

const char *ASM_GetMessageTypeMsg(int function) { return asm_lookup(asm_types, function, "unkown"); }
const char *ASM_GetErrorCodeMsg(int code) { return asm_lookup(asm_errors, code, "unknown"); }
const char *ASM_GetInstanceStatusMsg(int status) { return asm_lookup(asm_states, status, "unkown"); }
