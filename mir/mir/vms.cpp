// Messages and post boxes (see vms.h).
#include "mir/mir/vms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/ds_1/ds_event.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/bi_event.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/vshell.h"

constexpr int VMS_DEBUG_MULACT = 0x80;

#define VMS_TRACE(...)                                                    \
    do {                                                                  \
        if (DEBUG_LEVEL & VMS_DEBUG_MULACT) vsh_mesg(__VA_ARGS__); \
    } while (0)

// One name of a process's mask list.
struct VmsMaskNode {
    VmsMaskNode *next;
    char name[VMS_MASK_MAX + 1];
};

static int vms_pid(void) { return proces_header ? proces_header->pid : 0; }

static uint32_t vms_status(const ProcessHeader *p) { return p == proces_header ? _cpu.status : p->cpu.status; }

// The queues of a process as the bucket functions take them.
struct VmsQueueView {
    explicit VmsQueueView(VmsBucket *&first, VmsBucket *&last) : first_(first), last_(last)
    {
        queue.first = first;
        queue.last = last;
    }
    ~VmsQueueView()
    {
        first_ = queue.first;
        last_ = queue.last;
    }
    VmsBucketQueue queue;

private:
    VmsBucket *&first_;
    VmsBucket *&last_;
};

static int vms_memory_id(const ProcessHeader *p) { return p == INIT_PROCES ? 0 : p->memory_id; }

