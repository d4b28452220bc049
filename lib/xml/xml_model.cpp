// The XML object model: contexts, the VM-wide block table behind the node
// handles, interned texts, node creation, reading and changing nodes, and
// the placement engine that moves, copies and deletes runs of siblings.
//
// The handle check is a few loads: the block number within the table's
// bounds, the block still held, the slot within the block, the record's
// live mark and its generation. Freed records go to the tail of their own
// context's free list and are reused first-in first-out, and not at all
// while a trace function is installed.
//
// Names (of elements, instructions) are interned; a data node's text is its
// own copy outside the table, marked by a negative reference count.
#include "lib/xml/xml_model.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/mal.h"

XmlLogTracer _theLogTracer = nullptr;
// Handles are accepted for blocks in the half-open range from lowMark to highMark. Both start at
// 1, so until the first block is taken every handle is refused, and handle 0 (block 0) stays below
// the range.
uint32_t lowMark = 1;
uint32_t highMark = 1;
XmlHostHooks xml_host_hooks = {.context_deleting = nullptr};

namespace {

// A handle packs, from the low end, 14 bits of slot, 13 bits of block and 5 bits of generation, 32
// in all. A block can thus address 16384 slots, and the table has 8192 entries.
constexpr uint32_t XML_SLOT_BITS = 14;
constexpr uint32_t XML_BLOCK_BITS = 13;
constexpr uint32_t XML_SLOT_MASK = (1u << XML_SLOT_BITS) - 1;
constexpr uint32_t XML_BLOCK_MASK = (1u << XML_BLOCK_BITS) - 1;
constexpr uint32_t XML_GEN_SHIFT = XML_SLOT_BITS + XML_BLOCK_BITS;
constexpr uint32_t XML_GEN_MASK = 0x1F;
constexpr uint32_t XML_BLOCKS = 1u << XML_BLOCK_BITS;  // entry 0 unused
constexpr int XML_NODE_STORE_CHUNK = 0x20000;

// The states keep a released entry apart from one that has not been used: handles into the former
// read as freed, into the latter as not a node.
enum : uint8_t { BLOCK_UNUSED = 0, BLOCK_HELD = 1, BLOCK_RELEASED = 2 };

// One entry of the VM-wide table. The entry outlives the context that owned it, so the state and
// epoch can still answer for old handles after the nodes are gone.
struct XmlBlock {
    XmlNode *nodes;
    XmlContext *owner;
    uint32_t count;
    // Table index of the owner's next block, not a pointer; 0 ends the list, which works because
    // entry 0 is not handed out.
    uint32_t next_of_owner;
    uint8_t state;
    // Raised each time the entry is taken, and used as the starting generation of the new block's
    // handles, so they differ from those the preceding block started with.
    uint8_t epoch;
};

XmlBlock xml_blocks[XML_BLOCKS];
uint32_t xml_block_cursor = 1;  // next entry to try

// Block 1, slot 5, generation 1 gives 0x08004005: 1 shifted by 27, plus 1 shifted by 14, plus 5.
// The generation is masked to five bits, so 31 is followed by 0, and from 16 up the handle is a
// negative int32_t. Callers must therefore test for 0, not for a positive value.
int32_t xml_make_handle(uint32_t block, uint32_t slot, uint32_t gen)
{
    return int32_t((gen & XML_GEN_MASK) << XML_GEN_SHIFT | block << XML_SLOT_BITS | slot);
}

uint32_t xml_gen_of(int32_t handle) { return uint32_t(handle) >> XML_GEN_SHIFT & XML_GEN_MASK; }

// 0 live, 1 not a node, 2 freed (also reused since or released).
int xml_classify(int32_t handle, XmlNode **out)
{
    *out = nullptr;
    uint32_t u = uint32_t(handle);
    uint32_t block = u >> XML_SLOT_BITS & XML_BLOCK_MASK, slot = u & XML_SLOT_MASK;
    // The bounds come before the table access; they also turn away block 0, and with it the handle
    // 0.
    if (block < lowMark || block >= highMark) return 1;
    const XmlBlock &b = xml_blocks[block];
    // Must precede the slot test: a released entry has count 0 and no nodes, so its handles would
    // otherwise come out as "not a node" instead of freed.
    if (b.state == BLOCK_RELEASED) return 2;
    if (b.state != BLOCK_HELD || slot >= b.count) return 1;
    XmlNode *n = &b.nodes[slot];
    // Comparing the whole handle also compares the generation, so a handle from an earlier use of
    // the slot fails here although the record is live again.
    if (n->mark == XML_MARK_LIVE && n->handle == handle) {
        *out = n;
        return 0;
    }
    // A live mark reached here means the slot was reused under another generation, so the caller's
    // handle is stale. A record that has not been handed out yet still carries its zeroed mark and
    // falls through to 1.
    if (n->mark == XML_MARK_FREED || n->mark == XML_MARK_LIVE) return 2;
    return 1;
}

// Reserves the context's private memory id on first need, so a context without nodes or texts
// holds none. The first node block and cell batch are set to 100 entries; later ones are larger.
// On failure nothing is stored, and the next call tries again.
int xml_store_id(XmlContext *ctx)
{
    if (ctx->node_store_id) return ctx->node_store_id;
    int id = mal_reserve_id(0, XML_NODE_STORE_CHUNK);
    if (id <= 0) return 0;
    ctx->node_store_id = id;
    ctx->node_block_size = 100;
    ctx->string_cell_batch = 100;
    xml_trace("SetContextId", 0, ctx);
    return id;
}

// Zeroed memory from the context's store. Pieces that are later passed to mal_free one by one ask
// for freeable; node blocks and cell areas do not, and stay until the whole store id is freed.
void *xml_alloc(XmlContext *ctx, size_t n, bool freeable)
{
    int id = xml_store_id(ctx);
    if (!id) return nullptr;
    return mal_allocater(long(n), MAL_FLAG_ID | MAL_FLAG_ZERO | (freeable ? MAL_FLAG_HEADER : 0), id);
}

// The caller owns the copy and gives it back with mal_free. Used for attribute names and values,
// which have no XmlString header and no reference count.
char *xml_copy_text(XmlContext *ctx, const char *text)
{
    size_t n = std::strlen(text);
    auto *p = static_cast<char *>(xml_alloc(ctx, n + 1, true));
    if (p) std::memcpy(p, text, n + 1);
    return p;
}

// A free block-table entry: never-used ones first, then released ones.
uint32_t xml_take_block_entry()
{
    for (uint32_t tries = 0; tries < XML_BLOCKS - 1; ++tries) {
        uint32_t i = xml_block_cursor;
        // Moving on past each entry, even a free one, makes a released entry wait until the cursor
        // has come round again, which keeps stale handles readable as freed for longer. After 8191
        // the cursor returns to 1, skipping entry 0.
        xml_block_cursor = xml_block_cursor + 1 >= XML_BLOCKS ? 1 : xml_block_cursor + 1;
        if (xml_blocks[i].state != BLOCK_HELD) return i;
    }
    // All 8191 usable entries are held; 0 tells the caller that no block can be added.
    return 0;
}

// Adds one block of records to the context and puts them on its free list. The table entry is
// changed only after the allocation has succeeded, so a failure leaves the entry free for others.
bool xml_grow_nodes(XmlContext *ctx)
{
    if (!xml_store_id(ctx)) return false;
    uint32_t count = uint32_t(ctx->node_block_size);
    // A block may not hold more slots than the 14 slot bits can name; a size outside 1 to 16384 is
    // replaced by 10000.
    if (count == 0 || count > XML_SLOT_MASK + 1) count = 10000;
    uint32_t entry = xml_take_block_entry();
    if (!entry) return false;
    auto *nodes = static_cast<XmlNode *>(xml_alloc(ctx, sizeof(XmlNode) * count, false));
    if (!nodes) return false;
    XmlBlock &b = xml_blocks[entry];
    b.epoch = uint8_t(b.epoch + 1);
    b.nodes = nodes;
    b.owner = ctx;
    b.count = count;
    b.state = BLOCK_HELD;
    b.next_of_owner = ctx->first_block;
    ctx->first_block = entry;
    // highMark only grows. Released blocks stay within the bounds, which xml_classify needs in
    // order to report them as freed.
    if (entry + 1 > highMark) highMark = entry + 1;
    for (uint32_t i = 0; i < count; ++i) {
        XmlNode *n = &nodes[i];
        // Each record carries its handle from the start, while its mark stays zero, so a guessed
        // handle into an unused slot is not taken for a node.
        n->handle = xml_make_handle(entry, i, b.epoch);
        n->context = ctx;
        n->next = i + 1 < count ? &nodes[i + 1] : nullptr;
    }
    // Joined at the tail, which keeps the first-in first-out order; with an empty list the block
    // becomes the list.
    if (ctx->free_last) {
        ctx->free_last->next = nodes;
    } else {
        ctx->free_first = nodes;
    }
    ctx->free_last = &nodes[count - 1];
    ctx->node_block_size = 10000;
    return true;
}

// Takes the head of the free list, growing it when empty. The record comes back live but detached,
// with no kind and no text; the caller must set both or give the record back.
XmlNode *xml_take_node(XmlContext *ctx)
{
    if (!ctx) return nullptr;
    if (!ctx->free_first && !xml_grow_nodes(ctx)) return nullptr;
    XmlNode *n = ctx->free_first;
    ctx->free_first = n->next;
    // An emptied list must drop its tail too, or the next record given back would be linked behind
    // a node already in use.
    if (!ctx->free_first) ctx->free_last = nullptr;
    // Handle and context belong to the slot rather than to one use of it, so they are carried
    // across the clearing of the record.
    int32_t handle = n->handle;
    XmlContext *owner = n->context;
    std::memset(static_cast<void *>(n), 0, sizeof *n);
    n->handle = handle;
    n->context = owner;
    n->mark = XML_MARK_LIVE;
    return n;
}

// Retires a record. Text and attributes must have been released before, because the clearing
// forgets the pointers, and neighbours still linking to the record are left to the caller.
void xml_give_back_node(XmlNode *n)
{
    XmlContext *owner = n->context;
    uint32_t u = uint32_t(n->handle);
    // Raising the generation makes the handles already given out stale: 0x08004005 becomes
    // 0x10004005, same block and slot.
    int32_t handle = xml_make_handle(u >> XML_SLOT_BITS & XML_BLOCK_MASK, u & XML_SLOT_MASK,
                                     xml_gen_of(n->handle) + 1);
    std::memset(static_cast<void *>(n), 0, sizeof *n);
    n->handle = handle;
    n->context = owner;
    n->mark = XML_MARK_FREED;
    if (_theLogTracer) return;  // never reused: stale handles stay visible as freed
    // Appended at the tail, so the slot rests as long as other free records remain ahead of it.
    if (owner->free_last) {
        owner->free_last->next = n;
    } else {
        owner->free_first = n;
    }
    owner->free_last = n;
}

// ----------------------------------------------------------- strings

uint32_t xml_hash(const char *p, size_t n)
{
    // Multiplies by 33 and adds the byte, wrapping at 32 bits: "a" gives 97, "ab" gives 97 * 33 +
    // 98 = 3299. The cast to uint8_t keeps bytes above 127 independent of whether char is signed.
    uint32_t h = 0;
    for (size_t i = 0; i < n; ++i) h = h * 33 + uint8_t(p[i]);
    return h;
}

constexpr size_t XML_STRING_HEADER = offsetof(XmlString, chars);
// One cell holds the header, the longest small text and its terminator, rounded up to a multiple
// of 8 so that consecutive cells in an area stay aligned.
constexpr size_t XML_CELL_BYTES = (XML_STRING_HEADER + XML_SMALL_STRING + 1 + 7) & ~size_t(7);

// Steps back from the characters to the header in front of them. Valid only for pointers made by
// xml_intern or xml_own_text; an attribute value has no such header.
XmlString *xml_string_from_chars(const char *chars)
{
    return reinterpret_cast<XmlString *>(const_cast<char *>(chars) - XML_STRING_HEADER);
}

// Small texts live in equal cells cut from larger areas. A released cell goes to the front of
// free_cells and is the next one taken; the areas themselves are not freed singly.
XmlString *xml_take_cell(XmlContext *ctx)
{
    if (!ctx->free_cells) {
        if (!xml_store_id(ctx)) return nullptr;
        int batch = ctx->string_cell_batch > 0 ? ctx->string_cell_batch : 1000;
        auto *area = static_cast<char *>(xml_alloc(ctx, XML_CELL_BYTES * size_t(batch), false));
        if (!area) return nullptr;
        // Runs backwards because each cell is pushed at the front: the list then hands the cells
        // out in ascending address order.
        for (int i = batch - 1; i >= 0; --i) {
            auto *c = reinterpret_cast<XmlString *>(area + XML_CELL_BYTES * size_t(i));
            c->next = ctx->free_cells;
            ctx->free_cells = c;
        }
        ctx->string_cell_batch = 1000;
    }
    XmlString *c = ctx->free_cells;
    ctx->free_cells = c->next;
    return c;
}

// Orders entries of a chain: hash, length, bytes.
int xml_string_order(const XmlString *e, uint32_t hash, const char *p, uint32_t n)
{
    // Hash and length are compared first, so bytes are looked at only when both agree, and memcmp
    // then needs no terminator. Any fixed order would do, but lookup and insertion must share it.
    if (e->hash != hash) return e->hash < hash ? -1 : 1;
    if (e->length != n) return e->length < n ? -1 : 1;
    return std::memcmp(e->chars, p, n);
}

// The chain of a hash in a table of `chains` heads (a power of two): a
// table twice the size splits every chain into two, in order.
uint32_t xml_chain(uint32_t hash, uint32_t chains) { return (hash ^ (hash >> 16)) & (chains - 1); }

// Doubles the number of chains and relinks the entries without moving them, so the text pointers
// held by nodes stay valid.
void xml_grow_strings(XmlContext *ctx)
{
    uint32_t old = ctx->string_chains, chains = old * 2;
    if (chains > (1u << 24)) return;
    auto **table = static_cast<XmlString **>(xml_alloc(ctx, sizeof(XmlString *) * chains, true));
    if (!table) return;  // longer chains, still correct
    // For each new chain, the address of the link to fill next. Appending through it keeps the
    // sorted order of the old chain without comparing anything.
    std::vector<XmlString **> tails(chains);
    for (uint32_t i = 0; i < chains; ++i) tails[i] = &table[i];
    for (uint32_t i = 0; i < old; ++i) {
        for (XmlString *e = ctx->strings[i]; e;) {
            // Read before the link is cleared, because the entry becomes the end of its new chain.
            XmlString *next = e->next;
            uint32_t c = xml_chain(e->hash, chains);
            e->next = nullptr;
            *tails[c] = e;
            tails[c] = &e->next;
            e = next;
        }
    }
    // The first table is part of the context record itself and must not be passed to mal_free;
    // later ones were allocated singly.
    if (ctx->strings != ctx->first_chains) mal_free(ctx->strings);
    ctx->strings = table;
    ctx->string_chains = chains;
}

// Returns the shared copy of a text, counting one more reference, or inserts a new one. Equal
// texts of one context thus have one address. Each successful call must be matched by one
// xml_release.
const char *xml_intern(XmlContext *ctx, const char *p, size_t count)
{
    // The upper limit keeps the length, together with header and terminator, within 32 bits.
    if (!p || !ctx || count > 0x7fffff00u) return nullptr;
    uint32_t n = uint32_t(count);
    uint32_t hash = xml_hash(p, n);
    if (!ctx->strings) {
        ctx->strings = ctx->first_chains;
        ctx->string_chains = XML_STRING_CHAINS;
    }
    // Grows at an average of four entries per chain. This has to happen before the link below is
    // computed, since growing moves entries between chains.
    if (ctx->string_count >= 4 * ctx->string_chains) xml_grow_strings(ctx);
    XmlString **link = &ctx->strings[xml_chain(hash, ctx->string_chains)];
    while (*link) {
        int c = xml_string_order(*link, hash, p, n);
        if (c == 0) {
            (*link)->refs++;
            return (*link)->chars;
        }
        // Chains are sorted, so the first larger entry proves the text absent, and link already
        // points to where it has to be inserted.
        if (c > 0) break;
        link = &(*link)->next;
    }
    XmlString *e = n <= uint32_t(XML_SMALL_STRING)
                       ? xml_take_cell(ctx)
                       : static_cast<XmlString *>(xml_alloc(ctx, XML_STRING_HEADER + n + 1, true));
    if (!e) return nullptr;
    // From here on nothing can fail, so the entry is complete before it is linked in front of the
    // first larger one.
    e->refs = 1;
    e->hash = hash;
    e->length = n;
    std::memcpy(e->chars, p, n);
    e->chars[n] = '\0';
    e->next = *link;
    *link = e;
    ctx->string_count++;
    return e->chars;
}

// A text of one data node: its own copy, outside the table (refs -1).
// Row values and other data are rarely met twice, so interning them only
// fills the table's chains with entries every later lookup has to pass.
const char *xml_own_text(XmlContext *ctx, const char *p, size_t count)
{
    if (!p || !ctx || count > 0x7fffff00u) return nullptr;
    uint32_t n = uint32_t(count);
    XmlString *e = n <= uint32_t(XML_SMALL_STRING)
                       ? xml_take_cell(ctx)
                       : static_cast<XmlString *>(xml_alloc(ctx, XML_STRING_HEADER + n + 1, true));
    if (!e) return nullptr;
    e->next = nullptr;
    // The negative count tells xml_release that the text is in no chain and has exactly one owner.
    e->refs = -1;
    e->hash = 0;
    e->length = n;
    std::memcpy(e->chars, p, n);
    e->chars[n] = '\0';
    return e->chars;
}

// The text of a node of this kind: names are interned, data texts own.
const char *xml_node_text(XmlContext *ctx, uint16_t kind, const char *p, size_t count)
{
    // Only the kind XML_DATA gets its own copy; a DTD text goes through the table like a name.
    return kind == XML_DATA ? xml_own_text(ctx, p, count) : xml_intern(ctx, p, count);
}

// Drops one reference. The pointer must come from xml_intern or xml_own_text of the same context,
// since the chain and the cell list searched and refilled here are that context's.
void xml_release(XmlContext *ctx, const char *chars)
{
    if (!chars || !ctx) return;
    XmlString *e = xml_string_from_chars(chars);
    if (e->refs < 0) {
        // The same length test as at allocation decides between cell and single allocation; if the
        // two differed, a cell inside an area would reach mal_free.
        if (e->length <= uint32_t(XML_SMALL_STRING)) {
            e->next = ctx->free_cells;
            ctx->free_cells = e;
        } else {
            mal_free(e);
        }
        return;
    }
    if (--e->refs > 0) return;
    // The hash stored in the entry finds its chain under the present table size, even if the table
    // has grown since the text was interned. The search is by address, not by content.
    XmlString **link = &ctx->strings[xml_chain(e->hash, ctx->string_chains)];
    while (*link && *link != e) link = &(*link)->next;
    if (*link) *link = e->next;
    ctx->string_count--;
    if (e->length <= uint32_t(XML_SMALL_STRING)) {
        e->next = ctx->free_cells;
        ctx->free_cells = e;
    } else {
        mal_free(e);
    }
}

// Both tests mask kind bits and accept null, answering false, so the result of xml_check can be
// passed in directly.
bool xml_is_element(const XmlNode *n) { return n && (n->kind & XML_ELEMENT_LIKE); }
bool xml_is_text(const XmlNode *n) { return n && (n->kind & XML_TEXT_LIKE); }

void xml_free_attributes(XmlNode *n)
{
    for (XmlAttribute *a = n->attributes; a;) {
        XmlAttribute *next = a->next;
        mal_free(a->name);
        mal_free(a->value);
        mal_free(a);
        a = next;
    }
    n->attributes = nullptr;
}

// Frees the children before the node, recursing once per level of the tree. Siblings and parent
// are not relinked; xml_delete_nodes does that for the top of the run.
void xml_free_subtree(XmlNode *n)
{
    for (XmlNode *c = n->firstChild; c;) {
        // The next pointer must be saved first: giving the child back clears its record.
        XmlNode *next = c->next;
        xml_free_subtree(c);
        c = next;
    }
    if (xml_is_element(n)) xml_free_attributes(n);
    XmlContext *ctx = n->context;
    xml_release(ctx, n->text);
    // Traced while the record is still live; after the give-back the same call would be logged as
    // an access to a freed node.
    xml_trace("DeleteList", n->handle, ctx);
    xml_give_back_node(n);
}

const char *xml_kind_action(uint16_t kind, bool counted)
{
    switch (kind) {
    case XML_ELEMENT: return "NewElement";
    case XML_DTD: return "NewDTD";
    case XML_PI: return "NewPI";
    default: return counted ? "NewDataNBytes" : "NewData";
    }
}

}  // namespace

