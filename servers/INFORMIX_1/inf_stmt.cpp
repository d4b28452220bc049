// Statement entries of the row cursors: per session one circular list per
// operation (0 lock, 1 locked read, 2 read, 3 update, 4 delete, 5 insert,
// 6 count), a free list, and the process-wide limit of entries per session.
// An entry is reused when its row cursor asks for the same kind of
// statement again; at the limit the oldest entry of the cheapest operation
// is recycled (counts and locks first, reads last).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_stat.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_map.h"

namespace {

// The limit is compared with entry_count, which also covers the entries on the free list, and only
// when that list is empty. Lowering it therefore releases nothing by itself; it only stops further
// allocation.
int max_cursors_limit = 255;

// Indexes into the session's lists, tried from left to right: a read is given up only when the six
// other lists are empty.
constexpr int recycle_order[] = {6, 1, 0, 5, 4, 3, 2};
constexpr int free_order[] = {6, 1, 0, 5, 4, 3, 2};

void unlink_entry(InformixSessionInfo *info, InfQueryInfo *e)
{
    // A null next marks an entry that is in no list, so a second call does nothing.
    if (e->operation < 0 || e->operation > 6 || !e->next)
        return;
    // A reference, so that the assignments below change the session's own list head.
    InfQueryInfo *&head = info->lists[e->operation];
    if (e->next == e) {
        head = nullptr;
    } else {
        e->prev->next = e->next;
        e->next->prev = e->prev;
        // The next newest entry becomes the head, which leaves head->prev on the oldest one.
        if (head == e)
            head = e->next;
    }
    e->next = e->prev = nullptr;
}

// The free list is singly linked through next. The entry keeps its statement and cursor numbers
// and stays counted in entry_count, so taking it back later needs no check against the limit.
void to_free_list(InformixSessionInfo *info, InfQueryInfo *e)
{
    set_qinfo_cursor(e, nullptr);
    e->next = info->free_entries;
    e->prev = nullptr;
    info->free_entries = e;
}

// Closes and frees an unlinked entry's statement: 0, or -1 when FREE failed.
int drop_statement(InfQueryInfo *e)
{
    // The result of the close is dropped; only that of the free reaches the caller.
    if (e->stage & INF_STAGE_OPEN)
        close_int_cursor(e);
    return free_qinfo(e);
}

// The number of entries a release without row cursor frees.
int release_count()
{
    const char *v = std::getenv("INF_RELEASE_COUNT");
    if (!v || !*v)
        return 25;
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    long n = std::strtol(v, &end, 10);
    // Anything but a positive number counts as unset.
    if (errno || *end || n <= 0 || n > 1000000)
        return 25;
    // For example "40" gives 40 and "1000000" is still accepted, while "0", "-3", "12x" and
    // "2000000" all give 25.
    return static_cast<int>(n);
}

// Takes one entry out of its list for the caller to fill again; entry_count does not change. Null
// means that all lists are empty or that the statement could not be freed.
InfQueryInfo *get_used_entry(InformixSessionInfo *info)
{
    for (int op : recycle_order) {
        InfQueryInfo *head = info->lists[op];
        if (!head)
            continue;
        InfQueryInfo *victim = head->prev;   // the least recently inserted
        // A cursor still open is closed by force to make room.
        if (victim->stage & INF_STAGE_OPEN)
            dbs_stat_event(DBS_EV_FORCED_CLOSE, -1);
        unlink_entry(info, victim);
        set_qinfo_cursor(victim, nullptr);
        if (drop_statement(victim) < 0) {
            // The entry is already unlinked, so without this it would be lost while still counted.
            // This request fails, but a later one can take the entry from the free list.
            to_free_list(info, victim);
            return nullptr;
        }
        return victim;
    }
    dbs_errno = DBS_BAD_CURSOR;
    log_mesg(__FILE__, __LINE__, "get_used_entry", 0, "No entry found in get_used_entry. Error %d.\n", dbs_errno);
    return nullptr;
}

}  // namespace

void set_max_cursor_limit(int n) { max_cursors_limit = n; }
int get_max_cursor_limit(void) { return max_cursors_limit; }

// Numbers are incremented before use, so the first new entry after this gets n + 1. A
// limit_reached of 0 means that only the process-wide limit applies.
void set_start_cursor_id(int n, InformixSessionInfo *info)
{
    info->last_stmt = n;
    info->last_cursor = n;
    info->limit_reached = 0;
}

void set_current_cursor_limit(int n, InformixSessionInfo *info)
{
    // With last_stmt at 120 and n at 20 the session recycles from 100 entries on. A result of 0 or
    // less has no effect, as get_q_info tests for a positive value.
    info->limit_reached = info->last_stmt - n;
    log_mesg(__FILE__, __LINE__, "INFORMIX_CURSOR", 0,
             "Session %d: the server takes no further statements; entries are recycled from %d on (limit %d).\n",
             info->session_number, info->limit_reached, max_cursors_limit);
}

