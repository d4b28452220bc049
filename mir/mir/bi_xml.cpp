// The xml built-ins of the 4GL over the object model, the reader, the
// writer and the searches, on the calling process's XmlContext.
//
// Arguments are read through the value interface only. A text argument is
// used as a zero-terminated text (names marked short are cut to 511 bytes);
// an optional last node defaults to the first, an explicit 0 means to the
// end of the chain. Texts read back are stored with the value interface,
// which fits them to the variable, so nothing is ever read past a bounded
// copy.
#include "mir/mir/bi_xml.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "lib/al_1/mal.h"
#include "lib/xml/xml_io.h"
#include "lib/xml/xml_search.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/bi_sio.h"
#include "mir/mir/builtin.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"
#include "mir/mir/xml_listen.h"

namespace {

// Adapts the XML library to the VM's calling convention: arguments are copied out of their cells,
// the library is called, and a long or string is left as the result with its kind returned. Nodes
// are passed as 32-bit handles, with 0 for none. The plain and pretty forms share one helper that
// differs by a flag, and the get, length, string and alloc forms of a node item all read through
// bx_item. New nodes and texts are made in the calling process's context, except when a list is
// copied to another process. The trace hook is separate and installed at start-up.
constexpr int BX_SHORT_TEXT = 511;
// A bit mask: 37 is 32 + 4 + 1, and adding 16 for reading gives 53. Writing keeps to the smaller
// set.
constexpr int BX_STREAM_KINDS = 37;  // files, pipes, byte arrays
// The reader also takes a connection socket's input side: a document may
// come from a peer.
constexpr int BX_READ_STREAM_KINDS = BX_STREAM_KINDS | 16;

// Null when there is no current process; the value is handed to the library as it is.
XmlContext *bx_ctx() { return proces_header ? proces_header->xml_context : nullptr; }

int bx_long(int32_t value)
{
    vm_result_long(value);
    return BI_LONG;
}

// The fallback stands in only for an argument that was not passed; an explicit 0 stays 0.
int32_t bx_l(int argc, int k, int32_t fallback = 0) { return k <= argc ? get_lval(vm_arg(k)) : fallback; }

// Copies an argument up to its zero byte, its declared length or the limit, whichever comes first.
// A missing argument and an empty text both come back empty, so a caller that must tell them apart
// has to look at argc.
std::string bx_text(int argc, int k, int limit = -1)
{
    if (k > argc) return {};
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(k), &text, &length, 1) < 0 || !text || length <= 0) return {};
    // The variable's text need not end in a zero byte, so the search is bounded by its length.
    size_t n = strnlen(text, size_t(length));
    // The cut counts bytes, not characters: a 600-byte name keeps its first 511 bytes.
    if (limit >= 0 && n > size_t(limit)) n = size_t(limit);
    return std::string(text, n);
}

// The list arguments from position k: first and an optional last.
void bx_list(int argc, int k, int32_t *first, int32_t *last)
{
    *first = bx_l(argc, k);
    *last = k + 1 <= argc ? bx_l(argc, k + 1) : *first;
}

// -dbgxml: report texts that cannot be written as XML, then go on.
void bx_string_check(const std::string &text, const char *role, const char *operation)
{
    // Runs only when bit 0x1 of the debug setting is on; otherwise the text is not examined at
    // all.
    if (!(vsh_state.xml_debug & 0x1) || xmlContainsValidZssCharactersOnly(text.c_str())) return;
    char message[256];
    std::snprintf(message, sizeof message, "incorrect ZSS string passed as %s to vshell function %s.",
                  role, operation);
    // The same message goes to the process log and to its display. It names the role and the
    // operation, not the text itself.
    xlPutStrToLog(proces_header, message);
    ds_send_message(proces_header ? proces_header->pid : 0, 3, "%s", message);
}

// A ZSS string result; the empty text when it does not fit the free half
// of the string-result area.
int bx_zss_result(const std::string &text)
{
    mbs_assign_top(text.data(), int(text.size()), 1);
    return BI_STRING;
}

// The bytes left between the free pointer and the end of the string-result area, or 0 while that
// area is not set up, in which case only an empty text passes the size tests.
int64_t bx_result_room()
{
    if (!_cpu.scratch_base || !_cpu.scratch_free) return 0;
    return int64_t(_cpu.scratch_base + VM_SCRATCH_SIZE - _cpu.scratch_free);
}