// ----------------------------------------------------------- tracing, checks

void xml_trace(const char *action, int32_t handle, const XmlContext *context)
{
    if (!_theLogTracer) return;
    char text[48];
    XmlNode *n;
    // Handle 0 stands for "no node" and is logged as a plain action. A bad handle wraps the action
    // name, so xml_check needs to pass nothing but the operation.
    int why = handle ? xml_classify(handle, &n) : 0;
    if (why == 1) {
        std::snprintf(text, sizeof text, "InvalidNodeAccess(%s)", action);
    } else if (why == 2) {
        std::snprintf(text, sizeof text, "FreedNodeAccess(%s)", action);
    } else {
        std::snprintf(text, sizeof text, "%s", action);
    }
    _theLogTracer(0, "action %s id %8x context %4d\n", text, unsigned(handle),
                  context ? context->node_store_id : -1);
}

// Silent lookup: null for 0, foreign and stale handles alike, with no trace. xml_check is the
// variant that reports.
XmlNode *xml_node_of(int32_t handle)
{
    XmlNode *n = nullptr;
    if (handle) xml_classify(handle, &n);
    return n;
}

// Returns null both for handle 0 and for a bad handle; failed tells them apart. That matters
// wherever 0 is a legal argument, such as "no parent" or "no target".
XmlNode *xml_check(int32_t handle, const char *operation, bool *failed)
{
    if (failed) *failed = false;
    if (!handle) return nullptr;
    XmlNode *n;
    if (xml_classify(handle, &n) == 0) return n;
    if (failed) *failed = true;
    xml_trace(operation, handle, nullptr);
    return nullptr;
}