static std::string vms_arg_text(int k, int max, int mode)
{
    std::string buffer(size_t(max) + 1, '\0');
    _get_sval(vm_arg(k), buffer.data(), max + 1, mode);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// The caller waits in a receive: the call runs again when it is woken.
static void vms_wait(uint32_t bits)
{
    _cpu.status |= CPU_ENTRY | bits;
    if (proces_header) {
        proces_header->cpu.status = _cpu.status;
        make_sleeping(proces_header);
    }
    interp_end_slice();
}

// ---------------------------------------------------------------- post box

// The bucket a post box gave up last, kept for the next bucket sent to the
// same process instead of being freed and allocated again: two processes
// that answer each other would otherwise pay for both at every text. It
// stays in its process's allocation group, so it still goes with the
// process; a process is forgotten here before its memory is freed
// (vms_drop_post). One kept bucket per slot, the slot by process id.
struct VmsSpareBucket {
    const ProcessHeader *owner;   // null: the slot is free
    VmsBucket *bucket;
    int capacity;                 // bytes of text it has room for
};
static VmsSpareBucket vms_spare_buckets[16];

static VmsSpareBucket &vms_spare_slot(const ProcessHeader *p)
{
    return vms_spare_buckets[unsigned(p->pid) % std::size(vms_spare_buckets)];
}

// A bucket of at least `length` bytes of text for p's post box, in p's
// allocation group: its kept one when that is large enough, else a new one.
static VmsBucket *vms_post_bucket(ProcessHeader *p, int length)
{
    VmsSpareBucket &slot = vms_spare_slot(p);
    if (slot.owner == p && slot.capacity >= length) {
        VmsBucket *b = slot.bucket;
        slot = VmsSpareBucket{};
        return b;
    }
    return static_cast<VmsBucket *>(mal_allocater(long(sizeof(VmsBucket) + size_t(length)),
                                                  MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                                                  vms_memory_id(p)));
}

// A bucket p's post box is done with: kept for p when its slot is free or
// holds a smaller one of p's, else freed.
static void vms_post_bucket_done(ProcessHeader *p, VmsBucket *b, int capacity)
{
    VmsSpareBucket &slot = vms_spare_slot(p);
    if (p == INIT_PROCES || (slot.owner == p && slot.capacity >= capacity)) {
        mal_free(b);
        return;
    }
    if (slot.owner) mal_free(slot.bucket);
    slot = VmsSpareBucket{p, b, capacity};
}

void vms_drop_post(ProcessHeader *p)
{
    if (!p) return;
    VmsSpareBucket &slot = vms_spare_slot(p);
    if (slot.owner != p) return;
    mal_free(slot.bucket);
    slot = VmsSpareBucket{};
}

// Queues the text in pid's post box; -1 when there is no such process.
static int vms_put_post(int pid, const char *text, int length)
{
    // The initial process (id 0) runs no 4GL code: it has no post box.
    ProcessHeader *to = get_process(pid);
    if (!to) return -1;
    if (vms_status(to) & CPU_WAIT_BUCKET) {
        if (to->state == PROC_SLEEP) make_running(to);
    }
    if (!text || length < 0) length = 0;
    VmsBucket *b = vms_post_bucket(to, length);
    b->data = reinterpret_cast<char *>(b + 1);
    if (length) std::memcpy(b->data, text, size_t(length));
    b->name = nullptr;
    b->type = vms_pid();   // a post-box bucket's type word is its sender
    b->id = 0;
    b->length = length;
    VmsQueueView q(to->bucket_first, to->bucket_last);
    queue_bucket(&q.queue, b);
    return pid;
}

// The text of argument k in place, at most VMS_TEXT_MAX bytes up to its NUL.
static const char *vms_arg_in_place(int k, int *length)
{
    char *text = nullptr;
    int n = 0;
    VmValueCell *cell = vm_arg(k);
    if (cell && (cell->flags & SYM_KIND_ARRAY) == SYM_STRING && cell->value.p.data) {
        // A plain string, as get_sval gives it in place.
        text = cell->value.p.data;
        n = cell->size > 0 ? cell->size : 0;
    } else if (get_sval(cell, &text, &n, 0) != 0 || !text) {
        n = 0;
    }
    if (n > VMS_TEXT_MAX) n = VMS_TEXT_MAX;
    if (const void *nul = n > 0 ? std::memchr(text, 0, size_t(n)) : nullptr)
        n = int(static_cast<const char *>(nul) - text);
    *length = n;
    return text ? text : "";
}

int send_bucket(int argc)
{
    const int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    int length = 0;
    const char *text = argc >= 2 ? vms_arg_in_place(2, &length) : "";
    int r = vms_put_post(pid, text, length);
    if (r >= 0) VMS_TRACE("send_bucket %d to %d\n", vms_pid(), pid);
    vm_result_long(r);
    interp_builtin_kept_loop = true;
    return 1;
}

// The receive buffer of the message built-ins: the VM runs on one thread and
// every receive copies out of it before it returns.
static char vms_receive_area[VMS_TEXT_MAX + 1];

// Takes the first bucket of the own post box out of it; null when empty.
// The caller gives it back with vms_post_bucket_done once it is read.
static VmsBucket *vms_take_post(ProcessHeader *p)
{
    if (!p || !p->bucket_first) return nullptr;
    VmsQueueView q(p->bucket_first, p->bucket_last);
    return take_bucket(&q.queue, 0);
}

int receive_bucket(int argc)
{
    ProcessHeader *p = proces_header;
    VmsBucket *b = vms_take_post(p);
    if (!b) {
        vms_wait(CPU_WAIT_BUCKET);
        return 5;
    }
    const int sender = b->type;
    VMS_TRACE("receive_bucket %d from %d\n", vms_pid(), sender);
    _cpu.status &= ~CPU_WAIT_BUCKET;
    // The variable first: the result takes the place of the argument.
    if (argc >= 1) put_lval(vm_arg(1), sender);
    // The text goes from the bucket straight into the result.
    bucket_text_result(b, VMS_TEXT_MAX);
    vms_post_bucket_done(p, b, b->length);
    interp_builtin_kept_loop = true;
    return 3;
}

int send_wait(int argc)
{
    if (!(_cpu.status & RE_ENTRY)) {
        const int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
        int length = 0;
        const char *text = argc >= 2 ? vms_arg_in_place(2, &length) : "";
        if (vms_put_post(pid, text, length) < 0) {
            vm_result_long(-1);
            return 1;
        }
        VMS_TRACE("send_wait send %d to %d\n", vms_pid(), pid);
    }
    ProcessHeader *p = proces_header;
    VmsBucket *b = vms_take_post(p);
    if (!b) {
        vms_wait(CPU_WAIT_BUCKET | RE_ENTRY);
        return 5;
    }
    // The text is consumed unread.
    const int sender = b->type;
    vms_post_bucket_done(p, b, b->length);
    _cpu.status &= ~(CPU_WAIT_BUCKET | RE_ENTRY);
    VMS_TRACE("send_wait receive %d from %d\n", vms_pid(), sender);
    if (argc >= 1) put_lval(vm_arg(1), sender);
    vm_result_long(0);
    return 1;
}

// ---------------------------------------------------------------- masks of a process

// How many processes not yet destroyed hold each mask. A broadcast of a
// mask nobody holds offers the message to no process, so it need not walk
// them all: a VM with many processes would otherwise pay for every start,
// end and notice with one walk over all of them. (A process being destroyed
// still counts until its masks are dropped: the count may be too high, which
// only costs a walk, never too low.)
static std::map<std::string, int> vms_mask_holders;

static bool vms_mask_held(const char *mask)
{
    auto it = vms_mask_holders.find(mask);
    return it != vms_mask_holders.end() && it->second > 0;
}

int vms_holds_mask(const ProcessHeader *p, const char *mask)
{
    if (!p || !mask) return 0;
    for (auto *n = static_cast<const VmsMaskNode *>(p->message_masks); n; n = n->next)
        if (std::strcmp(n->name, mask) == 0) return 1;
    return 0;
}

void vms_add_mask(ProcessHeader *p, const char *mask)
{
    if (!p || !mask || !*mask || vms_holds_mask(p, mask)) return;
    auto *node = static_cast<VmsMaskNode *>(mal_allocater(
        sizeof(VmsMaskNode), MAL_FLAG_ZERO | MAL_FLAG_HEADER | (p == INIT_PROCES ? MAL_FLAG_OWN : MAL_FLAG_ID),
        vms_memory_id(p)));
    if (!node) return;
    std::snprintf(node->name, sizeof node->name, "%s", mask);
    auto **link = reinterpret_cast<VmsMaskNode **>(&p->message_masks);
    while (*link) link = &(*link)->next;
    *link = node;
    vms_mask_holders[node->name]++;
    VMS_TRACE("vms_add_mask '%s' for process %d\n", mask, p->pid);
}

void vms_delete_mask(ProcessHeader *p, const char *mask)
{
    if (!p || !mask || !*mask) return;
    for (auto **link = reinterpret_cast<VmsMaskNode **>(&p->message_masks); *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, mask) == 0) {
            VmsMaskNode *gone = *link;
            *link = gone->next;
            vms_mask_holders[gone->name]--;
            mal_free(gone);
            break;
        }
    }
    VMS_TRACE("vms_delete_mask '%s' for process %d\n", mask, p->pid);
}

