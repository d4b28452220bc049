// The prepared-statement cache of a Level-2 session: statements keyed by
// their exact text and kind, in a circular list whose head is the most
// recently used entry. A hit lets a new cursor declare on the statement
// already prepared; at inf_prepare_cache_length entries the least fit one
// (by inf_stmt_least_fit_policy) is FREEd first.
#include <cstdlib>
#include <cstring>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_cursor.h"

namespace {

// Returns a reference to the session's own stmt_cache field, seen as an entry pointer, so an
// assignment to the result moves the head of the ring itself.
InformixCachedStatement *&head_of(InformixSessionInfo *info)
{
    return reinterpret_cast<InformixCachedStatement *&>(info->stmt_cache);
}

// Takes the entry out of the ring without freeing it. The null next pointer it leaves behind marks
// an entry outside the ring, so a second call returns early and cache_count is not lowered twice.
void unlink(InformixSessionInfo *info, InformixCachedStatement *e)
{
    InformixCachedStatement *&head = head_of(info);
    if (!e->next)
        return;
    // An entry that is its own neighbour is the last one, so the ring becomes empty. Otherwise the
    // neighbours are joined, and the head moves on if it was this entry.
    if (e->next == e) {
        head = nullptr;
    } else {
        e->prev->next = e->next;
        e->next->prev = e->prev;
        if (head == e)
            head = e->next;
    }
    e->next = e->prev = nullptr;
    info->cache_count--;
}

// The entry must be outside the ring, as its old neighbours are not repaired here. It goes between
// the tail and the old head and then becomes the head: C put on the ring A, B gives C, A, B, with
// B still the tail.
void put_at_head(InformixSessionInfo *info, InformixCachedStatement *e)
{
    InformixCachedStatement *&head = head_of(info);
    if (!head) {
        e->next = e->prev = e;
    } else {
        e->next = head;
        e->prev = head->prev;
        head->prev->next = e;
        head->prev = e;
    }
    head = e;
    info->cache_count++;
}

// Frees the entry with its links and text but touches neither ring nor cursors, so unlink and
// detach_cursors come first for an entry that was in use. The next link is read before the current
// one is freed.
void free_entry(InformixCachedStatement *e)
{
    for (StatementTableLink *l = e->links, *next; l; l = next) {
        next = l->next;
        std::free(l);
    }
    std::free(e->text);
    std::free(e);
}

// Cursors of the session that use the entry lose it: their next execute
// makes and prepares a new one.
void detach_cursors(InformixSessionInfo *info, InformixCachedStatement *e)
{
    dbs_debug("\nUpdating cursors on stmt[%#lx]\n", reinterpret_cast<unsigned long>(e));
    // A cursor has one next pointer per list, and its INF_L2S_IN_OPEN bit tells which of them to
    // follow.
    for (auto *list : {static_cast<InformixL2Cursor *>(info->l2_open), static_cast<InformixL2Cursor *>(info->l2_break)})
        for (InformixL2Cursor *c = list; c; c = (c->state & INF_L2S_IN_OPEN) ? c->next_open : c->next_break)
            if (c->statement == e) {
                c->state &= ~(INF_L2S_PREPARED | INF_L2S_CACHED);
                c->statement = nullptr;
                dbs_debug("\nSTMT_CACHE: inf_cursor->inf_stmt set to null for %#lx\n", reinterpret_cast<unsigned long>(c));
            }
}

// Appends a link for the table at the end of the entry's list; a null table counts as success. The
// link keeps the pointer to the table code and no copy, and free_entry does not free that string.
bool add_link(InformixCachedStatement *e, DbsTableDD *dd)
{
    if (!dd)
        return true;
    auto *l = static_cast<StatementTableLink *>(std::calloc(1, sizeof(StatementTableLink)));
    if (!l)
        return false;
    l->table_code = dd->table;
    l->company = dd->physical_company;
    StatementTableLink **tail = &e->links;
    while (*tail)
        tail = &(*tail)->next;
    *tail = l;
    return true;
}

}  // namespace