int xmlValidNode(int32_t handle) { return xml_node_of(handle) ? 1 : 0; }

// Records freed while a tracer is set stay off the free list even after it is removed; their
// memory goes when the context is deleted.
void xmlSetLogTracer(XmlLogTracer tracer) { _theLogTracer = tracer; }

// ----------------------------------------------------------- contexts

XmlContext *xmlCreateContext(int memory_id)
{
    // The context record comes from the caller's memory id, while its nodes and texts will use a
    // separate id reserved on first need. Zeroed memory is a valid empty context: no blocks, no
    // strings, no store.
    auto *ctx = static_cast<XmlContext *>(
        mal_allocater(sizeof(XmlContext), MAL_FLAG_ID | MAL_FLAG_ZERO | MAL_FLAG_HEADER, memory_id));
    if (!ctx) return nullptr;
    ctx->owner_memory_id = memory_id;
    xml_trace("CreateContext", 0, ctx);
    return ctx;
}

// Ends the context with all its nodes and texts at once, without walking the trees. Handles still
// held elsewhere then classify as freed.
void xmlDeleteContext(XmlContext *ctx)
{
    if (!ctx) return;
    // Runs before anything is torn down, so the hook can still read the nodes of the context.
    if (xml_host_hooks.context_deleting) xml_host_hooks.context_deleting(ctx);
    xml_trace("DeleteContext", 0, ctx);
    // The blocks' entries stay marked released so that every handle into
    // them reads as freed until a later block takes the entry over.
    for (uint32_t b = ctx->first_block; b;) {
        XmlBlock &blk = xml_blocks[b];
        uint32_t next = blk.next_of_owner;
        blk.nodes = nullptr;
        blk.owner = nullptr;
        blk.count = 0;
        blk.next_of_owner = 0;
        blk.state = BLOCK_RELEASED;
        b = next;
    }
    // Frees node blocks, cells, long texts, attributes and grown string tables together; the id is
    // 0 if nothing was ever allocated from it.
    if (ctx->node_store_id) mal_free_id(ctx->node_store_id);
    mal_free(ctx);
}