// Clears the links without repairing the neighbours, so an entry that is still in a list must be
// unlinked first.
void reset_q_info(InfQueryInfo *e)
{
    set_qinfo_cursor(e, nullptr);
    e->owner = nullptr;
    e->action = 0;
    e->stage = 0;
    e->next = e->prev = nullptr;
}

// Keeps the link between entry and block one to one in both directions: the entry's former block
// and the block's former entry each lose their pointer. A null block only detaches the entry.
void set_qinfo_cursor(InfQueryInfo *e, InfCursorInfo *block)
{
    if (e->block && e->block != block && e->block->entry == e)
        e->block->entry = nullptr;
    if (block) {
        if (block->entry && block->entry != e)
            block->entry->block = nullptr;
        block->entry = e;
    }
    e->block = block;
}

// The new entry goes in before the head and becomes the head. After adding A, B and C the head is
// C, next leads to B and then A, and head->prev is A, the oldest.
void add_q_entry(InfQueryInfo **list, InfQueryInfo *e)
{
    if (!*list) {
        e->next = e->prev = e;
    } else {
        InfQueryInfo *head = *list;
        e->next = head;
        e->prev = head->prev;
        head->prev->next = e;
        head->prev = e;
    }
    *list = e;
}

// Looks for an entry in this order: a matching one in the operation's list, a free one, a recycled
// one at the limit, a new one. A match keeps its stage, so the caller can skip preparing it; the
// others come back with stage 0. Null is returned with dbs_errno set.
InfQueryInfo *get_q_info(InformixSessionInfo *info, InfCursorInfo *block, int32_t qep, DbsCursor *owner, int operation,
                         int action, int index)
{
    if (!info || operation < 0 || operation > 6)
        return dbs_errno = DBS_ILLEGAL_STATE, nullptr;
    // INF_Q_HASH1 wins when both bits are set.
    int direction = (qep & INF_Q_HASH1) ? 2 : (qep & INF_Q_HASH2) ? 4 : 1;
    const DbsIndex *x = block ? block->index : nullptr;
    if (InfQueryInfo *head = info->lists[operation]) {
        InfQueryInfo *e = head;
        do {
            bool match = false;
            switch (operation) {
            // A statement names its table: a locked read is reused only by
            // its own row cursor, and only on the index it positions on.
            case 0: case 6: match = e->owner == owner && e->action == action; break;
            case 1: match = e->owner == owner && e->action == action && e->index_number == index; break;
            case 2:
                // The block must still be linked to this entry; once set_qinfo_cursor has given
                // the block another entry, this one no longer matches.
                match = e->owner == owner && e->index_number == index && e->direction == direction && e->block == block &&
                        cmp_q_type(e->action, action, x);
                if (match && (log_level & DBSLOG_DEBUG))
                    dbs_debug("In get_q_info GOT PERFECT MATCH %d\n", e->stmt);
                break;
            default: match = e->owner == owner; break;
            }
            if (match) {
                // A match is not moved to the front, so the age used for recycling is that of
                // insertion, not of last use.
                set_qinfo_cursor(e, block);
                return e;
            }
            e = e->next;
        } while (e != head);
    }
    if (operation == 2 && (qep & INF_Q_CONTINUE) && block) {
        // Without a matching entry there is no open statement to go on fetching from, so the
        // request to continue is withdrawn.
        block->qep &= ~INF_Q_CONTINUE;
        dbs_debug("In get_q_info(), FETCH_OPT is on, but no proper Q_INFO found.\n");
    }
    InfQueryInfo *e = nullptr;
    if (info->free_entries) {
        e = info->free_entries;
        info->free_entries = e->next;
        e->next = nullptr;
        dbs_debug("In get_q_info GOT FREE %d\n", e->stmt);
    } else if (info->entry_count >= max_cursors_limit ||
               (info->limit_reached > 0 && info->entry_count >= info->limit_reached)) {
        e = get_used_entry(info);
        if (!e) {
            if (!dbs_errno)
                dbs_errno = DBS_BAD_CURSOR;
            return nullptr;
        }
        dbs_debug("In get_q_info GOT USED %d\n", e->stmt);
    } else {
        e = static_cast<InfQueryInfo *>(std::calloc(1, sizeof(InfQueryInfo)));
        if (!e)
            return dbs_errno = DBS_MEMORY, nullptr;
        // Both numbers stay with the entry until it is freed, through each reuse.
        e->stmt = ++info->last_stmt;
        e->cursor = ++info->last_cursor;
        e->session = info;
        ++info->entry_count;
        dbs_debug("In get_q_info GOT NEW %d\n", e->stmt);
    }
    e->owner = owner;
    e->index_number = index;
    e->operation = operation;
    e->action = action;
    e->direction = direction;
    e->stage = 0;
    e->session = info;
    // Bit 4 makes close_all_q_info pass over a read entry.
    e->cursor_options = owner && (owner->state & 4) ? 4 : 0;
    set_qinfo_cursor(e, block);
    add_q_entry(&info->lists[operation], e);
    return e;
}

// The entry goes to the free list even when freeing its statement fails; the caller learns of that
// only from the result.
int rm_q_info(InfQueryInfo *e)
{
    InformixSessionInfo *info = e->session;
    unlink_entry(info, e);
    set_qinfo_cursor(e, nullptr);
    int rc = drop_statement(e);
    to_free_list(info, e);
    return rc;
}