void vms_drop_masks(ProcessHeader *p)
{
    if (!p) return;
    for (auto *n = static_cast<VmsMaskNode *>(p->message_masks); n; n = n->next) vms_mask_holders[n->name]--;
    // The nodes go with the process's memory.
    p->message_masks = nullptr;
}

static int vms_mask_builtin(int argc, bool add)
{
    std::string mask = argc >= 1 ? vms_arg_text(1, VMS_MASK_MAX, 1 | 2) : "";
    ProcessHeader *p = proces_header;
    if (argc >= 2) p = get_process(get_lval(vm_arg(2)));
    if (p) {
        if (add)
            vms_add_mask(p, mask.c_str());
        else
            vms_delete_mask(p, mask.c_str());
    }
    vm_result_long(0);
    return 1;
}

int vms_add_mask_4gl(int argc) { return vms_mask_builtin(argc, true); }
int vms_delete_mask_4gl(int argc) { return vms_mask_builtin(argc, false); }

// ---------------------------------------------------------------- messages

void vms_build_event(const int32_t *longs, int count, int sender, int32_t event[VMS_EVENT_WORDS])
{
    for (int i = 0; i < VMS_EVENT_WORDS; ++i) event[i] = longs && i < count ? longs[i] : 0;
    event[0] = VMS_EVENT_MESSAGE;
    event[1] = sender;
}