// ----------------------------------------------------------- creating

XmlNode *xml_new_node(XmlContext *ctx, uint16_t kind, const char *text, int count, XmlNode *parent)
{
    if (!ctx || !text) return nullptr;
    // A parent must be element-like and of the same context, because a tree may not mix records
    // from two stores.
    if (parent && (!xml_is_element(parent) || parent->context != ctx)) return nullptr;
    XmlNode *n = xml_take_node(ctx);
    if (!n) return nullptr;
    n->kind = kind;
    // A negative count means zero-terminated; otherwise exactly count bytes are taken and need no
    // terminator.
    n->text = xml_node_text(ctx, kind, text, count < 0 ? std::strlen(text) : size_t(count));
    if (!n->text) {
        xml_give_back_node(n);
        return nullptr;
    }
    xml_trace(xml_kind_action(kind, count >= 0), n->handle, ctx);
    // The fresh node is a run of one and becomes the last child. If placing is refused, text and
    // record are given back, so a failed call leaves no node behind.
    if (parent && !xml_place(n, n, parent, XML_PLACE_APPEND_TO_CHILDS)) {
        xml_release(ctx, n->text);
        xml_give_back_node(n);
        return nullptr;
    }
    return n;
}

// The new text is made before the old one is released. A failure thus leaves the node unchanged,
// bytes may point into the old text, and setting an interned text to itself takes its count from 1
// to 2 and back.
bool xml_set_node_text(XmlNode *n, const char *bytes, size_t count)
{
    const char *t = xml_node_text(n->context, n->kind, bytes, count);
    if (!t) return false;
    xml_release(n->context, n->text);
    n->text = t;
    return true;
}

// Parent 0 makes a detached node, but a stale or invalid parent makes none: without the failed
// flag the node would be created with nowhere to belong.
static int32_t xml_new_checked(XmlContext *ctx, uint16_t kind, const char *text, int count,
                               int32_t parent, const char *operation)
{
    bool failed;
    XmlNode *p = xml_check(parent, operation, &failed);
    if (failed) return 0;
    XmlNode *n = xml_new_node(ctx, kind, text, count, p);
    return n ? n->handle : 0;
}

int32_t xmlNewNode(const char *text, int32_t parent, XmlContext *ctx, int type)
{
    // Indexed by the public type number; xmlGetType maps the kinds back to the same numbers.
    static const uint16_t kinds[] = {0, XML_DATA, XML_ELEMENT, XML_DTD, XML_PI};
    if (type < 1 || type > 4) return 0;
    return xml_new_checked(ctx, kinds[type], text, -1, parent, "xmlNewNode");
}

int32_t xmlNewElement(const char *name, int32_t parent, XmlContext *ctx)
{
    return xml_new_checked(ctx, XML_ELEMENT, name, -1, parent, "xmlNewElement");
}

int32_t xmlNewData(const char *text, int32_t parent, XmlContext *ctx)
{
    return xml_new_checked(ctx, XML_DATA, text, -1, parent, "xmlNewData");
}

int32_t xmlNewDataNBytes(const char *bytes, int count, int32_t parent, XmlContext *ctx)
{
    // Refused here because xml_new_node would read a negative count as "zero-terminated" and run
    // past the caller's bytes.
    if (count < 0) return 0;
    return xml_new_checked(ctx, XML_DATA, bytes, count, parent, "xmlNewDataNBytes");
}

// Creates an element with one data child. A count of -1 means the text is zero-terminated.
static int32_t xml_new_data_element(const char *name, const char *text, int count, int32_t parent,
                                    XmlContext *ctx, const char *operation)
{
    bool failed;
    XmlNode *p = xml_check(parent, operation, &failed);
    if (failed || !text || count < -1) return 0;
    XmlNode *e = xml_new_node(ctx, XML_ELEMENT, name, -1, p);
    if (!e) return 0;
    if (!xml_new_node(ctx, XML_DATA, text, count, e)) {
        // Removes the half-made element, also from the parent it was already linked to.
        xml_delete_nodes(e, e);
        return 0;
    }
    return e->handle;
}

int32_t xmlNewDataElement(const char *name, const char *text, int32_t parent, XmlContext *ctx)
{
    return xml_new_data_element(name, text, -1, parent, ctx, "xmlNewDataElement");
}

int32_t xmlNewDataElementNBytes(const char *name, const char *bytes, int count, int32_t parent,
                                XmlContext *ctx)
{
    if (count < 0) return 0;
    return xml_new_data_element(name, bytes, count, parent, ctx, "xmlNewDataElementNBytes");
}

// ----------------------------------------------------------- reading

int xmlGetType(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetType", nullptr);
    if (!n) return -1;
    switch (n->kind) {
    case XML_DATA: return 1;
    case XML_ELEMENT: return 2;
    case XML_DTD: return 3;
    case XML_PI: return 4;
    default: return -1;
    }
}

static int32_t xml_handle(const XmlNode *n) { return n ? n->handle : 0; }

