// Message slots: System V message queues used as mailboxes between the
// processes of one user. A slot is named by its key (ftok of a path and a
// small id) or by its queue id.
//
// Invariants: a slot is created with access for its owner only (0600); a
// queue is used only when both its owner and its creator are the effective
// user of this process and it grants nothing to group or others, so that
// no other user can put a message into it or take one out (keys made with
// ftok are easy to guess, and a queue made first by someone else under the
// same key is refused).
#include "lib/al_1/proc.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/select.h>
#include <unistd.h>

static constexpr int MSLOT_MODE = 0600;

struct MsltMessage {
    long type;
    char text[MSLOT_TEXT_MAX];
};

// The queue id of a usable slot, or -1 with errno.
static int mslt_check(int qid)
{
    struct msqid_ds info;
    if (msgctl(qid, IPC_STAT, &info) != 0)
        return -1;
    uid_t me = geteuid();
    if (info.msg_perm.uid != me || info.msg_perm.cuid != me || (info.msg_perm.mode & 077) != 0) {
        errno = EACCES;
        return -1;
    }
    return qid;
}

static int mslt_resolve(int slot, int slot_is_queue_id)
{
    if (slot_is_queue_id) {
        if (slot == -1) {
            errno = EINVAL;
            return -1;
        }
        return mslt_check(slot);
    }
    int qid = msgget(static_cast<key_t>(slot), 0);
    return qid < 0 ? -1 : mslt_check(qid);
}

int MSltOpen(int id, const char *path, int recreate, int want_queue_id)
{
    errno = 0;
    key_t key = ftok(path, id);
    if (key == static_cast<key_t>(-1))
        return -1;
    int qid = msgget(key, 0);
    if (recreate) {
        if (qid >= 0 && msgctl(qid, IPC_RMID, nullptr) != 0)
            return -1;   // someone else's queue under this key: leave it
        errno = 0;
        qid = msgget(key, IPC_CREAT | IPC_EXCL | MSLOT_MODE);
    } else if (qid >= 0) {
        qid = mslt_check(qid);
    }
    if (qid < 0 || errno != 0)
        return -1;
    return want_queue_id ? qid : static_cast<int>(key);
}

int MSltSend(int slot, int type, const char *text, int length, int slot_is_queue_id)
{
    errno = 0;
    if (length < 0 || length > MSLOT_TEXT_MAX) {
        errno = length < 0 ? EINVAL : E2BIG;
        return 0;
    }
    int qid = mslt_resolve(slot, slot_is_queue_id);
    if (qid < 0)
        return 0;
    MsltMessage message;
    message.type = type == 0 ? 1 : type;
    size_t copy = text != nullptr ? strnlen(text, static_cast<size_t>(length)) : 0;
    if (copy < static_cast<size_t>(length))
        copy++;   // the zero end byte belongs to the text
    if (copy > 0)
        std::memcpy(message.text, text, copy);
    std::memset(message.text + copy, 0, static_cast<size_t>(length) - copy);
    msgsnd(qid, &message, static_cast<size_t>(length), IPC_NOWAIT);
    return errno == 0 ? 1 : 0;
}

static void mslt_pause_10ms(void)
{
    struct timeval tv = {0, 10000};
    select(0, nullptr, nullptr, nullptr, &tv);
}

int MSltRecv(int slot, int type, int timeout, char *text, int *length, int slot_is_queue_id)
{
    errno = 0;
    *length = 0;
    int qid = mslt_resolve(slot, slot_is_queue_id);
    if (qid < 0) {
        *length = -1;
        return -1;
    }
    MsltMessage message;
    ssize_t got;
    if (timeout < 0) {
        got = msgrcv(qid, &message, sizeof message.text, type, 0);
    } else {
        got = msgrcv(qid, &message, sizeof message.text, type, IPC_NOWAIT);
        for (int left = timeout; got < 0 && errno == ENOMSG && left > 0;) {
            left -= 10;
            mslt_pause_10ms();
            got = msgrcv(qid, &message, sizeof message.text, type, IPC_NOWAIT);
        }
    }
    if (got < 0) {
        *length = -1;
        return -1;
    }
    errno = 0;
    *length = static_cast<int>(got);
    size_t copy = strnlen(message.text, static_cast<size_t>(got));
    std::memcpy(text, message.text, copy);
    text[copy] = '\0';
    return static_cast<int>(message.type);
}

int MSltClose(int slot, int slot_is_queue_id)
{
    int qid = mslt_resolve(slot, slot_is_queue_id);
    if (qid < 0)
        return -1;
    return msgctl(qid, IPC_RMID, nullptr);
}