// Stores a text in a BASED string variable: fresh storage of exactly the
// text's length in the process's memory group, unless the size is already
// right. The old storage is left to the group (it may be another
// variable's memory that this one was placed on). 0, or -1.
int bx_fill_based(VmValueCell *cell, const std::string &text)
{
    // Only a single based string can be given new storage; an array or another type is refused
    // before anything changes.
    if (!cell || !(cell->flags & SYM_BASED) || !(cell->flags & SYM_STRING) || (cell->flags & SYM_ARRAY))
        return -1;
    size_t n = text.size();
    // Storage of the right size is overwritten in place. Otherwise the cell gets new memory, so
    // other variables placed on the old address keep the old text.
    if (!cell->value.p.data || cell->size != int32_t(n)) {
        // The hook is swapped only around this one allocation, so that a failure is reported as an
        // XML error, and it is put back before the result is tested.
        MalErrorHook saved = set_alloc_error_hook([] { vsh_error("XML: Out of memory"); });
        // At least one byte is requested, so an empty text also gets a real address while the size
        // is recorded as 0.
        auto *data = static_cast<char *>(mal_allocater(long(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_HEADER,
                                                       proces_header ? proces_header->memory_id : 0));
        set_alloc_error_hook(saved);
        // All cell fields are set after this test, so a failed allocation leaves the variable as
        // it was.
        if (!data) return -1;
        cell->value.p.data = data;
        cell->value.p.base = data;
        cell->size = int32_t(n);
        // One past the last byte. The text fills its storage exactly and no zero byte is added, so
        // readers must go by the size.
        cell->data_end = data + n;
    }
    if (n) std::memcpy(cell->value.p.data, text.data(), n);
    return 0;
}

// ----------------------------------------------------------- writers

std::string bx_written(int32_t first, int32_t last, int pretty, int *rc)
{
    // The first call has no buffer and only measures; the second writes into a string of exactly
    // that length. The list must not change between the two.
    int n = xmlWriteBufferExt(nullptr, 0, first, last, pretty);
    *rc = n;
    if (n < 0) return {};
    std::string out(size_t(n), '\0');
    *rc = xmlWriteBufferExt(out.data(), n, first, last, pretty);
    return *rc < 0 ? std::string() : out;
}

int bx_write_stream(int argc, int pretty)
{
    int error = 0;
    // The 1 asks for the output side of the stream, where bx_read passes 0.
    Stream *s = sioStreamPointerFromSymbol(vm_arg(1), 1, BX_STREAM_KINDS, &error);
    int32_t first, last;
    bx_list(argc, 2, &first, &last);
    // An unusable stream gives -1, as the other write forms do for an unusable target.
    if (!s) return bx_long(-1);
    return bx_long(xmlWrite(s, first, last, pretty));
}

int bx_write_string(int argc, int pretty)
{
    VmValueCell *cell = vm_arg(1);
    int32_t first, last;
    bx_list(argc, 2, &first, &last);
    // The writer works straight on the variable's storage, so it needs a string that has storage
    // and a size that is not negative.
    if (!cell || !(cell->flags & SYM_STRING) || !cell->value.p.data || cell->size < 0) return bx_long(-1);
    int n = xmlWriteBuffer(cell->value.p.data, cell->size, first, last, pretty);
    if (n >= 0 && !(cell->flags & SYM_NOT_FIXED)) {
        // A shorter document would leave old bytes behind it, so the rest is filled: with blanks
        // in a fixed-length string, otherwise with zeros. A 10-byte variable and a 6-byte document
        // get 4 fill bytes. Variables marked SYM_NOT_FIXED are left as written.
        std::memset(cell->value.p.data + n, (cell->flags & SYM_FIXED) ? ' ' : '\0', size_t(cell->size - n));
    }
    return bx_long(n);
}

int bx_length(int argc, int pretty)
{
    int32_t first, last;
    bx_list(argc, 1, &first, &last);
    // Measures without writing, with the same flag as the write form, so the result is the size a
    // target variable needs for that form.
    return bx_long(xmlWriteBufferExt(nullptr, 0, first, last, pretty));
}

int bx_string_of(int argc, int pretty)
{
    int32_t first, last;
    bx_list(argc, 1, &first, &last);
    int n = xmlWriteBufferExt(nullptr, 0, first, last, pretty);
    // The document is measured before it is built, so one too large for the result area is never
    // created. It may take half of the free room: with 1000 bytes free, 500 fit and 501 give the
    // empty string, the same answer as a failed write.
    if (n < 0 || n > bx_result_room() / 2) {
        s_assign_top("", 0);
        return BI_STRING;
    }
    int rc;
    std::string text = bx_written(first, last, pretty, &rc);
    s_assign_top(text.data(), int(text.size()));
    return BI_STRING;
}

int bx_alloc_written(int argc, int pretty)
{
    VmValueCell *cell = vm_arg(1);
    // Checked before the document is written, so a wrong variable costs no work. That the variable
    // is also a single string is checked later, by bx_fill_based.
    if (!cell || !(cell->flags & SYM_BASED)) return bx_long(-1);
    int32_t first, last;
    bx_list(argc, 2, &first, &last);
    int rc;
    std::string text = bx_written(first, last, pretty, &rc);
    return bx_long(bx_fill_based(cell, text));
}

// ----------------------------------------------------------- node items

// One readable item of a node: its text, or none.
enum class BxItem { Name, Data, DataElement, Attribute, AttributeName };

// Fetches one item of a node as a private copy. No value means the item does not exist, which
// differs from an item that exists and is empty; the callers turn this into 0, -1 or the default
// text. key_arg is the position of the key argument and is not read for names and data.
std::optional<std::string> bx_item(BxItem item, int32_t node, int argc, int key_arg)
{
    switch (item) {
    case BxItem::Name:
        if (const char *v = xmlGetNameValue(node)) return std::string(v);
        return std::nullopt;
    case BxItem::Data: {
        // Measured first and then copied. The buffer has one byte more for the closing zero, which
        // the resize drops again.
        int n = xmlGetDataLength(node);
        if (n < 0) return std::nullopt;
        std::string s(size_t(n) + 1, '\0');
        xmlGetData(node, s.data(), n + 1);
        s.resize(size_t(n));
        return s;
    }
    case BxItem::DataElement: {
        // Data element names are cut to the short limit, while attribute names below are used
        // whole.
        std::string name = bx_text(argc, key_arg, BX_SHORT_TEXT);
        int n = xmlGetDataElementLength(node, name.c_str());
        if (n < 0) return std::nullopt;
        std::string s(size_t(n) + 1, '\0');
        xmlGetDataElement(node, name.c_str(), s.data(), n + 1);
        s.resize(size_t(n));
        return s;
    }
    case BxItem::Attribute: {
        std::string name = bx_text(argc, key_arg);
        if (const char *v = xmlGetAttributeValue(node, name.c_str())) return std::string(v);
        return std::nullopt;
    }
    case BxItem::AttributeName:
        // Here the key is a number, not a name.
        if (const char *v = xmlGetAttributeNameValue(node, bx_l(argc, key_arg))) return std::string(v);
        return std::nullopt;
    }
    return std::nullopt;
}

// Items with a key take one argument more, so everything behind the key moves up by one position;
// the callers use this to find the variable or the default.
bool bx_keyed(BxItem item) { return item != BxItem::Name && item != BxItem::Data; }

// get: (node [, key], var) -> node or 0
int bx_get_item(int argc, BxItem item)
{
    int32_t node = bx_l(argc, 1);
    int var = bx_keyed(item) ? 3 : 2;
    auto v = bx_item(item, node, argc, 2);
    // A missing item and a call without a target variable both give 0, and no variable is touched.
    if (!v || var > argc) return bx_long(0);
    put_sval(vm_arg(var), v->c_str(), int(v->size()));
    return bx_long(node);
}

// length: (node [, key]) -> length or -1
int bx_item_length(int argc, BxItem item)
{
    auto v = bx_item(item, bx_l(argc, 1), argc, 2);
    // An empty item has length 0 and a missing one -1.
    return bx_long(v ? int32_t(v->size()) : -1);
}

// string: (node [, key] [, default])
int bx_item_string(int argc, BxItem item)
{
    int def = bx_keyed(item) ? 3 : 2;
    auto v = bx_item(item, bx_l(argc, 1), argc, 2);
    bool data = item == BxItem::Data || item == BxItem::DataElement;
    // Data that does not fit is treated like missing data and replaced by the default. With 1000
    // bytes free, 500 bytes pass and 501 do not. Names and attributes skip this test and leave the
    // fitting to bx_zss_result.
    if (v && data && (int64_t(v->size()) + 1 > bx_result_room() || int64_t(v->size()) > bx_result_room() / 2))
        v.reset();
    return bx_zss_result(v ? *v : bx_text(argc, def));
}

// alloc: (based var, node [, key] [, default]) -> 0 or -1
int bx_alloc_item(int argc, BxItem item)
{
    VmValueCell *cell = vm_arg(1);
    if (!cell || !(cell->flags & SYM_BASED)) return bx_long(-1);
    // The variable comes first here, so the node is argument 2, the key 3 and the default 3 or 4.
    int def = bx_keyed(item) ? 4 : 3;
    auto v = bx_item(item, bx_l(argc, 2), argc, 3);
    // A missing item without a default stores an empty text and still counts as success.
    return bx_long(bx_fill_based(cell, v ? *v : bx_text(argc, def)));
}

// ----------------------------------------------------------- lists

int bx_move(int argc, int placement)
{
    // The target node comes first and the list to move behind it, from argument 2.
    int32_t target = bx_l(argc, 1), first, last;
    bx_list(argc, 2, &first, &last);
    return bx_long(xml_move_list(first, last, target, placement));
}

int bx_dup(int argc, int placement)
{
    int32_t target = bx_l(argc, 1), first, last;
    bx_list(argc, 2, &first, &last);
    // Unlike a move, a copy makes new nodes and therefore needs the process's context.
    return bx_long(xml_dup_list(first, last, target, placement, bx_ctx()));
}

}  // namespace