// The selector rule of the queue: 0 any type, positive that type, negative
// every type up to its absolute value.
static bool vms_selector_accepts(int selector, int type)
{
    if (selector == 0) return true;
    if (selector > 0) return type == selector;
    return int64_t(type) <= -int64_t(selector);
}

void handle_vms(ProcessHeader *p, VmsMessage *m)
{
    if (!p || !m) return;
    if (m->mask && !vms_holds_mask(p, m->mask)) return;
    if (m->event) {
        if (p->pid == 0) return;
        // The event is addressed to this receiver (word 2 of the display
        // form), so that the link's routing queues it there; a broadcast
        // posts one copy per receiver. The post wakes a receiver waiting for
        // events.
        DsEvent addressed;
        std::memcpy(&addressed, m->event, sizeof addressed);
        addressed.word[1] = p->pid;
        if (!ds_send_event(&addressed)) return;
    }
    const int length = m->length < 0 ? int(std::strlen(m->data ? m->data : "")) : m->length;
    const int sender = m->sender ? m->sender->pid : 0;
    {
        VmsQueueView q(p->message_first, p->message_last);
        put_bucket(&q.queue, m->data ? m->data : "", m->mask, sender, vms_memory_id(p), m->type, length);
    }
    VMS_TRACE("send_vms %d to %d %s '%.*s' mask '%s'\n", sender, p->pid, m->event ? "include event" : "",
              length, m->data ? m->data : "", m->mask ? m->mask : "null");
    if ((vms_status(p) & CPU_WAIT_MESSAGE) && p->state == PROC_SLEEP) {
        if (!p->waiting_for_message || vms_selector_accepts(p->wanted_message_type, m->type)) make_running(p);
    }
    m->delivered_to = p->pid;
}

struct VmsOffer {
    VmsMessage *message;
    ProcessHeader *except;
};

static void vms_offer(ProcessHeader *p, void *argument)
{
    auto *offer = static_cast<VmsOffer *>(argument);
    if (p != offer->except) handle_vms(p, offer->message);
}

// may_start: a broadcast nobody takes starts the mask file's object. The
// VM's own notices never do: a mask-file entry for a notice would start a
// process whose creation sends the notice again, without end.
static int vms_send_from(ProcessHeader *sender, const char *data, int length, const int32_t *longs,
                         int long_count, int type, const char *mask, int pid, bool may_start = false)
{
    DsEvent display_event{};
    VmsMessage m{};
    if (longs) {
        int32_t event[VMS_EVENT_WORDS];
        vms_build_event(longs, std::min(long_count, VMS_EVENT_WORDS), sender ? sender->pid : 0, event);
        // Without the display link's events the post fails: nothing is sent.
        evt_put_event(event, display_event.word);
        m.event = &display_event;
        type = 0;
    }
    m.data = data;
    m.length = length;
    m.mask = mask && *mask ? mask : nullptr;
    m.type = type;
    m.sender = sender;
    if (pid != 0) {
        if (ProcessHeader *to = get_process(pid)) handle_vms(to, &m);
        return m.delivered_to;
    }
    if (!m.mask) return 0;
    VmsOffer offer{&m, nullptr};
    if (vms_mask_held(m.mask)) loop_proc_list(vms_offer, &offer);
    if (m.delivered_to || !may_start) return m.delivered_to;
    if (VmsMaskEntry *entry = vms_find_mask(m.mask)) {
        if (ProcessHeader *started = create_vms_proces(entry)) {
            handle_vms(started, &m);
            if (!m.delivered_to) {
                const char *mask_kept = m.mask;
                m.mask = nullptr;
                handle_vms(started, &m);
                m.mask = mask_kept;
            }
        }
    }
    return m.delivered_to;
}

int send_vms(const char *data, int length, const int32_t *longs, int long_count, int type,
             const char *mask, int pid)
{
    return vms_send_from(proces_header, data, length, longs, long_count, type, mask, pid, true);
}