int32_t xmlGetParent(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetParent", nullptr);
    return n ? xml_handle(n->parent) : 0;
}
int32_t xmlGetRSib(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetRSib", nullptr);
    return n ? xml_handle(n->next) : 0;
}
int32_t xmlGetLSib(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetLSib", nullptr);
    return n ? xml_handle(n->prev) : 0;
}
int32_t xmlGetFChild(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetFChild", nullptr);
    // A failed check gives null, which is not an element, so a bad handle, a leaf and an empty
    // element all answer 0.
    return xml_is_element(n) ? xml_handle(n->firstChild) : 0;
}
int32_t xmlGetLChild(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetLChild", nullptr);
    return xml_is_element(n) ? xml_handle(n->lastChild) : 0;
}

static int xml_count_right(const XmlNode *n)
{
    int c = 0;
    for (n = n->next; n; n = n->next) ++c;
    return c;
}
static int xml_count_left(const XmlNode *n)
{
    int c = 0;
    for (n = n->prev; n; n = n->prev) ++c;
    return c;
}

int xmlGetNumChilds(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetNumChilds", nullptr);
    if (!xml_is_element(n) || !n->firstChild) return 0;
    // The walk counts the siblings to the right of the first child, so that child itself is added.
    // Counting is linear in the number of children.
    return xml_count_right(n->firstChild) + 1;
}
int xmlGetNumRSib(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetRNumSib", nullptr);
    return n ? xml_count_right(n) : 0;
}
int xmlGetNumLSib(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetNumLSib", nullptr);
    return n ? xml_count_left(n) : 0;
}
int xmlGetNumSib(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetNumSib", nullptr);
    return n ? xml_count_left(n) + xml_count_right(n) : 0;
}
int xmlGetNumAttributes(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetNumAttributes", nullptr);
    if (!xml_is_element(n)) return 0;
    int c = 0;
    for (XmlAttribute *a = n->attributes; a; a = a->next) ++c;
    return c;
}

// Bounded copy: at most size bytes, no terminator when the text fills them.
static int xml_bounded_copy(const char *text, char *buffer, int size)
{
    // -1 reports that there is no text. A missing buffer is not an error, so a caller can test for
    // existence by passing size 0.
    if (!text) return -1;
    if (!buffer || size <= 0) return 0;
    size_t n = std::strlen(text);
    // "abcd" into a buffer of 4 fills it with no terminator; with 5 the terminator is copied as
    // well.
    if (n >= size_t(size)) {
        std::memcpy(buffer, text, size_t(size));
    } else {
        std::memcpy(buffer, text, n + 1);
    }
    return 0;
}

// Returns the node's own text, not a copy. The pointer must not be used after the node is renamed
// or deleted.
const char *xmlGetNameValue(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetNameValue", nullptr);
    return xml_is_element(n) ? n->text : nullptr;
}

int xmlGetName(int32_t node, char *buffer, int size)
{
    XmlNode *n = xml_check(node, "xmlGetName", nullptr);
    return xml_bounded_copy(xml_is_element(n) ? n->text : nullptr, buffer, size);
}

static XmlAttribute *xml_find_attribute(const XmlNode *n, const char *name)
{
    if (!xml_is_element(n) || !name) return nullptr;
    for (XmlAttribute *a = n->attributes; a; a = a->next)
        if (std::strcmp(a->name, name) == 0) return a;
    return nullptr;
}

// Points at the stored value, which xmlSetAttribute frees when it replaces it and
// xmlDeleteAttribute frees with the attribute.
const char *xmlGetAttributeValue(int32_t node, const char *name)
{
    XmlAttribute *a = xml_find_attribute(xml_check(node, "xmlGetAttributeValue", nullptr), name);
    return a ? a->value : nullptr;
}

int xmlGetAttribute(int32_t node, const char *name, char *buffer, int size)
{
    XmlAttribute *a = xml_find_attribute(xml_check(node, "xmlGetAttribute", nullptr), name);
    return xml_bounded_copy(a ? a->value : nullptr, buffer, size);
}

static const char *xml_attribute_name(const XmlNode *n, int index)
{
    if (!xml_is_element(n)) return nullptr;
    XmlAttribute *a = n->attributes;
    // Indexes count from 1, and anything below 1 also yields the first attribute. With two
    // attributes, index 2 gives the second and index 3 gives null.
    for (int i = 1; a && i < index; ++i) a = a->next;
    return a ? a->name : nullptr;
}

const char *xmlGetAttributeNameValue(int32_t node, int index)
{
    return xml_attribute_name(xml_check(node, "xmlGetAttributeNameValue", nullptr), index);
}

int xmlGetAttributeName(int32_t node, int index, char *buffer, int size)
{
    return xml_bounded_copy(xml_attribute_name(xml_check(node, "xmlGetAttributeName", nullptr), index),
                            buffer, size);
}

namespace {

// Gathers the text of a node: its own text, or the blank-separated texts
// of the text-like nodes of its subtree. Counts every byte; stores what
// fits into the buffer, leaving room for the terminator.
struct XmlTextSink {
    char *buffer;
    size_t size;
    // Bytes offered so far, which may exceed what was stored; the length queries rely on this by
    // running the same walk with no buffer.
    size_t length;
    // Set once a non-empty text has been gathered; from then on each further text is preceded by a
    // blank.
    bool started;
    void put(const char *p, size_t n)
    {
        // One byte is kept back for the terminator. With size 4, putting "ab" and then "cde"
        // stores "abc", leaves length at 5, and finish writes the terminator at index 3.
        if (buffer && size > 0 && length < size - 1) {
            size_t room = size - 1 - length;
            std::memcpy(buffer + length, p, n < room ? n : room);
        }
        length += n;
    }
    void finish()
    {
        if (buffer && size > 0) buffer[length < size - 1 ? length : size - 1] = '\0';
    }
};

void xml_gather(const XmlNode *n, XmlTextSink &sink)
{
    for (const XmlNode *c = n->firstChild; c; c = c->next) {
        if (xml_is_text(c)) {
            size_t len = std::strlen(c->text);
            // Empty texts before the first non-empty one add nothing, but a later empty one still
            // brings its blank: "a", "" and "b" give "a", two blanks, "b".
            if (sink.started) sink.put(" ", 1);
            if (len) sink.started = true;
            sink.put(c->text, len);
        } else if (xml_is_element(c)) {
            xml_gather(c, sink);
        }
    }
}

// An overload that reads a node's text into a sink, unlike the one above that makes a text for
// storing.
void xml_node_text(const XmlNode *n, XmlTextSink &sink)
{
    if (xml_is_text(n)) {
        sink.put(n->text, std::strlen(n->text));
    } else {
        xml_gather(n, sink);
    }
}

}  // namespace

int xmlGetData(int32_t node, char *buffer, int size)
{
    XmlNode *n = xml_check(node, "xmlGetData", nullptr);
    if (!n) return -1;
    // A negative size counts as 0. In contrast to xmlGetName, the result is terminated whenever
    // size is positive, and truncation still returns 0.
    XmlTextSink sink{buffer, size > 0 ? size_t(size) : 0, 0, false};
    xml_node_text(n, sink);
    sink.finish();
    return 0;
}