// ----------------------------------------------------------- documents

int bx_write(int argc) { return bx_write_stream(argc, 0); }
int bx_write_pretty(int argc) { return bx_write_stream(argc, 1); }
int bx_write_to_string(int argc) { return bx_write_string(argc, 0); }
int bx_write_pretty_to_string(int argc) { return bx_write_string(argc, 1); }
int bx_get_string_length(int argc) { return bx_length(argc, 0); }
int bx_get_pretty_string_length(int argc) { return bx_length(argc, 1); }
int bx_string(int argc) { return bx_string_of(argc, 0); }
int bx_pretty_string(int argc) { return bx_string_of(argc, 1); }
int bx_alloc_string(int argc) { return bx_alloc_written(argc, 0); }
int bx_alloc_pretty_string(int argc) { return bx_alloc_written(argc, 1); }

// Only 0, 1 and 2 are passed on. A missing mode, and any other value such as 3 or -1, becomes 0.
static int bx_mode(int argc, int k)
{
    int mode = bx_l(argc, k);
    return mode >= 0 && mode <= 2 ? mode : 0;
}

int bx_read(int argc)
{
    int error = 0;
    Stream *s = sioStreamPointerFromSymbol(vm_arg(1), 0, BX_READ_STREAM_KINDS, &error);
    // Without a readable stream the result is 0 and the message variable stays untouched, as
    // nothing was read.
    if (!s) return bx_long(0);
    char message[XML_ERROR_SIZE];
    int32_t r = xmlReadExt(s, message, sizeof message, bx_mode(argc, 3), bx_ctx());
    // The -1 in place of a length has the text taken up to its zero byte. It is stored whether or
    // not the read succeeded, so the program should judge by the returned node.
    if (argc >= 2) put_sval(vm_arg(2), message, -1);
    return bx_long(r);
}