int vms_send(int argc)
{
    if (argc < 4) {
        vm_result_long(0);
        return 1;
    }
    std::string data;
    if (argc >= 5) {
        char *text = nullptr;
        int length = 0;
        get_sval(vm_arg(1), &text, &length, 0);
        // The explicit length may only shorten the text.
        int wanted = get_lval(vm_arg(5));
        int n = std::clamp(wanted, 0, std::max(length, 0));
        if (text && n > 0) data.assign(text, size_t(n));
    } else {
        data = vms_arg_text(1, VMS_TEXT_MAX, 2);
    }
    VmValueCell *what = vm_arg(2);
    std::vector<int32_t> longs;
    int type = 0;
    bool with_event = false;
    if (what && (what->flags & SYM_LONG) && (what->flags & SYM_ARRAY)) {
        char *values = nullptr;
        int32_t counts[1] = {0};
        if (get_aval(what, &values, SYM_LONG, 1, counts) == 0 && values) {
            int n = std::min(counts[0], VMS_EVENT_WORDS);
            longs.resize(size_t(std::max(n, 0)));
            if (n > 0) std::memcpy(longs.data(), values, size_t(n) * sizeof(int32_t));
        }
        with_event = true;
    } else if (what && (what->flags & SYM_KIND) == SYM_LONG) {
        type = get_lval(what);
    } else {
        vm_result_long(0);
        return 1;
    }
    std::string mask = vms_arg_text(3, VMS_MASK_MAX, 1 | 2);
    const int pid = get_lval(vm_arg(4));
    static const int32_t no_words[1] = {0};
    int r = send_vms(data.data(), int(data.size()), with_event ? (longs.empty() ? no_words : longs.data()) : nullptr,
                     int(longs.size()), type, mask.c_str(), pid);
    vm_result_long(r);
    return 1;
}

int receive_vms(char *buffer, int size, int no_wait, int selector, int *sender, int *length,
                char *mask_buffer, int mask_size)
{
    ProcessHeader *p = proces_header;
    if (mask_buffer && mask_size > 0) mask_buffer[0] = '\0';
    int found = -1;
    if (p) {
        VmsQueueView q(p->message_first, p->message_last);
        found = get_bucket(&q.queue, sender, buffer, size, mask_buffer, mask_size, selector, length);
    }
    if (found != 0) {
        if (no_wait) {
            if (sender) *sender = -1;
            if (length) *length = 0;
            if (buffer && size > 0) buffer[0] = '\0';
            return 0;
        }
        vms_wait(CPU_WAIT_MESSAGE);
        if (p) {
            p->waiting_for_message = 1;
            p->wanted_message_type = selector;
        }
        return -1;
    }
    _cpu.status &= ~CPU_WAIT_MESSAGE;
    VMS_TRACE("receive_vms %d from %d '%.*s' mask '%s'\n", vms_pid(), sender ? *sender : 0,
              length ? *length : 0, buffer ? buffer : "", mask_buffer ? mask_buffer : "");
    if (p) p->waiting_for_message = 0;
    return 0;
}

int vms_receive(int argc)
{
    int selector = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    int no_wait = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    char mask[VMS_MASK_MAX + 1];
    int sender = 0, length = 0;
    if (receive_vms(vms_receive_area, int(sizeof vms_receive_area), no_wait, selector, &sender, &length, mask,
                    sizeof mask) < 0)
        return 5;
    if (argc >= 1) put_lval(vm_arg(1), sender);
    if (argc >= 3) put_sval(vm_arg(3), mask, -1);
    s_assign_top(vms_receive_area, length);
    return 3;
}