// Statements and cursors draw from one sequence: the result is one above the larger counter, and
// all four counters take it. With last_stmt 7 and last_cursor 9 it is 10, which neither has used.
int inf_next_number(InformixSessionInfo *info)
{
    int n = (info->last_stmt > info->last_cursor ? info->last_stmt : info->last_cursor) + 1;
    info->last_stmt = info->last_cursor = n;
    info->cursor_counter = info->last_stmt_number = n;
    return n;
}

InformixCachedStatement *chk_stmt_in_cache(const char *text, int kind, InformixSessionInfo *info)
{
    InformixCachedStatement *head = head_of(info);
    if (!head || !text)
        return nullptr;
    auto length = static_cast<int32_t>(std::strlen(text));
    InformixCachedStatement *e = head;
    do {
        // Kind and length are compared first, so memcmp runs on texts of equal length alone. A hit
        // counts one more reference and moves the entry to the head, which keeps the ring in order
        // of last use.
        if (e->kind == kind && e->length == length && std::memcmp(e->text, text, static_cast<size_t>(length)) == 0) {
            e->references++;
            if (e != head) {
                dbs_debug("STMT_CACHE: Refresh Stmt Q on New Ref...\n");
                unlink(info, e);
                put_at_head(info, e);
            }
            return e;
        }
        e = e->next;
    } while (e != head);
    return nullptr;
}

int remove_least_fit_stmt(InformixSessionInfo *info)
{
    InformixCachedStatement *head = head_of(info);
    if (!head)
        return 0;
    dbs_debug("\nSTMT_CACHE: Removing least fit statement\n");
    // The entry before the head is the least recently used one, and it stays the victim unless the
    // policy is 2.
    InformixCachedStatement *victim = head->prev;
    if (inf_env.stmt_least_fit_policy == 2) {
        // From the least recently used towards the head: the first with the fewest references.
        for (InformixCachedStatement *e = head->prev;; e = e->prev) {
            // The strict comparison leaves a tie to the older entry: with references 3, 1, 1 from
            // the tail on, the second one is chosen.
            if (e->references < victim->references)
                victim = e;
            if (e == head)
                break;
        }
    }
    dbs_debug("STMT_CACHE: Victim[%#lx] ID %d\n", reinterpret_cast<unsigned long>(victim), victim->number);
    unlink(info, victim);
    // Cursors may still point at the victim whatever its count, so they are detached before its
    // memory goes.
    detach_cursors(info, victim);
    if (victim->prepared && inf_free(victim->number, 0, 16) < 0) {
        // The entry is already out of the ring here, so it is released even when the FREE fails;
        // the -1 makes mk_inf_stmt give up its new entry.
        free_entry(victim);
        return -1;
    }
    free_entry(victim);
    dbs_debug("\nSTMT_CACHE: Removing least fit statement - Done\n");
    return 0;
}