int bx_read_from_string(int argc)
{
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(1), &text, &length, 0) < 0 || !text || length <= 0) return bx_long(0);
    // Blanks at the end, as in a padded fixed-length string, are removed before parsing: "<a/>" in
    // a 20-byte variable is read as 4 bytes. At least one byte is kept.
    size_t n = strnlen(text, size_t(length));
    while (n > 1 && text[n - 1] == ' ') --n;
    // A text that begins with a zero byte still hands the reader one byte, so it is never called
    // with an empty buffer.
    if (n == 0) n = 1;
    // The reader gets a copy, so the program's variable stays as it was.
    std::string copy(text, n < size_t(length) ? n : size_t(length));
    char message[XML_ERROR_SIZE];
    int32_t r = xmlReadBufferExt(copy.data(), int(copy.size()), message, sizeof message, bx_mode(argc, 3),
                                 bx_ctx());
    if (argc >= 2) put_sval(vm_arg(2), message, -1);
    return bx_long(r);
}

int bx_contains_valid_characters_only(int argc)
{
    return bx_long(xmlContainsValidZssCharactersOnly(bx_text(argc, 1).c_str()));
}

// ----------------------------------------------------------- creating, changing

int bx_new_node(int argc)
{
    std::string name = bx_text(argc, 1);
    // The type is 2 when the argument is left out, but an explicit 0 is passed on as 0.
    int type = argc >= 2 ? bx_l(argc, 2) : 2;
    // The check only reports. The node is created in any case, and so it is in the other built-ins
    // that call it.
    bx_string_check(name, "node name", "xmlNewNode");
    return bx_long(xmlNewNode(name.c_str(), bx_l(argc, 3), bx_ctx(), type));
}