int vms_receive_buffer(int argc)
{
    int selector = argc >= 3 ? get_lval(vm_arg(3)) : 0;
    int no_wait = argc >= 4 ? get_lval(vm_arg(4)) : 0;
    char mask[VMS_MASK_MAX + 1];
    int sender = 0, length = 0;
    if (receive_vms(vms_receive_area, int(sizeof vms_receive_area), no_wait, selector, &sender, &length, mask,
                    sizeof mask) < 0)
        return 5;
    if (argc >= 5) put_sval(vm_arg(5), mask, -1);
    int copied = 0;
    VmValueCell *target = argc >= 1 ? vm_arg(1) : nullptr;
    char *data = nullptr;
    int32_t bytes = 0;
    if (target && (target->flags & SYM_STRING) && get_adrs_and_size(target, &data, &bytes) == 0 && data) {
        copied = std::min(length, int(bytes));
        if (copied > 0) std::memcpy(data, vms_receive_area, size_t(copied));
        handle_end_after_copy(target, copied);
    }
    if (argc >= 2) put_lval(vm_arg(2), copied);
    vm_result_long(sender);
    return 1;
}

// ---------------------------------------------------------------- mask file

constexpr int VMS_MASK_BUCKETS = 17;
static VmsMaskEntry *vms_mask_table[VMS_MASK_BUCKETS];
static bool vms_mask_loaded = false;
static bool vms_init_done = false;

static unsigned vms_mask_hash(const char *name)
{
    unsigned h = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c) h = h * 31 + *c;
    return h % VMS_MASK_BUCKETS;
}