int xmlGetDataLength(int32_t node)
{
    XmlNode *n = xml_check(node, "xmlGetDataLength", nullptr);
    if (!n) return -1;
    // The same walk without a buffer gives the full length, terminator not included: xmlGetData
    // needs one byte more. Lengths beyond an int are capped.
    XmlTextSink sink{nullptr, 0, 0, false};
    xml_node_text(n, sink);
    return sink.length > 0x7fffffff ? 0x7fffffff : int(sink.length);
}

// Joins the texts of the direct children bearing the name, separated by blanks: two such children
// with "1" and "2" give "1 2". Deeper descendants of that name are not looked for.
static int xml_data_element(XmlNode *n, const char *name, XmlTextSink &sink)
{
    if (!xml_is_element(n) || !name) return -1;
    bool found = false;
    for (XmlNode *c = n->firstChild; c; c = c->next) {
        if (!xml_is_element(c) || std::strcmp(c->text, name) != 0) continue;
        if (found) sink.put(" ", 1);
        found = true;
        // Each child starts its own blank rule; the separator between children has already been
        // put above.
        sink.started = false;
        xml_node_text(c, sink);
    }
    // Also runs when no child matched, so the buffer then holds an empty string beside the result
    // -1. With a bad node or name the function returned earlier and left the buffer untouched.
    sink.finish();
    return found ? 0 : -1;
}

int xmlGetDataElement(int32_t node, const char *name, char *buffer, int size)
{
    XmlTextSink sink{buffer, size > 0 ? size_t(size) : 0, 0, false};
    return xml_data_element(xml_check(node, "xmlGetDataElement", nullptr), name, sink);
}

int xmlGetDataElementLength(int32_t node, const char *name)
{
    XmlTextSink sink{nullptr, 0, 0, false};
    if (xml_data_element(xml_check(node, "xmlGetDataElementLength", nullptr), name, sink) < 0) return -1;
    return sink.length > 0x7fffffff ? 0x7fffffff : int(sink.length);
}

int xml_dt_code(const char *value)
{
    // Matching is exact and case-sensitive. "int" and "i4" share code 6, and an unknown value
    // gives 0.
    static const struct {
        const char *text;
        int code;
    } codes[] = {
        {"string", 1},  {"i1", 2},          {"ui1", 3},      {"i2", 4},         {"ui2", 5},
        {"int", 6},     {"i4", 6},          {"ui4", 7},      {"i8", 8},         {"ui8", 9},
        {"r4", 10},     {"r8", 11},         {"boolean", 12}, {"dateTime", 13},  {"dateTime.tz", 14},
        {"date", 15},   {"time", 16},       {"time.tz", 17}, {"fixed", 18},     {"bin.base64", 19},
        {"xml.node", 20},
    };
    if (!value) return 0;
    for (const auto &c : codes)
        if (std::strcmp(c.text, value) == 0) return c.code;
    return 0;
}

int xmlGetDt(int32_t node, char *buffer, int size)
{
    XmlNode *n = xml_check(node, "xmlGetDt", nullptr);
    if (!xml_is_element(n)) {
        xml_bounded_copy("Invalid XML node", buffer, size);
        return 0;
    }
    XmlAttribute *a = xml_find_attribute(n, "dt");
    if (!a) {
        xml_bounded_copy("XML attribute 'dt=' not specified", buffer, size);
        // A missing attribute returns 1, the same code as "string", so the untyped element is
        // treated as text; the message in the buffer tells the cases apart. 0 covers both an
        // invalid node and an unknown type name.
        return 1;
    }
    xml_bounded_copy(a->value, buffer, size);
    return xml_dt_code(a->value);
}

int xmlGetCt(int32_t node)
{
    XmlAttribute *a = xml_find_attribute(xml_check(node, "xmlGetCt", nullptr), "ct");
    // A bad handle, a missing attribute and any other value all come out as 0.
    if (!a) return 0;
    if (std::strcmp(a->value, "array") == 0) return 1;
    if (std::strcmp(a->value, "elements") == 0) return 2;
    return 0;
}

// ----------------------------------------------------------- changing

// New texts and attribute copies are made in the node's own context: the
// ctx argument only names the caller's, and a record never holds memory of
// another context's store.
int xmlSetName(int32_t node, const char *name, XmlContext *ctx)
{
    XmlNode *n = xml_check(node, "xmlSetName", nullptr);
    if (!xml_is_element(n) || !name) return -1;
    // Interned directly, as names are. The new reference is taken before the old one is dropped,
    // so name may point to the node's present name.
    const char *t = xml_intern(n->context, name, std::strlen(name));
    if (!t) return -1;
    xml_release(n->context, n->text);
    n->text = t;
    return 0;
}

int xmlSetData(int32_t node, const char *text, XmlContext *ctx)
{
    XmlNode *n = xml_check(node, "xmlSetData", nullptr);
    if (!xml_is_text(n) || !text) return -1;
    // The node's kind decides between own copy and table, and xml_release recognises either by its
    // count. Making the new text first keeps the old one when memory runs short.
    const char *t = xml_node_text(n->context, n->kind, text, std::strlen(text));
    if (!t) return -1;
    xml_release(n->context, n->text);
    n->text = t;
    return 0;
}

int xmlSetAttribute(int32_t node, const char *name, const char *value, XmlContext *ctx)
{
    XmlNode *n = xml_check(node, "xmlSetAttribute", nullptr);
    if (!xml_is_element(n) || !name || !value) return -1;
    // An existing attribute keeps its place in the list. Its new value is copied before the old is
    // freed, so a failure changes nothing and value may point to the old one.
    if (XmlAttribute *a = xml_find_attribute(n, name)) {
        char *v = xml_copy_text(n->context, value);
        if (!v) return -1;
        mal_free(a->value);
        a->value = v;
        return 0;
    }
    auto *a = static_cast<XmlAttribute *>(xml_alloc(n->context, sizeof(XmlAttribute), true));
    if (!a) return -1;
    a->name = xml_copy_text(n->context, name);
    // The value is copied only if the name was, so the one test below catches the failure of
    // either.
    a->value = a->name ? xml_copy_text(n->context, value) : nullptr;
    if (!a->value) {
        mal_free(a->name);
        mal_free(a);
        return -1;
    }
    // Appended at the end, which keeps attributes in the order they were set; index-based access
    // depends on it. The new record's next is null because xml_alloc zeroes.
    XmlAttribute **link = &n->attributes;
    while (*link) link = &(*link)->next;
    *link = a;
    return 0;
}

int xmlDeleteAttribute(int32_t node, const char *name, XmlContext *ctx)
{
    XmlNode *n = xml_check(node, "xmlDeleteAttribute", nullptr);
    if (!xml_is_element(n)) return -1;
    if (!name) return 0;
    // Walking by the address of the link lets the first attribute be removed like any other. A
    // name that is not found still returns 0.
    for (XmlAttribute **link = &n->attributes; *link; link = &(*link)->next) {
        XmlAttribute *a = *link;
        if (std::strcmp(a->name, name) != 0) continue;
        *link = a->next;
        mal_free(a->name);
        mal_free(a->value);
        mal_free(a);
        break;
    }
    return 0;
}