int bx_new_data_element(int argc)
{
    std::string name = bx_text(argc, 1, BX_SHORT_TEXT), text = bx_text(argc, 2);
    bx_string_check(name, "data element name", "xmlNewDataElement");
    bx_string_check(text, "data element data", "xmlNewDataElement");
    // The text goes with its byte count here, while bx_rewrite_data_element passes it
    // zero-terminated.
    return bx_long(xmlNewDataElementNBytes(name.c_str(), text.data(), int(text.size()), bx_l(argc, 3), bx_ctx()));
}

int bx_rewrite_data_element(int argc)
{
    int32_t node = bx_l(argc, 1);
    std::string name = bx_text(argc, 2, BX_SHORT_TEXT), text = bx_text(argc, 3);
    bx_string_check(name, "data element name", "xmlRewriteDataElement");
    bx_string_check(text, "data element data", "xmlRewriteDataElement");
    // The library reports success as 0. The built-in turns that round and returns the node itself,
    // or 0 after a failure, so the result can be tested and used as a handle. The set and delete
    // built-ins below do the same.
    return bx_long(xmlRewriteDataElement(node, name.c_str(), text.c_str(), bx_ctx()) == 0 ? node : 0);
}

int bx_set_name(int argc)
{
    int32_t node = bx_l(argc, 1);
    std::string name = bx_text(argc, 2);
    bx_string_check(name, "node name", "xmlSetName");
    return bx_long(xmlSetName(node, name.c_str(), bx_ctx()) == 0 ? node : 0);
}

int bx_set_data(int argc)
{
    int32_t node = bx_l(argc, 1);
    // Unlike names and attributes, the data is not checked for valid characters here, even with
    // debugging on.
    return bx_long(xmlSetData(node, bx_text(argc, 2).c_str(), bx_ctx()) == 0 ? node : 0);
}

int bx_set_attribute(int argc)
{
    int32_t node = bx_l(argc, 1);
    std::string name = bx_text(argc, 2), value = bx_text(argc, 3);
    bx_string_check(name, "attribute name", "xmlSetAttribute");
    bx_string_check(value, "attribute value", "xmlSetAttribute");
    return bx_long(xmlSetAttribute(node, name.c_str(), value.c_str(), bx_ctx()) == 0 ? node : 0);
}

int bx_delete_attribute(int argc)
{
    int32_t node = bx_l(argc, 1);
    return bx_long(xmlDeleteAttribute(node, bx_text(argc, 2).c_str(), bx_ctx()) == 0 ? node : 0);
}

// ----------------------------------------------------------- node items

