// The XML object model: the in-memory tree of every 4GL process,
// its nodes held by 4GL programs as checked 32-bit handles, and the runs of
// sibling nodes that are moved, copied and deleted as one.
//
// Every 4GL process owns one XmlContext. All nodes, interned texts and
// attributes it makes live in the context's node store (one allocator id)
// and are released together when the context is deleted.
//
// Handles are never addresses. Node records come in blocks entered in one
// VM-wide block table; a handle names a block, a slot in it and the slot's
// generation:  bits 27..31 generation, bits 14..26 block (1..8191), bits
// 0..13 slot. 0 is no node; negative handles are ordinary handles.
//
// Invariants:
//  - a live record has mark XML_MARK_LIVE and its handle's generation; a
//    freed record has XML_MARK_FREED and a raised generation, so a stale
//    handle (freed, reused since, or of a deleted context) fails the check
//    and never reaches memory given back or another owner's node;
//  - records never move; the block table only grows, and a released block's
//    entry stays marked released until it is reused by a later block;
//  - nodes are linked only with nodes of their own context.
#pragma once

#include <cstddef>
#include <cstdint>

struct XmlContext;
struct XmlAttribute;

// Node kinds: bit 8 element-like (name, attributes, children), bit 16
// text-like (text, no children).
enum XmlNodeKind : uint16_t {
    XML_ELEMENT = 8,
    XML_DTD = 9,
    XML_DATA = 16,
    XML_PI = 18,
};
constexpr uint16_t XML_ELEMENT_LIKE = 8;
constexpr uint16_t XML_TEXT_LIKE = 16;
constexpr uint16_t XML_MARK_LIVE = 50100;
constexpr uint16_t XML_MARK_FREED = 15435;

struct XmlNode {
    XmlNode *next;
    XmlNode *prev;
    XmlNode *firstChild;
    XmlNode *lastChild;
    XmlNode *parent;
    const char *text;          // interned characters, or null
    XmlAttribute *attributes;
    uint16_t kind;
    uint16_t mark;
    int32_t handle;            // the record's own handle (generation included)
    XmlContext *context;       // the context whose store holds the record
};

// One interned text; the characters follow the header.
struct XmlString {
    XmlString *next;
    int32_t refs;
    uint32_t hash;
    uint32_t length;
    char chars[1];
};

struct XmlAttribute {
    XmlAttribute *next;
    char *name;
    char *value;
};

constexpr int XML_STRING_CHAINS = 1024;
constexpr int XML_SMALL_STRING = 47;

struct XmlContext {
    int node_store_id;
    // Chain heads of the interned texts: the 1024 heads below to begin
    // with; the table doubles (in the node store) whenever it holds four
    // texts per chain, so that a large document's texts stay a few
    // comparisons away.
    XmlString **strings;
    uint32_t string_chains;
    uint32_t string_count;
    XmlString *first_chains[XML_STRING_CHAINS];
    XmlString *free_cells;
    XmlNode *free_first;
    XmlNode *free_last;
    int32_t node_block_size;
    int32_t string_cell_batch;
    int owner_memory_id;
    // Blocks of the VM-wide table that this context owns, as a chain of
    // block numbers through the table (0 ends it).
    uint32_t first_block;
};

// The trace function: level word, format, then the values of the format.
typedef void (*XmlLogTracer)(int level, const char *format, ...);
extern XmlLogTracer _theLogTracer;
// Bounds of the handle space: lowest and one past the highest block number
// of the block table in use.
extern uint32_t lowMark;
extern uint32_t highMark;

// What the model needs of the machine that runs it, filled in by that
// machine (the VM); a program that sets nothing runs with no hooks. The
// model itself knows nothing of processes: it is told when a context is
// about to go so that whoever holds its handles can let go of them.
struct XmlHostHooks {
    // Run by xmlDeleteContext before it frees the context's nodes.
    void (*context_deleting)(XmlContext *context);
};
extern XmlHostHooks xml_host_hooks;

// ------------------------------------------------------------ context
XmlContext *xmlCreateContext(int memory_id);
void xmlDeleteContext(XmlContext *context);
void xmlSetLogTracer(XmlLogTracer tracer);
int xmlValidNode(int32_t handle);
// The live node of a handle, or null; writes no trace line.
XmlNode *xml_node_of(int32_t handle);
// The check every operation applies: the live node, or null after the
// trace line (when a trace function is installed) naming operation.
// A zero handle gives null and no trace.
XmlNode *xml_check(int32_t handle, const char *operation, bool *failed);
void xml_trace(const char *action, int32_t handle, const XmlContext *context);