// Sets the text of the first child element of that name, creating the element when there is none.
// Returns 0 when done, -1 for bad arguments and -2 when a node or text cannot be made.
int xmlRewriteDataElement(int32_t node, const char *name, const char *text, XmlContext *ctx)
{
    XmlNode *n = xml_check(node, "xmlRewriteDataElement", nullptr);
    if (!xml_is_element(n) || !name || !text) return -1;
    XmlContext *own = n->context;
    for (XmlNode *c = n->firstChild; c; c = c->next) {
        if (!xml_is_element(c) || std::strcmp(c->text, name) != 0) continue;
        if (!c->firstChild) return xml_new_node(own, XML_DATA, text, -1, c) ? 0 : -2;
        XmlNode *keep = nullptr;
        // Reduces the element to its first data child, whose handle stays valid; other children,
        // nested elements included, are deleted. The next pointer is read first because deletion
        // clears the record.
        for (XmlNode *k = c->firstChild; k;) {
            XmlNode *next = k->next;
            if (!keep && k->kind == XML_DATA) {
                keep = k;
            } else {
                xml_delete_nodes(k, k);
            }
            k = next;
        }
        if (!keep) return xml_new_node(own, XML_DATA, text, -1, c) ? 0 : -2;
        const char *t = xml_node_text(own, keep->kind, text, std::strlen(text));
        if (!t) return -2;
        xml_release(own, keep->text);
        keep->text = t;
        return 0;
    }
    return xml_new_data_element(name, text, -1, node, own, "xmlRewriteDataElement") ? 0 : -2;
}

// ----------------------------------------------------------- lists

XmlNode *xml_list_first(XmlNode *first, XmlNode *last)
{
    // Without a first node the run starts at the beginning of last's chain. A top-level chain has
    // no parent to ask, so it is walked to the left.
    if (first || !last) return first;
    if (last->parent) return last->parent->firstChild;
    while (last->prev) last = last->prev;
    return last;
}

// The last node of the run from first through last, or to the chain end
// when last is null or not met walking right.
static XmlNode *xml_list_end(XmlNode *first, XmlNode *last)
{
    // If last lies to the left of first or in another chain, it is not met, and the run reaches to
    // the chain end.
    XmlNode *n = first;
    while (n->next && n != last) n = n->next;
    return n;
}

// Links the run first..end (already carrying the new parent) at the
// placement relative to target.
static void xml_link_run(XmlNode *first, XmlNode *end, XmlNode *target, int placement)
{
    // Expects the outer ends of the run, first->prev and end->next, to be null; some cases below
    // leave one of them as it is. xml_cut_run and xml_copy_run both deliver runs in that state.
    XmlNode *parent = first->parent;
    switch (placement) {
    case XML_PLACE_INSERT:
        first->prev = target->prev;
        if (target->prev) {
            target->prev->next = first;
        } else if (parent) {
            parent->firstChild = first;
        }
        end->next = target;
        target->prev = end;
        break;
    case XML_PLACE_ADD:
        end->next = target->next;
        if (target->next) {
            target->next->prev = end;
        } else if (parent) {
            parent->lastChild = end;
        }
        target->next = first;
        first->prev = target;
        break;
    case XML_PLACE_APPEND: {
        // Under a parent the tail is known; at top level it is found by walking right from target.
        XmlNode *tail = parent ? parent->lastChild : target;
        while (tail->next) tail = tail->next;
        tail->next = first;
        first->prev = tail;
        if (parent) parent->lastChild = end;
        break;
    }
    case XML_PLACE_INSERT_IN_CHILDS:
        // For the two child placements target is the new parent, and an empty child list needs
        // both of its ends set.
        if (target->firstChild) {
            target->firstChild->prev = end;
            end->next = target->firstChild;
        } else {
            target->lastChild = end;
        }
        target->firstChild = first;
        break;
    case XML_PLACE_APPEND_TO_CHILDS:
        if (target->lastChild) {
            target->lastChild->next = first;
            first->prev = target->lastChild;
        } else {
            target->firstChild = first;
        }
        target->lastChild = end;
        break;
    default: break;
    }
}

static bool xml_placement_ok(XmlNode *target, int placement)
{
    switch (placement) {
    case XML_PLACE_INSERT:
    case XML_PLACE_ADD:
    case XML_PLACE_APPEND: return target != nullptr;
    // Detaching takes no target, and the other placements require one; into a child list it must
    // be element-like.
    case XML_PLACE_DETACH: return target == nullptr;
    case XML_PLACE_INSERT_IN_CHILDS:
    case XML_PLACE_APPEND_TO_CHILDS: return xml_is_element(target);
    default: return false;
    }
}

static XmlNode *xml_new_parent(XmlNode *target, int placement)
{
    if (placement == XML_PLACE_DETACH) return nullptr;
    // Relies on the numeric order of the placements: the two child placements must stay above the
    // sibling ones.
    if (placement >= XML_PLACE_INSERT_IN_CHILDS) return target;
    return target->parent;
}

// Cuts first..end out of its chain and gives the run the new parent.
static void xml_cut_run(XmlNode *first, XmlNode *end, XmlNode *new_parent)
{
    // Taken before the loop below overwrites the parent of every node in the run. For a fresh node
    // all links are null and only the parent is set.
    XmlNode *old_parent = first->parent;
    XmlNode *before = first->prev, *after = end->next;
    if (before) before->next = after;
    if (after) after->prev = before;
    if (old_parent) {
        if (!before) old_parent->firstChild = after;
        if (!after) old_parent->lastChild = before;
    }
    first->prev = nullptr;
    end->next = nullptr;
    for (XmlNode *n = first;; n = n->next) {
        n->parent = new_parent;
        if (n == end) break;
    }
}

// Does the target lie inside the run first..end or below one of its nodes?
static bool xml_target_in_run(XmlNode *first, XmlNode *end, XmlNode *target)
{
    // Guards against cycles: placing a run beside or below one of its own nodes would cut the tree
    // off from itself.
    XmlNode *p = first->parent;
    if (target == p) return false;
    XmlNode *a = target;
    // Climbs from target to the ancestor on the run's own level. Reaching the root without finding
    // one means target is in another branch; otherwise the run is searched for that ancestor.
    while (a->parent != p) {
        a = a->parent;
        if (!a) return false;
    }
    for (XmlNode *n = first;; n = n->next) {
        if (n == a) return true;
        if (n == end || !n->next) return false;
    }
}

// Moves first through last to the placement, or returns null with nothing changed. Among siblings
// a, b, c, adding a at c first cuts a, making b the first child, then links it behind c and makes
// it the last: b, c, a.
XmlNode *xml_place(XmlNode *first, XmlNode *last, XmlNode *target, int placement)
{
    if (!first || !xml_placement_ok(target, placement)) return nullptr;
    XmlNode *end = xml_list_end(first, last);
    // Nodes cannot change context by moving, since record and texts belong to the store they came
    // from; xml_dup_list is the way across.
    if (target && (target->context != first->context || xml_target_in_run(first, end, target)))
        return nullptr;
    // Cutting must come first: linking needs free ends, and target's neighbours may have been part
    // of the run.
    xml_cut_run(first, end, xml_new_parent(target, placement));
    if (target) xml_link_run(first, end, target, placement);
    return first;
}

int32_t xml_move_list(int32_t first, int32_t last, int32_t target, int placement)
{
    bool f1, f2, f3;
    XmlNode *f = xml_check(first, "xmlMoveList*", &f1);
    XmlNode *l = xml_check(last, "xmlMoveList*", &f2);
    XmlNode *t = xml_check(target, "xmlMoveList*", &f3);
    // A stale handle stops the move, whereas 0 is allowed: as first it means the chain start, as
    // last the chain end.
    if (f1 || f2 || f3) return 0;
    f = xml_list_first(f, l);
    if (!f) return 0;
    if (l && l->context != f->context) return 0;
    XmlNode *n = xml_place(f, l, t, placement);
    return n ? n->handle : 0;
}