int bx_get_name(int argc) { return bx_get_item(argc, BxItem::Name); }
// The definitions that follow give each item the same four forms: get stores it in a variable,
// length measures it, the plain name returns it as a string with a default, and alloc gives a
// based variable storage of the right size.
int bx_get_name_length(int argc) { return bx_item_length(argc, BxItem::Name); }
int bx_name(int argc) { return bx_item_string(argc, BxItem::Name); }
int bx_alloc_name(int argc) { return bx_alloc_item(argc, BxItem::Name); }
int bx_get_data(int argc) { return bx_get_item(argc, BxItem::Data); }
int bx_get_data_length(int argc) { return bx_item_length(argc, BxItem::Data); }
int bx_data(int argc) { return bx_item_string(argc, BxItem::Data); }
int bx_alloc_data(int argc) { return bx_alloc_item(argc, BxItem::Data); }
int bx_get_data_element(int argc) { return bx_get_item(argc, BxItem::DataElement); }
int bx_get_data_element_length(int argc) { return bx_item_length(argc, BxItem::DataElement); }
int bx_data_element(int argc) { return bx_item_string(argc, BxItem::DataElement); }
int bx_alloc_data_element(int argc) { return bx_alloc_item(argc, BxItem::DataElement); }
int bx_get_attribute(int argc) { return bx_get_item(argc, BxItem::Attribute); }
int bx_get_attribute_length(int argc) { return bx_item_length(argc, BxItem::Attribute); }
int bx_attribute(int argc) { return bx_item_string(argc, BxItem::Attribute); }
int bx_alloc_attribute(int argc) { return bx_alloc_item(argc, BxItem::Attribute); }
int bx_get_attribute_name(int argc) { return bx_get_item(argc, BxItem::AttributeName); }
int bx_get_attribute_name_length(int argc) { return bx_item_length(argc, BxItem::AttributeName); }
int bx_attribute_name(int argc) { return bx_item_string(argc, BxItem::AttributeName); }
int bx_alloc_attribute_name(int argc) { return bx_alloc_item(argc, BxItem::AttributeName); }

// ----------------------------------------------------------- navigation

int bx_get_type(int argc) { return bx_long(xmlGetType(bx_l(argc, 1))); }
// The navigation built-ins add nothing of their own: the argument, or 0 without one, goes to the
// library and its answer comes back unchanged.
int bx_get_parent(int argc) { return bx_long(xmlGetParent(bx_l(argc, 1))); }
int bx_get_first_child(int argc) { return bx_long(xmlGetFChild(bx_l(argc, 1))); }
int bx_get_last_child(int argc) { return bx_long(xmlGetLChild(bx_l(argc, 1))); }
int bx_get_right_sibling(int argc) { return bx_long(xmlGetRSib(bx_l(argc, 1))); }
int bx_get_left_sibling(int argc) { return bx_long(xmlGetLSib(bx_l(argc, 1))); }
int bx_get_num_attributes(int argc) { return bx_long(xmlGetNumAttributes(bx_l(argc, 1))); }
int bx_get_num_siblings(int argc) { return bx_long(xmlGetNumSib(bx_l(argc, 1))); }
int bx_get_num_left_siblings(int argc) { return bx_long(xmlGetNumLSib(bx_l(argc, 1))); }
int bx_get_num_right_siblings(int argc) { return bx_long(xmlGetNumRSib(bx_l(argc, 1))); }
int bx_get_num_childs(int argc) { return bx_long(xmlGetNumChilds(bx_l(argc, 1))); }

// ----------------------------------------------------------- lists

int bx_delete(int argc)
{
    int32_t first, last;
    // With one argument only that node is deleted. A second argument of 0 extends the deletion to
    // the end of the chain, so passing an unset variable there deletes more than leaving it out.
    bx_list(argc, 1, &first, &last);
    return bx_long(xmlDeleteList(first, last, bx_ctx()));
}

int bx_unlink(int argc)
{
    int32_t first, last;
    bx_list(argc, 1, &first, &last);
    // A move without a target takes the list out of its place and leaves the nodes existing, while
    // bx_delete passes the context and removes them.
    return bx_long(xmlMoveList(first, last));
}

// These five differ only in the placement constant. The target is argument 1 and the list follows.
int bx_insert(int argc) { return bx_move(argc, XML_PLACE_INSERT); }
int bx_add(int argc) { return bx_move(argc, XML_PLACE_ADD); }
int bx_append(int argc) { return bx_move(argc, XML_PLACE_APPEND); }
int bx_insert_in_childs(int argc) { return bx_move(argc, XML_PLACE_INSERT_IN_CHILDS); }
int bx_append_to_childs(int argc) { return bx_move(argc, XML_PLACE_APPEND_TO_CHILDS); }

int bx_duplicate(int argc)
{
    int32_t first, last;
    bx_list(argc, 1, &first, &last);
    // The copy gets no target, so it stands alone until it is placed with one of the move
    // built-ins.
    return bx_long(xmlDupList(first, last, bx_ctx()));
}