int vms_parse_mask_line(const char *line, VmsMaskEntry *entry)
{
    if (!line || !entry) return 0;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() > size_t(VMS_MASK_LINE_MAX)) return 0;
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i <= text.size() && fields.size() < 8; ++i) {
        if (i == text.size() || text[i] == ':' || text[i] == ',') {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (fields.empty() || fields[0].empty() || fields[0][0] == '#') return 0;
    if (fields.size() < 3 || fields[1].empty()) return 0;
    *entry = VmsMaskEntry{};
    std::snprintf(entry->mask, sizeof entry->mask, "%.31s", fields[0].c_str());
    std::snprintf(entry->object, sizeof entry->object, "%.255s", fields[1].c_str());
    entry->add_mask = fields[2].c_str()[0] == 'y';
    entry->boot = fields.size() >= 4 && fields[3] == "boot";
    return 1;
}

static void vms_load_mask_file(void)
{
    vms_mask_loaded = true;
    Stream *in = nullptr;
    const char *named = getvar("VMS_MASK_FILE");
    if (named && *named) in = sopen(named, "r");
    if (!in) in = open_vse_file("lib/vms_mask");
    if (!in) {
        ds_send_message(vms_pid(), DS_MSG_FATAL, "%s", "Can't open vms_mask\n\r");
        return;
    }
    // A line longer than the limit is read in pieces: all of them are skipped.
    char line[1024];
    bool continuing = false;
    while (sgets(line, sizeof line, in)) {
        size_t n = std::strlen(line);
        bool complete = n > 0 && line[n - 1] == '\n';
        bool too_long = continuing || (complete ? n - 1 : n) > size_t(VMS_MASK_LINE_MAX);
        continuing = !complete;
        if (too_long) continue;
        VmsMaskEntry parsed;
        if (!vms_parse_mask_line(line, &parsed)) continue;
        auto *entry = static_cast<VmsMaskEntry *>(
            mal_allocater(sizeof(VmsMaskEntry), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
        if (!entry) break;
        *entry = parsed;
        unsigned b = vms_mask_hash(entry->mask);
        entry->next = vms_mask_table[b];
        vms_mask_table[b] = entry;
    }
    sclose(in);
}

VmsMaskEntry *vms_find_mask(const char *mask)
{
    if (!vms_mask_loaded) vms_load_mask_file();
    if (!mask) return nullptr;
    for (VmsMaskEntry *e = vms_mask_table[vms_mask_hash(mask)]; e; e = e->next)
        if (std::strcmp(e->mask, mask) == 0) return e;
    return nullptr;
}

ProcessHeader *create_vms_proces(VmsMaskEntry *entry)
{
    if (!entry || !INIT_PROCES) return nullptr;
    ProcessHeader *was = proces_header;
    const CpuState saved = _cpu;
    if (was && was != INIT_PROCES) was->cpu = _cpu;
    proces_header = INIT_PROCES;
    _cpu = INIT_PROCES->cpu;
    const int window = INIT_PROCES->main_window;
    INIT_PROCES->main_window = 0;
    ProcessHeader *p = exec_process(entry->object, 1);
    if (p) {
        entry->started = 1;
        if (entry->add_mask) vms_add_mask(p, entry->mask);
        _mul_set_pgrp(p->pid, p->pid);
    }
    INIT_PROCES->main_window = window;
    INIT_PROCES->cpu = _cpu;
    proces_header = was;
    _cpu = saved;
    return p;
}

static void vms_start_boot_entries(bool only_new)
{
    for (VmsMaskEntry *bucket : vms_mask_table)
        for (VmsMaskEntry *e = bucket; e; e = e->next) {
            if (!e->boot) continue;
            if (only_new && (e->started || std::strstr(e->object, "xqstpoledaem"))) continue;
            create_vms_proces(e);
        }
}

void vms_init(void)
{
    if (!vms_mask_loaded) vms_load_mask_file();
    vms_start_boot_entries(false);
}

int vms_init_4gl(int)
{
    if (vms_init_done) return 5;
    vms_init_done = true;
    VMS_TRACE("vms.init: called by program %s\n", proces_header ? proces_header->object_name : "");
    if (!vms_mask_loaded) vms_load_mask_file();
    vms_start_boot_entries(true);
    return 5;
}

void stop_vms(void)
{
    for (VmsMaskEntry *&bucket : vms_mask_table) {
        while (bucket) {
            VmsMaskEntry *next = bucket->next;
            mal_free(bucket);
            bucket = next;
        }
    }
    vms_mask_loaded = false;
}

// ---------------------------------------------------------------- the VM's own notices

static const int32_t vms_no_words[1] = {0};

void vms_send_startup(ProcessHeader *p, int to_parent)
{
    if (!p) return;
    if (to_parent) {
        ProcessHeader *parent = p->parent ? get_process(p->parent) : nullptr;
        if (parent && vms_holds_mask(parent, "vms.startup.child"))
            vms_send_from(p, "startup.child", -1, vms_no_words, 0, 0, "vms.startup.child", parent->pid);
        return;
    }
    vms_send_from(p, "startup", -1, vms_no_words, 0, 0, "vms.startup", 0);
}

void vms_send_exit(ProcessHeader *p, int to_parent)
{
    if (!p) return;
    std::string data = to_parent ? "exit.child" : "exit";
    if (p->exit_value) data += std::string(" ") + p->exit_value;
    if (to_parent) {
        ProcessHeader *parent = p->parent ? get_process(p->parent) : nullptr;
        if (parent && vms_holds_mask(parent, "vms.exit.child"))
            vms_send_from(p, data.c_str(), int(data.size()), vms_no_words, 0, 0, "vms.exit.child", parent->pid);
        return;
    }
    vms_send_from(p, data.c_str(), int(data.size()), vms_no_words, 0, 0, "vms.exit", 0);
}

struct VmsCount {
    ProcessHeader *except;
    int without;
};

static void vms_count_without_shutdown(ProcessHeader *p, void *argument)
{
    auto *c = static_cast<VmsCount *>(argument);
    if (p != c->except && !vms_holds_mask(p, "vms.shutdown")) c->without++;
}

void vms_try_to_send_shutdown(ProcessHeader *p)
{
    // Without any holder of the mask the notice is due only when no other
    // process is left, and then nobody would receive it.
    if (!vms_mask_held("vms.shutdown")) return;
    VmsCount count{p, 0};
    loop_proc_list(vms_count_without_shutdown, &count);
    if (count.without != 0) return;
    DsEvent display_event{};
    int32_t event[VMS_EVENT_WORDS];
    vms_build_event(nullptr, 0, p ? p->pid : 0, event);
    evt_put_event(event, display_event.word);
    VmsMessage m{};
    m.data = "vms.shutdown";
    m.length = -1;
    m.event = &display_event;
    m.sender = p;
    VmsOffer offer{&m, p};
    loop_proc_list(vms_offer, &offer);
}

void vms_send_dll(const char *data, int length)
{
    vms_send_from(proces_header, data, length, nullptr, 0, 0, "vms.exec.dll", 0);
}