int32_t xmlMoveList(int32_t first, int32_t last) { return xml_move_list(first, last, 0, XML_PLACE_DETACH); }
int32_t xmlMoveListAndInsert(int32_t first, int32_t last, int32_t target)
{
    return xml_move_list(first, last, target, XML_PLACE_INSERT);
}
int32_t xmlMoveListAndAdd(int32_t first, int32_t last, int32_t target)
{
    return xml_move_list(first, last, target, XML_PLACE_ADD);
}
int32_t xmlMoveListAndAppend(int32_t first, int32_t last, int32_t target)
{
    return xml_move_list(first, last, target, XML_PLACE_APPEND);
}
int32_t xmlMoveListAndInsertInChildList(int32_t first, int32_t last, int32_t target)
{
    return xml_move_list(first, last, target, XML_PLACE_INSERT_IN_CHILDS);
}
int32_t xmlMoveListAndAppendToChildList(int32_t first, int32_t last, int32_t target)
{
    return xml_move_list(first, last, target, XML_PLACE_APPEND_TO_CHILDS);
}

// Copies the run first..end as a detached chain in ctx; null when memory
// runs short (nothing of the copy remains).
static XmlNode *xml_copy_run(XmlNode *first, XmlNode *end, XmlContext *ctx, XmlNode **copy_end)
{
    XmlNode *head = nullptr, *tail = nullptr;
    for (XmlNode *n = first;; n = n->next) {
        XmlNode *c = xml_take_node(ctx);
        if (c) {
            c->kind = n->kind;
            // The text is made anew in ctx, which may differ from the source's context.
            c->text = xml_node_text(ctx, c->kind, n->text, std::strlen(n->text));
            if (!c->text) {
                xml_give_back_node(c);
                c = nullptr;
            }
        }
        if (!c) {
            if (head) xml_delete_nodes(head, nullptr);
            return nullptr;
        }
        xml_trace(xml_kind_action(c->kind, false), c->handle, ctx);
        // Linked before attributes and children are copied, so that a later failure can free the
        // unfinished copy through head.
        c->prev = tail;
        if (tail) {
            tail->next = c;
        } else {
            head = c;
        }
        tail = c;
        bool ok = true;
        if (xml_is_element(n)) {
            XmlAttribute **link = &c->attributes;
            for (XmlAttribute *a = n->attributes; a && ok; a = a->next) {
                auto *ca = static_cast<XmlAttribute *>(xml_alloc(ctx, sizeof(XmlAttribute), true));
                if (ca) {
                    *link = ca;
                    link = &ca->next;
                    ca->name = xml_copy_text(ctx, a->name);
                    ca->value = xml_copy_text(ctx, a->value);
                }
                ok = ca && ca->name && ca->value;
            }
            if (ok && n->firstChild) {
                XmlNode *child_end = nullptr;
                // A null end copies all the children, one recursion per level. Their parent is set
                // only once the chain is complete.
                XmlNode *kids = xml_copy_run(n->firstChild, nullptr, ctx, &child_end);
                ok = kids != nullptr;
                if (ok) {
                    c->firstChild = kids;
                    c->lastChild = child_end;
                    for (XmlNode *k = kids; k; k = k->next) k->parent = c;
                }
            }
        }
        if (!ok) {
            xml_delete_nodes(head, nullptr);
            return nullptr;
        }
        if (n == end || !n->next) break;
    }
    *copy_end = tail;
    return head;
}

int32_t xml_dup_list(int32_t first, int32_t last, int32_t target, int placement, XmlContext *ctx)
{
    bool f1, f2, f3;
    XmlNode *f = xml_check(first, "xmlDuplicate*", &f1);
    XmlNode *l = xml_check(last, "xmlDuplicate*", &f2);
    XmlNode *t = xml_check(target, "xmlDuplicate*", &f3);
    if (f1 || f2 || f3 || !ctx) return 0;
    f = xml_list_first(f, l);
    if (!f || !xml_placement_ok(t, placement)) return 0;
    // The copies are made in ctx, so the target has to belong there; the source may be of another
    // context.
    if (t && t->context != ctx) return 0;
    XmlNode *copy_end = nullptr;
    // The copy is finished before anything is linked. Unlike a move, target may therefore lie
    // inside the source run, and an element can be duplicated into its own child list.
    XmlNode *copy = xml_copy_run(f, xml_list_end(f, l), ctx, &copy_end);
    if (!copy) return 0;
    XmlNode *np = t ? xml_new_parent(t, placement) : nullptr;
    for (XmlNode *k = copy; k; k = k->next) k->parent = np;
    if (t) xml_link_run(copy, copy_end, t, placement);
    return copy->handle;
}

int32_t xmlDupList(int32_t first, int32_t last, XmlContext *ctx)
{
    return xml_dup_list(first, last, 0, XML_PLACE_DETACH, ctx);
}
int32_t xmlDupListAndInsert(int32_t first, int32_t last, int32_t target, XmlContext *ctx)
{
    return xml_dup_list(first, last, target, XML_PLACE_INSERT, ctx);
}
int32_t xmlDupListAndAdd(int32_t first, int32_t last, int32_t target, XmlContext *ctx)
{
    return xml_dup_list(first, last, target, XML_PLACE_ADD, ctx);
}
int32_t xmlDupListAndAppend(int32_t first, int32_t last, int32_t target, XmlContext *ctx)
{
    return xml_dup_list(first, last, target, XML_PLACE_APPEND, ctx);
}
int32_t xmlDupListAndInsertInChildList(int32_t first, int32_t last, int32_t target, XmlContext *ctx)
{
    return xml_dup_list(first, last, target, XML_PLACE_INSERT_IN_CHILDS, ctx);
}
int32_t xmlDupListAndAppendToChildList(int32_t first, int32_t last, int32_t target, XmlContext *ctx)
{
    return xml_dup_list(first, last, target, XML_PLACE_APPEND_TO_CHILDS, ctx);
}

// Frees the run with its subtrees, then closes the gap. A null last means up to the chain end.
void xml_delete_nodes(XmlNode *first, XmlNode *last)
{
    if (!first) return;
    XmlNode *end = xml_list_end(first, last);
    // The neighbours must be read now, since freeing clears the records of the run.
    XmlNode *parent = first->parent, *before = first->prev, *after = end->next;
    for (XmlNode *n = first;;) {
        XmlNode *next = n->next;
        bool at_end = n == end;
        xml_free_subtree(n);
        if (at_end) break;
        n = next;
    }
    if (before) before->next = after;
    if (after) after->prev = before;
    if (parent) {
        if (!before) parent->firstChild = after;
        if (!after) parent->lastChild = before;
    }
}

int xmlDeleteList(int32_t first, int32_t last, XmlContext *ctx)
{
    bool f1, f2;
    XmlNode *f = xml_check(first, "xmlDeleteList", &f1);
    XmlNode *l = xml_check(last, "xmlDeleteList", &f2);
    if (f1 || f2) return -1;
    // With last alone, everything from the start of its chain through last is deleted; with both 0
    // there is nothing to delete and the result is -1.
    f = xml_list_first(f, l);
    if (!f) return -1;
    xml_delete_nodes(f, l);
    return 0;
}

// Accepts the text of a node, which has a header in front; attribute values are plain copies and
// must not be passed.
const XmlString *xml_string_of(const char *text) { return text ? xml_string_from_chars(text) : nullptr; }