// With a cursor, all its entries except keep are released; without one, up to release_count()
// entries of any owner. Operations go from 6 down to 0, unlike recycle_order. With a count of 3,
// two count entries and five inserts, both counts and the oldest insert go.
int release_qinfo(DbsCursor *cursor, InformixSessionInfo *info, InfQueryInfo *keep)
{
    if (!info)
        return 0;
    dbs_debug("In release_qinfo cursor %p inf_session %p (%d)\n", static_cast<void *>(cursor), static_cast<void *>(info),
              info->entry_count);
    // -1 stands for no limit: it is never decremented, so it never reaches 0.
    int budget = cursor ? -1 : release_count();
    dbs_debug("In release_qinfo free_count = %d\n", budget);
    int rc = 0;
    for (int op = 6; op >= 0 && budget != 0; --op) {
        // Oldest first, collected before the list changes.
        std::vector<InfQueryInfo *> entries;
        if (InfQueryInfo *head = info->lists[op]) {
            InfQueryInfo *e = head->prev;
            do {
                entries.push_back(e);
                e = e->prev;
            } while (e != head->prev);
        }
        for (InfQueryInfo *e : entries) {
            if (budget == 0)
                break;
            if (e == keep || (cursor && e->owner != cursor))
                continue;
            dbs_debug("victim q_info %d\n", e->stmt);
            // A failure is remembered but does not stop the loop, and the entry still uses up
            // budget.
            if (rm_q_info(e) < 0)
                rc = -1;
            if (budget > 0)
                --budget;
        }
    }
    return rc;
}

// Only the stage is changed here, no statement is sent. The other stage bits stay, so a prepared
// statement remains marked as prepared.
void close_all_q_info(InformixSessionInfo *info)
{
    if (!info)
        return;
    for (InfQueryInfo *head : info->lists) {
        if (!head)
            continue;
        InfQueryInfo *e = head;
        do {
            if (!(e->operation == 2 && (e->cursor_options & 4))) {
                // The server closed it with the transaction: a close for the statistics.
                if (e->stage & INF_STAGE_OPEN)
                    dbs_stat_event(DBS_EV_CLOSE, -1);
                e->stage = (e->stage & ~INF_STAGE_OPEN) | INF_STAGE_CLOSED;
            }
            e = e->next;
        } while (e != head);
    }
}

// Marks the whole read list closed, including the entries with option 4 that close_all_q_info
// leaves alone.
void close_hold_q_info(InformixSessionInfo *info)
{
    if (!info || !info->lists[2])
        return;
    InfQueryInfo *head = info->lists[2], *e = head;
    do {
        if (e->stage & INF_STAGE_OPEN)
            dbs_stat_event(DBS_EV_CLOSE, -1);
        e->stage = (e->stage & ~INF_STAGE_OPEN) | INF_STAGE_CLOSED;
        e = e->next;
    } while (e != head);
}

void close_q_info_all_sessions(void)
{
    // Sessions without Informix data are passed over by the null test in close_all_q_info.
    if (!dbs_server)
        return;
    for (DbsSession *list : {dbs_server->active_sessions, dbs_server->detached_sessions})
        for (DbsSession *s = list; s; s = s->next)
            close_all_q_info(static_cast<InformixSessionInfo *>(s->dbms_private));
}

// Stops at the first close that fails, leaving later insert cursors in the list as they are.
int close_insert_cursors(InformixSessionInfo *info)
{
    if (!info || !info->lists[5])
        return 0;
    InfQueryInfo *head = info->lists[5], *e = head;
    do {
        if ((e->stage & INF_STAGE_INSERT_CURSOR) && (e->stage & INF_STAGE_OPEN) && close_int_cursor(e) < 0)
            return -1;
        e = e->next;
    } while (e != head);
    return 0;
}

void free_q_info(InformixSessionInfo *info)
{
    if (!info)
        return;
    for (int op : free_order) {
        // unlink_entry moves the head on, so reading it again each time empties the list.
        while (InfQueryInfo *e = info->lists[op]) {
            unlink_entry(info, e);
            // Detached before the free, or the block would keep a pointer to released memory.
            set_qinfo_cursor(e, nullptr);
            drop_statement(e);
            std::free(e);
            --info->entry_count;
        }
    }
    while (InfQueryInfo *e = info->free_entries) {
        info->free_entries = e->next;
        std::free(e);
        --info->entry_count;
    }
}

// After a commit or an abort: the statement entries of the session's row
// cursors are all taken as not recently used.
void reset_use_stamps(DbsSession *session)
{
    auto *info = session ? static_cast<InformixSessionInfo *>(session->dbms_private) : nullptr;
    if (!info)
        return;
    // Entries on the free list keep their stamp.
    for (InfQueryInfo *head : info->lists) {
        InfQueryInfo *e = head;
        if (e)
            do {
                e->use_stamp = 0;
                e = e->next;
            } while (e && e != head);
    }
}