// ------------------------------------------------------------ creating
int32_t xmlNewNode(const char *text, int32_t parent, XmlContext *ctx, int type);
int32_t xmlNewElement(const char *name, int32_t parent, XmlContext *ctx);
int32_t xmlNewData(const char *text, int32_t parent, XmlContext *ctx);
int32_t xmlNewDataNBytes(const char *bytes, int count, int32_t parent, XmlContext *ctx);
int32_t xmlNewDataElement(const char *name, const char *text, int32_t parent, XmlContext *ctx);
int32_t xmlNewDataElementNBytes(const char *name, const char *bytes, int count, int32_t parent,
                                XmlContext *ctx);
// Pointer forms used inside the XML modules (no handle check).
XmlNode *xml_new_node(XmlContext *ctx, uint16_t kind, const char *text, int count, XmlNode *parent);

// Gives a node a new interned text of count bytes (in the node's context).
bool xml_set_node_text(XmlNode *node, const char *bytes, size_t count);

// ------------------------------------------------------------ reading
int xmlGetType(int32_t node);
int32_t xmlGetParent(int32_t node);
int32_t xmlGetRSib(int32_t node);
int32_t xmlGetLSib(int32_t node);
int32_t xmlGetFChild(int32_t node);
int32_t xmlGetLChild(int32_t node);
int xmlGetNumChilds(int32_t node);
int xmlGetNumRSib(int32_t node);
int xmlGetNumLSib(int32_t node);
int xmlGetNumSib(int32_t node);
int xmlGetNumAttributes(int32_t node);
const char *xmlGetNameValue(int32_t node);
int xmlGetName(int32_t node, char *buffer, int size);
const char *xmlGetAttributeValue(int32_t node, const char *name);
int xmlGetAttribute(int32_t node, const char *name, char *buffer, int size);
const char *xmlGetAttributeNameValue(int32_t node, int index);
int xmlGetAttributeName(int32_t node, int index, char *buffer, int size);
int xmlGetData(int32_t node, char *buffer, int size);
int xmlGetDataLength(int32_t node);
int xmlGetDataElement(int32_t node, const char *name, char *buffer, int size);
int xmlGetDataElementLength(int32_t node, const char *name);
int xmlGetDt(int32_t node, char *buffer, int size);
int xmlGetCt(int32_t node);
// The code of a dt value (0 for an unknown one).
int xml_dt_code(const char *value);

// ------------------------------------------------------------ changing
int xmlSetName(int32_t node, const char *name, XmlContext *ctx);
int xmlSetData(int32_t node, const char *text, XmlContext *ctx);
int xmlSetAttribute(int32_t node, const char *name, const char *value, XmlContext *ctx);
int xmlDeleteAttribute(int32_t node, const char *name, XmlContext *ctx);
int xmlRewriteDataElement(int32_t node, const char *name, const char *text, XmlContext *ctx);

// ------------------------------------------------------------ lists
enum XmlPlacement : int {
    XML_PLACE_INSERT = 1,
    XML_PLACE_ADD = 2,
    XML_PLACE_APPEND = 3,
    XML_PLACE_DETACH = 4,
    XML_PLACE_INSERT_IN_CHILDS = 5,
    XML_PLACE_APPEND_TO_CHILDS = 6,
};
int32_t xmlMoveList(int32_t first, int32_t last);
int32_t xmlMoveListAndInsert(int32_t first, int32_t last, int32_t target);
int32_t xmlMoveListAndAdd(int32_t first, int32_t last, int32_t target);
int32_t xmlMoveListAndAppend(int32_t first, int32_t last, int32_t target);
int32_t xmlMoveListAndInsertInChildList(int32_t first, int32_t last, int32_t target);
int32_t xmlMoveListAndAppendToChildList(int32_t first, int32_t last, int32_t target);
int32_t xmlDupList(int32_t first, int32_t last, XmlContext *ctx);
int32_t xmlDupListAndInsert(int32_t first, int32_t last, int32_t target, XmlContext *ctx);
int32_t xmlDupListAndAdd(int32_t first, int32_t last, int32_t target, XmlContext *ctx);
int32_t xmlDupListAndAppend(int32_t first, int32_t last, int32_t target, XmlContext *ctx);
int32_t xmlDupListAndInsertInChildList(int32_t first, int32_t last, int32_t target, XmlContext *ctx);
int32_t xmlDupListAndAppendToChildList(int32_t first, int32_t last, int32_t target, XmlContext *ctx);
int xmlDeleteList(int32_t first, int32_t last, XmlContext *ctx);
// The engines behind the handle forms, by placement number.
int32_t xml_move_list(int32_t first, int32_t last, int32_t target, int placement);
int32_t xml_dup_list(int32_t first, int32_t last, int32_t target, int placement, XmlContext *ctx);
// Pointer forms used inside the XML modules.
XmlNode *xml_place(XmlNode *first, XmlNode *last, XmlNode *target, int placement);
void xml_delete_nodes(XmlNode *first, XmlNode *last);
// Resolves a list as the handle forms do: first null from last's chain.
XmlNode *xml_list_first(XmlNode *first, XmlNode *last);

// Interned-string statistics for tests: the entry behind a node's text.
const XmlString *xml_string_of(const char *text);