InformixCachedStatement *mk_inf_stmt(InformixL2Cursor *l2, InformixSessionInfo *info, DbsTableDD *linked)
{
    auto *e = static_cast<InformixCachedStatement *>(std::calloc(1, sizeof(InformixCachedStatement)));
    if (!e)
        return dbs_errno = DBS_MEMORY, nullptr;
    dbs_debug("\nMake inf statement:%#lx\n", reinterpret_cast<unsigned long>(e));
    e->text = static_cast<char *>(std::malloc(static_cast<size_t>(l2->length) + 1));
    if (!e->text) {
        std::free(e);
        return dbs_errno = DBS_MEMORY, nullptr;
    }
    // The terminator is copied too, so l2->text must hold length + 1 bytes.
    std::memcpy(e->text, l2->text, static_cast<size_t>(l2->length) + 1);
    e->length = l2->length;
    e->kind = l2->owner->action;
    e->references = 1;
    bool linked_ok = true;
    // A SELECT, or a statement with no single table known, is linked to all tables of the owner;
    // another statement is linked to its one table, with the linked argument preferred over the
    // cursor's. remove_linked_stmts_from_cache finds the entry by these links.
    if (e->kind == QDB_ACT_SELECT || !(linked || l2->table)) {
        for (DbsTableDD **t = l2->owner->tables; t && *t && linked_ok; ++t)
            linked_ok = add_link(e, *t);
    } else {
        linked_ok = add_link(e, linked ? linked : l2->table);
    }
    if (!linked_ok) {
        free_entry(e);
        return dbs_errno = DBS_MEMORY, nullptr;
    }
    // Room is made while the new entry is still outside the ring, so it cannot be its own victim.
    // On an empty cache the removal returns 0 and the entry goes in whatever the limit.
    if (info->cache_count >= inf_env.prepare_cache_length && remove_least_fit_stmt(info) < 0) {
        free_entry(e);
        return nullptr;
    }
    e->number = inf_next_number(info);
    dbs_debug("STMT_CACHE: Allocate new STMT ID %d\n", e->number);
    put_at_head(info, e);
    dbs_debug("\nSTMT_CACHE: Put Inf. stmt [%#lx] in list: ID = %d\n", reinterpret_cast<unsigned long>(e), e->number);
    return e;
}

int get_stmt_id(const InformixL2Cursor *l2)
{
    return inf_env.use_prepare_cache && l2->statement ? l2->statement->number : l2->cursor_number;
}

int decr_noref_on_stmt(InformixL2Cursor *l2)
{
    if (!inf_env.use_prepare_cache) {
        if (l2->state & INF_L2S_PREPARED)
            return inf_free(l2->cursor_number, 0, 16);
        return 0;
    }
    InformixCachedStatement *e = l2->statement;
    if (!e)
        return 0;
    dbs_debug("\nSTMT_CACHE: Decrementing no. of references on stmt[%#lx]\n", reinterpret_cast<unsigned long>(e));
    // With the cache on, a prepared entry stays in the ring even at zero references, ready for a
    // later cursor with the same text.
    l2->statement = nullptr;
    e->references--;
    if (!e->prepared) {
        // Its prepare failed: nothing to FREE on the server.
        unlink(l2->info, e);
        detach_cursors(l2->info, e);
        free_entry(e);
    }
    return 0;
}

int remove_linked_stmts_from_cache(const char *table_code, int company, InformixSessionInfo *info)
{
    if (!info || !table_code)
        return 0;
    dbs_debug("\nSearching cache for linked statements [table : %s]\n", table_code);
    // Removing an entry frees the one the walk stands on, so the scan starts again from the new
    // head until a full round finds no link to the table.
    for (bool again = true; again;) {
        again = false;
        InformixCachedStatement *head = head_of(info), *e = head;
        if (!head)
            break;
        do {
            bool linked = false;
            for (StatementTableLink *l = e->links; l && !linked; l = l->next)
                linked = l->company == company && std::strcmp(l->table_code, table_code) == 0;
            if (linked) {
                dbs_debug("\nFound: Statement[%d]\n", e->number);
                unlink(info, e);
                detach_cursors(info, e);
                if (e->prepared)
                    inf_free(e->number, 0, 16);   // a failure changes nothing: the entry goes
                free_entry(e);
                again = true;
                break;
            }
            e = e->next;
        } while (e != head);
    }
    return 0;
}

void free_stmt_pool(InformixSessionInfo *info)
{
    if (!info)
        return;
    dbs_debug("\nFree Statement Pool...\n");
    // The head is read afresh on each round, as unlink moves it on and leaves it null after the
    // last entry. Failures of the server's FREE do not stop the loop.
    while (InformixCachedStatement *e = head_of(info)) {
        unlink(info, e);
        detach_cursors(info, e);
        if (e->prepared)
            inf_free(e->number, 0, 16);
        free_entry(e);
    }
    info->cache_count = 0;
}
