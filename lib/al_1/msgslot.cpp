// Message slots: System V message queues used as mailboxes between the
// processes of one installation. A slot is named by its key (ftok of a path
// and a small id) or by its queue id.
//
// Invariants: the group of the installation root is the access boundary. A
// slot is created with access for its owner and that group (0660, the
// queue's group set to the root's); without a root whose group can be read
// it is its owner's only (0600). A queue is used only when it grants nothing
// to others and either this user made and owns it or it belongs to the
// installation's group, so that no one outside the installation can put a
// message into it or take one out (keys made with ftok are easy to guess,
// and a queue made first by an outsider under the same key is refused).
#include "lib/al_1/proc.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/env.h"

static constexpr int MSLOT_MODE = 0600;
static constexpr int MSLOT_SHARED_MODE = 0660;

struct MsltMessage {
    long type;
    char text[MSLOT_TEXT_MAX];
};

bool mslt_installation_group(gid_t *gid)
{
    // A question, not an operation of the caller's: errno stays as it was.
    int saved = errno;
    const char *root = get_vse();
    struct stat st;
    bool found = root && *root && stat(root, &st) == 0;
    if (found)
        *gid = st.st_gid;
    errno = saved;
    return found;
}

int mslt_share_with_installation(int qid)
{
    gid_t group;
    struct msqid_ds info;
    if (!mslt_installation_group(&group) || msgctl(qid, IPC_STAT, &info) != 0)
        return -1;
    info.msg_perm.gid = group;
    info.msg_perm.mode = (info.msg_perm.mode & ~0777) | MSLOT_SHARED_MODE;
    return msgctl(qid, IPC_SET, &info) == 0 ? 0 : -1;
}

int mslt_usable(int qid)
{
    struct msqid_ds info;
    if (msgctl(qid, IPC_STAT, &info) != 0)
        return -1;
    uid_t me = geteuid();
    gid_t group;
    bool mine = info.msg_perm.uid == me && info.msg_perm.cuid == me;
    bool installation = mslt_installation_group(&group) && info.msg_perm.gid == group;
    if ((info.msg_perm.mode & 007) != 0 || !(mine || installation)) {
        errno = EACCES;
        return -1;
    }
    return qid;
}

// The queue id of a usable slot, or -1 with errno.
static int mslt_check(int qid) { return mslt_usable(qid); }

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
        // Opened to the installation's group where it has one; a queue
        // that cannot be stays its owner's.
        if (qid >= 0) {
            int saved = errno;
            mslt_share_with_installation(qid);
            errno = saved;
        }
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