// The copying counterparts of the five moves, with the same argument order; the original list
// stays where it is.
int bx_duplicate_and_insert(int argc) { return bx_dup(argc, XML_PLACE_INSERT); }
int bx_duplicate_and_add(int argc) { return bx_dup(argc, XML_PLACE_ADD); }
int bx_duplicate_and_append(int argc) { return bx_dup(argc, XML_PLACE_APPEND); }
int bx_duplicate_and_insert_in_childs(int argc) { return bx_dup(argc, XML_PLACE_INSERT_IN_CHILDS); }
int bx_duplicate_and_append_to_childs(int argc) { return bx_dup(argc, XML_PLACE_APPEND_TO_CHILDS); }

int bx_duplicate_to_process(int argc)
{
    ProcessHeader *p = get_process(bx_l(argc, 1));
    int32_t first, last;
    bx_list(argc, 2, &first, &last);
    // A process that does not exist and one without an XML context both give 0, and nothing is
    // copied.
    if (!p || !p->xml_context) return bx_long(0);
    // The copy is made in the other process's context, not the caller's, so it belongs to that
    // process.
    return bx_long(xmlDupList(first, last, p->xml_context));
}

// ----------------------------------------------------------- searching

int bx_find_first(int argc)
{
    std::string name = bx_text(argc, 1, BX_SHORT_TEXT);
    int32_t first, last;
    // The name comes first and the list behind it. With only one node given, the search is limited
    // to that node as the list.
    bx_list(argc, 2, &first, &last);
    return bx_long(xmlFindFirstInList(first, last, name.c_str()));
}

int bx_find_first_match(int argc)
{
    std::string pattern = bx_text(argc, 1, BX_SHORT_TEXT);
    int32_t first, last;
    bx_list(argc, 2, &first, &last);
    return bx_long(xmlFindFirstMatchInList(first, last, pattern.c_str()));
}

int bx_find_match(int argc)
{
    std::string pattern = bx_text(argc, 1, BX_SHORT_TEXT);
    int32_t first, last;
    bx_list(argc, 2, &first, &last);
    // Takes the same arguments as bx_find_first_match but also hands over the process's context.
    return bx_long(xmlFindMatchInList(first, last, pattern.c_str(), bx_ctx()));
}

// Both enumerations take the node, the name, a limit and an optional variable for the count; only
// the library call differs. A limit that is left out is passed as 0.
static int bx_find_enumeration(int argc, bool grouped)
{
    int32_t node = bx_l(argc, 1);
    std::string name = bx_text(argc, 2, BX_SHORT_TEXT);
    int limit = bx_l(argc, 3);
    int count = 0;
    int32_t r = grouped ? xmlFindSetOfSiblingNodes(node, name.c_str(), limit, &count, bx_ctx())
                        : xmlFindNodes(node, name.c_str(), limit, &count, bx_ctx());
    // Without a result the count is stored as 0, whatever the search left in it, so the variable
    // never keeps a number from an earlier call.
    if (argc >= 4) put_lval(vm_arg(4), r ? count : 0);
    return bx_long(r);
}

int bx_find_nodes(int argc) { return bx_find_enumeration(argc, false); }
int bx_find_set_of_sibling_nodes(int argc) { return bx_find_enumeration(argc, true); }

int bx_retired(int)
{
    // Each retired function ends up here: the arguments are ignored, the user gets the message and
    // the program gets -1.
    ds_send_message(proces_header ? proces_header->pid : 0, 3, "%s",
                    "Old style XML function not supported anymore");
    return bx_long(-1);
}

// ----------------------------------------------------------- tracing

namespace {

// Has the shape the library expects of a trace function; the leading number is not used. Lines
// longer than 255 bytes are cut.
void bx_trace_printer(int, const char *format, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The finished line is passed as data, so percent signs in traced document text are not
    // formatted a second time.
    vsh_mesg_xml("%s", line);
}

}  // namespace

// With -dbgxml and a trace level the VM's printer becomes the trace
// function; start-up marks that case with bit 0x2 and then calls this.
void bx_install_tracer_if_asked(void)
{
    // A tracer that is already set is kept. Bit 0x2 must be set before this call, because it is
    // looked at only here.
    if ((vsh_state.xml_debug & 0x2) && !_theLogTracer) xmlSetLogTracer(bx_trace_printer);
}
