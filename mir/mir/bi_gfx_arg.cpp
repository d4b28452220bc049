// Argument lists and the generic object built-ins: attribute arguments of a
// call (pairs of attribute id and value, or a list standing in as the value
// of an argument-list attribute) become the typed attributes of one display
// request, and the values of a reply or of the current event go back into
// the same arguments and lists.
//
// Invariants: a list and its items live in the process's memory group, so
// they end with the process at the latest; an item never holds more than
// its 32 inline bytes or its block's capacity: a larger value grows the
// block first. Attribute arguments are read pairwise (triples for blocks
// and arrays) and never past the last argument.
#include "mir/mir/bi_gfx.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_event.h"
#include "lib/ds_1/ds_hash.h"
#include "lib/ds_1/ds_request.h"
#include "lib/ds_1/ds_tables.h"
#include "lib/ds_1/ds_text.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/interp.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

namespace {

// Codes a built-in returns to say which kind of result it left: a long, a string or nothing. They
// do not tell success from failure, since a failed call that has a result returns kLong with the
// value 0.
constexpr int kLong = 1, kString = 3, kNone = 5;
// Serves both tables: the process's table of lists and the item table of a list.
constexpr int kArgListBuckets = 23;
// Slots for text copies in one request, shared by direct arguments and list items. A string that
// needs a copy once the slots are used up is left out of the request without an error.
constexpr int kMaxTexts = 10;
// Most bytes taken from a string given as a direct argument; a longer text is cut here.
constexpr int kMaxText = 8192;

int pid() { return proces_header ? proces_header->pid : 0; }
bool sending() { return ds_server_is_running == 1 && ds_user_pref.server_type != 5; }

int long_result(int32_t value)
{
    vm_result_long(value);
    return kLong;
}
// Ends this run without a result and asks for the same built-in to run again. kNone here means
// "not yet", so the caller must return it at once and leave CPU_REPLY_WAIT as it is: the next run
// uses that flag to know that the request was already built.
int repeat()
{
    _cpu.status |= CPU_REPEAT;
    return kNone;
}

int32_t arg_long(int k) { return get_lval(vm_arg(k)); }

// A null cell gives 0, which is no kind at all, so the tests built on this need no null check of
// their own.
uint32_t cell_kind(const VmValueCell *cell) { return cell ? cell->flags & SYM_KIND_ARRAY : 0; }
bool is_number(const VmValueCell *cell)
{
    // The reference bit is dropped but the array bit stays: a referred long (8 + 1 = 9) becomes 1
    // and counts as a number, while an array of longs (16 + 1 = 17) does not.
    uint32_t k = cell_kind(cell) & ~SYM_POINTER;
    return k == SYM_LONG || k == SYM_DOUBLE;
}
bool is_string(const VmValueCell *cell) { return cell && (cell->flags & SYM_STRING) && !(cell->flags & SYM_ARRAY); }

// The stack entry of argument k holds a variable's own cell (not a value).
bool is_variable(int k)
{
    if (!_cpu.stack_top || k < 1) return false;
    const VmStackEntry &e = _cpu.stack_top[k - 1];
    // add_arg stores the cell pointer in a list only when this holds. The temp cell is part of the
    // stack entry and would not outlast the call.
    return e.cell && e.cell != &e.temp;
}

// The bytes of a string cell: its data up to the first zero byte or its size.
std::string cell_text(VmValueCell *cell, int limit)
{
    char *text = nullptr;
    int length = 0;
    if (!is_string(cell) || get_sval(cell, &text, &length, 0) < 0 || !text || length <= 0) return {};
    if (length > limit) length = limit;
    // String data need not end in a zero byte, so the search stops at the length, already cut to
    // the limit. A 20-byte variable that holds "abc" and a zero byte gives 3 characters; without a
    // zero byte it gives all 20.
    const void *zero = std::memchr(text, 0, size_t(length));
    if (zero) length = int(static_cast<const char *>(zero) - text);
    return std::string(text, size_t(length));
}

// ------------------------------------------------------------------ lists

// A block of the process's memory group that can also be freed alone.
void *gfx_alloc(long n)
{
    ProcessHeader *p = proces_header;
    if (!p || n <= 0) return nullptr;
    // Callers count on zeroed memory: a new item starts with capacity 0 and by_reference 0, which
    // item_data and item_reserve read as "inline, by value". The header flag is what lets mal_free
    // release one block ahead of its group.
    return mal_allocater(n, MAL_FLAG_ID | MAL_FLAG_ZERO | MAL_FLAG_HEADER, p->memory_id);
}

// The table is made on first use, and only gfx_create_arglist asks for that. Lookups pass false,
// so a process that has made no list gets null here and find_list reports the id as unknown.
DsHashTable *list_table(bool create)
{
    ProcessHeader *p = proces_header;
    if (!p) return nullptr;
    if (!p->arg_lists && create)
        p->arg_lists = DsCreateHashTableId(kArgListBuckets, offsetof(GfxArgList, id),
                                           offsetof(GfxArgList, hash_next), offsetof(GfxArgList, hash_prev),
                                           p->memory_id);
    return p->arg_lists;
}

GfxArgList *find_list(int32_t id)
{
    DsHashTable *t = list_table(false);
    // Ids start above 0 because gfx_create_arglist returns 0 for failure. A program that passes on
    // such a failed id, or a negative one, gets null rather than a lookup with a converted number.
    return t && id > 0 ? static_cast<GfxArgList *>(DsGetHashElement(t, uint32_t(id))) : nullptr;
}

void *item_data(GfxArgItem *item)
{
    // The capacity decides which member of the union is in use: above 0 the block, otherwise the
    // inline bytes. This holds for by-value items only; a reference keeps an address or a variable
    // in the same union.
    return item->capacity > 0 ? static_cast<void *>(item->value.block) : static_cast<void *>(item->value.bytes);
}
const void *item_data(const GfxArgItem *item) { return item_data(const_cast<GfxArgItem *>(item)); }

// Makes room for n bytes of by-value data (the old data is dropped).
bool item_reserve(GfxArgItem *item, int n)
{
    // With n = 20 a new item stays inline; n = 40 gives it a block of 40 bytes, which later also
    // serves n = 35 or n = 10, and n = 50 replaces it. An item that has a block does not go back
    // to its inline bytes.
    if (n <= GFX_INLINE_BYTES && item->capacity == 0) return true;
    if (n <= item->capacity) return true;
    // The new block is obtained before the old one is freed, so a failure leaves the item with its
    // old data and capacity intact.
    void *block = gfx_alloc(n);
    if (!block) return false;
    if (item->capacity > 0) mal_free(item->value.block);
    item->value.block = static_cast<char *>(block);
    item->capacity = n;
    return true;
}

bool item_is_long_or_double(const GfxArgItem *item)
{
    // The mask removes the reference bit 8 and keeps the array bit 16, so kinds 9 and 10 pass and
    // 17 and 18 fail.
    int k = item->kind & ~8 & 0x1F;
    return k == SYM_LONG || k == SYM_DOUBLE;
}

// The long an integer item stands for now.
int32_t item_long(const GfxArgItem *item)
{
    // Size -1 marks a variable. It is read when the request is built, so the request carries its
    // value at that moment and not the one it had when it was added to the list.
    if (item->by_reference && item->size == -1) return get_lval(item->value.variable);
    if (item->by_reference) {
        if (!item->value.address) return 0;
        // The stored size tells the type behind the address: add_arg records 8 bytes for a double
        // and 4 for a long. The copy with memcpy makes no demand on the alignment of the address.
        if (item->size == int(sizeof(double))) {
            double d;
            std::memcpy(&d, item->value.address, sizeof d);
            // Converting a double outside the range of int32_t is undefined in C++, so such a
            // value becomes 0. NaN fails both comparisons and also gives 0; 3.9 gives 3.
            return d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : 0;
        }
        int32_t l;
        std::memcpy(&l, item->value.address, sizeof l);
        return l;
    }
    // This holds for a double by value too, because add_arg converted it to a long when it stored
    // it.
    return item->value.l;
}

// Data and size of a string or array item as it is sent (a variable: its
// current data).
bool item_bytes(GfxArgItem *item, const char **data, int *size)
{
    *data = nullptr;
    *size = 0;
    // False means that the variable's data could not be reached, and the caller leaves the
    // attribute out. True with null data means an empty value, which the caller sends as an empty
    // text or a count of 0.
    if (item->by_reference && item->size == -1) {
        char *address = nullptr;
        int32_t bytes = 0;
        if (get_adrs_and_size(item->value.variable, &address, &bytes) < 0 || !address) return false;
        *data = address;
        *size = bytes;
        return true;
    }
    if (item->by_reference) return true;   // a stack reference to a string or array: empty
    *data = static_cast<const char *>(item_data(item));
    *size = item->size;
    return true;
}

// Type -1 marks the request in ds_out as dead. send_request and reply_request test it before they
// send, so a half-built request stays behind even when control returns to them.
void raise_fatal(const char *format, int a = 0, int b = 0, int c = 0)
{
    // The request being built is abandoned with the process.
    ds_out.type = -1;
    mul_vsh_error(format, a, b, c);
}

// Texts of one request live until it has been sent.
struct TextCopies {
    // A fixed array keeps each string object in place. The c_str pointers given to DsSetAttribute
    // therefore stay valid while more texts are added, even for short strings whose characters sit
    // inside the object itself.
    std::array<std::string, kMaxTexts> text;
    int used = 0;
};
// The copies of the request now being built. send_request and reply_request point this at a local
// object and put the former pointer back after sending, so gfx_set_attributes and
// gfx_set_arglist_item draw on the same slots.
TextCopies *g_texts = nullptr;

}  // namespace

void gfx_free_arglist_item(void *record)
{
    auto *item = static_cast<GfxArgItem *>(record);
    if (!item) return;
    // A reference item owns nothing: its union holds an address or a variable that belongs to the
    // program, so only a by-value block is freed. The block must go before the record that points
    // to it.
    if (!item->by_reference && item->capacity > 0) mal_free(item->value.block);
    mal_free(item);
}

// ------------------------------------------------------------------ into a request

int gfx_set_arglist_item(GfxArgItem *item)
{
    // The type of the attribute, not the kind of the item, selects how the value is sent. An item
    // that does not fit returns 0 and its attribute is left out; gfx_set_attributes ignores that
    // result, so the rest of the list is still sent.
    int id = int(item->attribute);
    int type = DsDataTypeOfAttribute(id);
    const char *data = nullptr;
    int size = 0;
    switch (type) {
    case DsTypeInt:
    case DsTypeLong:
        if (!item_is_long_or_double(item) && !(item->by_reference && item->size == -1 && is_number(item->value.variable)))
            return 0;
        DsSetAttribute(id, int(item_long(item)));
        return 1;
    case DsTypeString:
    case DsTypeBlock: {
        // For a variable its present flags count, for other items the kind recorded when they were
        // added.
        bool string_item = item->by_reference && item->size == -1 ? is_string(item->value.variable)
                                                                  : (item->kind & SYM_STRING) && !(item->kind & SYM_ARRAY);
        if (!string_item || !item_bytes(item, &data, &size)) return 0;
        if (type == DsTypeBlock) {
            DsSetAttribute(id, data ? data : "", data ? size : 0);
        } else if (!data) {
            DsSetAttribute(id, "");
        } else if (std::memchr(data, 0, size_t(size))) {
            // A zero byte within the data ends the text, so the data can be passed in place.
            // Strings stored by value come this way because add_arg puts a zero byte after them.
            DsSetAttribute(id, data);
        } else if (g_texts && g_texts->used < kMaxTexts) {
            // A variable's text without a zero byte travels as a copy.
            std::string &copy = g_texts->text[g_texts->used++];
            copy.assign(data, size_t(size));
            DsSetAttribute(id, copy.c_str());
        }
        return 1;
    }
    case DsTypeShortArray:
    case DsTypeLongArray:
    case DsTypePointArray: {
        bool array_item = item->by_reference && item->size == -1 ? (item->value.variable->flags & SYM_ARRAY) != 0
                                                                 : (item->kind & SYM_ARRAY) != 0;
        if (!array_item || !item_bytes(item, &data, &size)) return 0;
        // The count is in elements, so a point array counts its longs, two to a point. The
        // division also drops the extra zero byte that add_arg includes in the size: three longs
        // take 12 + 1 = 13 bytes, and 13 / 4 is 3.
        int n = type == DsTypeShortArray ? size / 2 : size / 4;
        DsSetAttribute(id, data, data ? n : 0);
        return 1;
    }
    case DsTypeNone + 7:
        return 0;
    default:
        DsError("gfx_set_arglist_item", DS_UNKNOWNDATA, id);
        return 0;
    }
}

// Reads one attribute per step into the request in ds_out. It returns 1 when the request may be
// sent, 0 when the request was marked dead, and -1 after a fatal error. A number, string, block or
// array of the wrong kind leaves out just its own attribute; the step is still taken, so the ids
// that follow stay aligned.
int gfx_set_attributes(int first, int argc)
{
    // The text copies belong to the caller, which sends the request before
    // they end; without one they live until the next call.
    static TextCopies fallback;
    if (!g_texts) {
        fallback.used = 0;
        g_texts = &fallback;
    }
    TextCopies &texts = *g_texts;
    int k = first;
    // Each step needs an id and its value: a trailing id alone is ignored.
    while (k + 1 <= argc) {
        int id = arg_long(k);
        VmValueCell *value = vm_arg(k + 1);
        if (id == 0 || id == DsNwindowName) {
            k += 2;
            continue;
        }
        int type = DsDataTypeOfAttribute(id);
        switch (type) {
        case DsTypeInt:
        case DsTypeLong:
            if (is_number(value)) DsSetAttribute(id, int(get_lval(value)));
            k += 2;
            break;
        case DsTypeString:
            if (is_string(value) && texts.used < kMaxTexts) {
                std::string &copy = texts.text[texts.used++];
                copy = cell_text(value, kMaxText);
                DsSetAttribute(id, copy.c_str());
            }
            k += 2;
            break;
        case DsTypeBlock: {
            // A block takes three arguments: id, data and length. When the length is missing
            // nothing is set, and the step of 2 moves past the last argument and ends the loop.
            if (k + 2 > argc) {
                k += 2;
                break;
            }
            int32_t length = arg_long(k + 2);
            char *data = nullptr;
            int size = 0;
            // The smaller of the data size and the given length is sent: with 30 bytes of data,
            // length 100 sends 30 and length 10 sends 10. A negative length leaves the attribute
            // out.
            if (is_string(value) && length >= 0 && get_sval(value, &data, &size, 0) == 0 && data)
                DsSetAttribute(id, data, size < length ? size : int(length));
            k += 3;
            break;
        }
        case DsTypeLongArray:
        case DsTypePointArray: {
            if (k + 2 > argc) {
                k += 2;
                break;
            }
            int32_t count = arg_long(k + 2);
            char *data = nullptr;
            int32_t counts[255] = {};
            // A long array must have one dimension and a point array two, the second holding the
            // coordinates; get_aval is asked for exactly that shape.
            int dims = type == DsTypeLongArray ? 1 : 2;
            if (get_aval(value, &data, SYM_LONG, dims, counts) == 0 && data && count >= 0) {
                int64_t elements = 1;
                for (int d = 0; d < dims; d++) elements *= counts[d] > 0 ? counts[d] : 0;
                int64_t n = type == DsTypeLongArray ? count : int64_t(count) * 2;
                // The program's count is cut to what the array holds, and for points to an even
                // number of longs. A count of 5 points asks for 10 longs; an array of 3 by 2 has
                // 6, so 6 are sent, which is 3 points.
                if (n > elements) n = type == DsTypeLongArray ? elements : elements / 2 * 2;
                DsSetAttribute(id, data, int(n));
            }
            k += 3;
            break;
        }
        case DsTypeArgList: {
            // The list stands in for its items: each becomes an attribute of this same request, in
            // the order of the hash table and not the order in which they were added. An unknown
            // list is fatal, unlike a value of the wrong kind.
            GfxArgList *list = find_list(get_lval(value));
            if (!list) {
                raise_fatal(MR_NOARGLIST, pid());
                return -1;
            }
            for (void *r = DsFirstHashElement(list->items); r; r = _DsNextHashElement(list->items, r))
                gfx_set_arglist_item(static_cast<GfxArgItem *>(r));
            k += 2;
            break;
        }
        default:
            // Types without a case above, short arrays among them, end the call here when given as
            // a direct argument.
            raise_fatal(MR_NOATTRIBUTE, type, pid());
            return -1;
        }
    }
    return ds_out.type != -1 ? 1 : 0;
}

int gfx_query_single_attr(GfxArgItem *item)
{
    // Asks for an attribute by sending it with an empty value of its type: 0, an empty text, or no
    // data with count 0. The item's own value plays no part; gfx_receive_single_attr fills it from
    // the reply.
    int id = int(item->attribute);
    switch (DsDataTypeOfAttribute(id)) {
    case DsTypeInt:
    case DsTypeLong: DsSetAttribute(id, 0); return 1;
    case DsTypeString: DsSetAttribute(id, ""); return 1;
    case DsTypeBlock:
    case DsTypeShortArray:
    case DsTypeLongArray:
    case DsTypePointArray: DsSetAttribute(id, static_cast<const void *>(nullptr), 0); return 1;
    default: DsError("gfx_query_single_attr", DS_INTERR); return 0;
    }
}

int gfx_query_attributes(int first, int argc)
{
    int k = first;
    // The values of the arguments are not read here, only the ids, so the step must match the
    // layout that gfx_receive_attributes uses later: two arguments for a number, string or list,
    // three for a block or array with its count.
    while (k <= argc) {
        int id = arg_long(k);
        int type = DsDataTypeOfAttribute(id);
        switch (type) {
        case DsTypeInt:
        case DsTypeLong: DsSetAttribute(id, 0); k += 2; break;
        case DsTypeString: DsSetAttribute(id, ""); k += 2; break;
        case DsTypeBlock:
        case DsTypeShortArray:
        case DsTypeLongArray:
        case DsTypePointArray: DsSetAttribute(id, static_cast<const void *>(nullptr), 0); k += 3; break;
        case DsTypeArgList: {
            GfxArgList *list = k + 1 <= argc ? find_list(arg_long(k + 1)) : nullptr;
            if (!list) {
                raise_fatal(MR_NOARGLIST, pid());
                return -1;
            }
            for (void *r = DsFirstHashElement(list->items); r; r = _DsNextHashElement(list->items, r))
                gfx_query_single_attr(static_cast<GfxArgItem *>(r));
            k += 2;
            break;
        }
        default:
            DsError("gfx_query_attributes", DS_INTERR);
            k += 2;
            break;
        }
    }
    return 1;
}

// ------------------------------------------------------------------ out of a reply

namespace {

bool source_value(int id, int from_event, intptr_t *value, int *size)
{
    int present = from_event ? DsGetEventAttribute(pid(), id, value) : DsGetAttribute(pid(), id, value);
    *size = from_event ? DsGetEventAttributeSize(pid(), id) : DsGetAttributeSize(pid(), id);
    // Callers use the size as a length and in sums, so a negative answer for a missing attribute
    // is turned into 0.
    if (*size < 0) *size = 0;
    return present != 0;
}

// Elements of an array variable (all dimensions).
int64_t array_elements(VmValueCell *cell, char **data, int dims)
{
    int32_t counts[255] = {};
    // get_aval checks that the cell is an array of longs with this many dimensions. -1 means that
    // it is not, or has no data; 0 is an array without elements.
    if (get_aval(cell, data, SYM_LONG, dims, counts) < 0 || !*data) return -1;
    int64_t n = 1;
    for (int d = 0; d < dims; d++) n *= counts[d] > 0 ? counts[d] : 0;
    return n;
}

}  // namespace

int gfx_receive_single_attr(VmValueCell *cell, GfxArgItem *item, int id, int from_event)
{
    // Stores one attribute in a cell or, when item is given, in a list item. The result is -1 when
    // the target does not fit, 0 when the attribute is absent, 1 for a number or string, and
    // otherwise the count stored: bytes, elements or points. A block or array may also give 0 when
    // it is present but empty.
    intptr_t value = 0;
    int size = 0;
    int type = DsDataTypeOfAttribute(id);
    bool present = source_value(id, from_event, &value, &size);
    // An item that refers to a variable stands for the variable.
    if (item && item->by_reference && item->size == -1) {
        // From here on a null item means "store in the cell", so a variable in a list takes the
        // same path as a direct argument, and by_reference on a remaining item can only mean data
        // on the stack.
        cell = item->value.variable;
        item = nullptr;
    }
    switch (type) {
    case DsTypeInt:
    case DsTypeLong: {
        // The kind is tested before the presence, so a wrong target gives -1 even when the reply
        // lacks the attribute.
        if (item ? !item_is_long_or_double(item) : !is_number(cell)) return -1;
        if (!present) return 0;
        int32_t v = int32_t(value);
        if (!item) {
            if (cell_kind(cell) & SYM_DOUBLE) put_dval(cell, v);
            else put_lval(cell, v);
        } else if (!item->by_reference) {
            item->value.l = v;
        } else if (item->value.address) {
            if (item->size == int(sizeof(double))) {
                double d = v;
                std::memcpy(item->value.address, &d, sizeof d);
            } else {
                std::memcpy(item->value.address, &v, sizeof v);
            }
        }
        return 1;
    }
    case DsTypeString: {
        if (item ? !((item->kind & SYM_STRING) && !(item->kind & SYM_ARRAY)) : !is_string(cell)) return -1;
        if (!present) return 0;
        const char *text = value ? reinterpret_cast<const char *>(value) : "";
        // The search for the zero byte is bounded by the reported size, so a text that lacks one
        // is not read past its end.
        int n = int(strnlen(text, size_t(size > 0 ? size : 0)));
        if (!item) {
            put_sval(cell, text, n);
        } else if (!item->by_reference && item->size > 0) {
            // Cut to the item's size, which includes its zero byte.
            if (n > item->size - 1) n = item->size - 1;
            // The item does not grow for a text: with size 4 it takes 3 characters and the zero
            // byte, so "abcdef" is stored as "abc".
            char *to = static_cast<char *>(item_data(item));
            std::memcpy(to, text, size_t(n));
            to[n] = 0;
        }
        return 1;
    }
    case DsTypeBlock: {
        if (item ? !((item->kind & SYM_STRING) && !(item->kind & SYM_ARRAY)) : !is_string(cell)) return -1;
        if (!present) return 0;
        const char *data = reinterpret_cast<const char *>(value);
        if (!item) {
            char *to = nullptr;
            int32_t capacity = 0;
            if (get_adrs_and_size(cell, &to, &capacity) < 0 || !to) return -1;
            // A variable keeps its size, so a larger block is cut to it. The count returned is
            // what was copied and not what arrived.
            int n = size < capacity ? size : capacity;
            if (n > 0 && data) std::memcpy(to, data, size_t(n));
            return n;
        }
        if (item->by_reference) return 0;
        // A by-value item takes the block whole, with a zero byte after it.
        if (!item_reserve(item, size + 1)) return -1;
        char *to = static_cast<char *>(item_data(item));
        if (size > 0 && data) std::memcpy(to, data, size_t(size));
        to[size] = 0;
        // The zero byte is not counted here, so sending the item again gives just the bytes
        // received.
        item->size = size;
        return size;
    }
    case DsTypeShortArray:
    case DsTypeLongArray:
    case DsTypePointArray: {
        int width = type == DsTypeShortArray ? 2 : 4;
        int per = type == DsTypePointArray ? 2 : 1;
        if (item) {
            if (!(item->kind & SYM_ARRAY)) return -1;
            if (!present) return 0;
            if (item->by_reference) return 0;
            // Here size counts elements. Three points arrive as 6 longs: 6 * 4 = 24 bytes, 25 with
            // the zero byte, which fits inline, and the result is 6 / 2 = 3. The 64-bit product
            // and the test below keep bytes + 1 within an int.
            int64_t bytes = int64_t(size) * width;
            if (bytes > INT32_MAX - 1 || !item_reserve(item, int(bytes) + 1)) return -1;
            char *to = static_cast<char *>(item_data(item));
            if (bytes > 0 && value) std::memcpy(to, reinterpret_cast<const void *>(value), size_t(bytes));
            to[bytes] = 0;
            item->size = int(bytes);
            return size / per;
        }
        char *to = nullptr;
        int64_t elements = array_elements(cell, &to, type == DsTypePointArray ? 2 : 1);
        if (elements < 0) return -1;
        if (!present) return 0;
        // What does not fit the variable is dropped, and points are kept whole. Five points arrive
        // as 10 longs; a variable of 3 by 2 takes 6, and the result is 3.
        int64_t n = size < elements ? size : elements;
        if (per == 2) n -= n % 2;
        auto *out = reinterpret_cast<int32_t *>(to);
        for (int64_t i = 0; i < n; i++) {
            int32_t v;
            // A 4GL array holds 32-bit longs, so shorts are widened with their sign one by one; a
            // plain copy would pack two of them into one element.
            if (width == 2) v = reinterpret_cast<const int16_t *>(value)[i];
            else std::memcpy(&v, reinterpret_cast<const char *>(value) + 4 * i, sizeof v);
            std::memcpy(out + i, &v, sizeof v);
        }
        return int(n / per);
    }
    default:
        DsError("gfx_receive_single_attr", DS_INTERR);
        return -1;
    }
}

// Goes through the same arguments that built the request and stores the reply, or the current
// event when from_event is set. Results of single attributes are not passed on: a target of the
// wrong kind is skipped and the walk continues.
int gfx_receive_attributes(int first, int argc, int from_event)
{
    int k = first;
    while (k + 1 <= argc) {
        int id = arg_long(k);
        int type = DsDataTypeOfAttribute(id);
        switch (type) {
        case DsTypeBlock:
        case DsTypeShortArray:
        case DsTypeLongArray:
        case DsTypePointArray: {
            int n = gfx_receive_single_attr(vm_arg(k + 1), nullptr, id, from_event);
            // The count goes into the argument after the data. An absent attribute stores 0, while
            // a target of the wrong kind (-1) leaves the count variable as it was.
            if (k + 2 <= argc && n >= 0) put_lval(vm_arg(k + 2), n);
            k += 3;
            break;
        }
        case DsTypeArgList: {
            GfxArgList *list = find_list(arg_long(k + 1));
            if (!list) {
                raise_fatal(MR_NOARGLIST, pid());
                return -1;
            }
            for (void *r = DsFirstHashElement(list->items); r; r = _DsNextHashElement(list->items, r)) {
                auto *item = static_cast<GfxArgItem *>(r);
                gfx_receive_single_attr(nullptr, item, int(item->attribute), from_event);
            }
            k += 2;
            break;
        }
        case DsTypeInt:
        case DsTypeLong:
        case DsTypeString:
            gfx_receive_single_attr(vm_arg(k + 1), nullptr, id, from_event);
            k += 2;
            break;
        default:
            k += 2;
            break;
        }
    }
    return 1;
}

// ------------------------------------------------------------------ list built-ins

int gfx_create_arglist(int)
{
    ProcessHeader *p = proces_header;
    // The one place that creates the process's table of lists. Every failure in this function
    // gives 0, which find_list later refuses as an id.
    DsHashTable *t = list_table(true);
    if (!p || !t) return long_result(0);
    auto *list = static_cast<GfxArgList *>(gfx_alloc(sizeof(GfxArgList)));
    if (!list) return long_result(0);
    list->items = DsCreateHashTableId(kArgListBuckets, offsetof(GfxArgItem, attribute),
                                      offsetof(GfxArgItem, hash_next), offsetof(GfxArgItem, hash_prev),
                                      p->memory_id);
    if (!list->items) {
        mal_free(list);
        return long_result(0);
    }
    // Without this callback, removing an item or the table would lose the separate block of a
    // value of more than 32 bytes until the process ends.
    list->items->destroy = gfx_free_arglist_item;
    // The counter only moves up, so the id of a destroyed list is not handed out again at the next
    // create and a stale id finds nothing.
    list->id = uint32_t(++p->last_arg_list);
    _DsPutHashElement(t, list);
    return long_result(int32_t(list->id));
}

namespace {

// Shared by the by-value and by-reference built-ins. Checks come first and the item enters the
// table last, so a failure leaves the list unchanged. The result is 1 when the item was added and
// 0 otherwise.
int add_arg(int argc, bool reference)
{
    if (argc != 3) return long_result(0);
    int32_t list_id = arg_long(1);
    int32_t id = arg_long(2);
    VmValueCell *cell = vm_arg(3);
    // A list inside a list is refused at this point because the functions that send, query and
    // receive single items have no case for it.
    if (DsDataTypeOfAttribute(id) == DsTypeArgList) {
        mul_vsh_error("%s", MR_NESTED_ARGLIST);
        return long_result(0);
    }
    GfxArgList *list = find_list(list_id);
    if (!list) {
        mul_vsh_error(MR_NOARGLIST, pid());
        return long_result(0);
    }
    // An attribute may occur once in a list, since the id is the key. To give it another value the
    // program must delete the argument first.
    if (DsGetHashElement(list->items, uint32_t(id))) {
        mul_vsh_error(MR_TYPE_REDECL, id, list_id, pid());
        return long_result(0);
    }
    if (!cell) return long_result(0);
    auto *item = static_cast<GfxArgItem *>(gfx_alloc(sizeof(GfxArgItem)));
    if (!item) return long_result(0);
    item->attribute = uint32_t(id);
    item->kind = int32_t(cell->flags & SYM_KIND_ARRAY);
    item->dims = cell->dims;
    char *data = nullptr;
    int32_t bytes = 0;
    bool has_data = get_adrs_and_size(cell, &data, &bytes) == 0;
    // The plain value kind without the reference bit; the array bit is tested apart, on the cell's
    // flags.
    uint32_t base = cell->flags & SYM_KIND & ~SYM_POINTER;
    // A variable is kept as its cell and followed later through size -1. A reference value on the
    // stack keeps the address of its data when it is a long or double. What remains, even when a
    // reference was asked for, is copied by value.
    if (reference && is_variable(3)) {
        item->by_reference = 1;
        item->size = -1;
        item->value.variable = cell;
    } else if (reference && (cell->flags & SYM_POINTER) && !(cell->flags & SYM_ARRAY)) {
        item->by_reference = 1;
        if ((base == SYM_LONG || base == SYM_DOUBLE) && has_data && data) {
            // The list holds no copy, so replies are written straight to this address. It must be
            // used only while the referred data exists.
            item->value.address = data;
            item->size = base == SYM_LONG ? int32_t(sizeof(int32_t)) : int32_t(sizeof(double));
        } else {
            // A reference to a string or array on the stack keeps no
            // address: it sends an empty value and receives nothing.
            item->size = 0;
        }
    } else {
        item->kind &= ~int32_t(SYM_POINTER);
        if (base == SYM_LONG || base == SYM_DOUBLE) {
            if (cell->flags & SYM_ARRAY) {
                // An array by value: its data with a zero byte after it.
                int32_t n = has_data && data ? bytes : 0;
                if (!item_reserve(item, n + 1)) {
                    // Freeing the record is enough: a failed item_reserve has left no block in it.
                    mal_free(item);
                    return long_result(0);
                }
                if (n > 0) std::memcpy(item_data(item), data, size_t(n));
                static_cast<char *>(item_data(item))[n] = 0;
                item->size = n + 1;
            } else {
                // A double is stored as a long too, while its kind still says double. That is why
                // MrPrintArgListItem prints such an item with %d.
                item->value.l = get_lval(cell);
                item->size = int32_t(sizeof(int32_t));
            }
        } else {
            int32_t n = has_data && data ? bytes : 0;
            if (!item_reserve(item, n + 1)) {
                mal_free(item);
                return long_result(0);
            }
            if (n > 0) std::memcpy(item_data(item), data, size_t(n));
            static_cast<char *>(item_data(item))[n] = 0;
            // The zero byte counts in the size. gfx_receive_single_attr relies on this when it
            // cuts a text to size - 1 characters.
            item->size = n + 1;
        }
    }
    _DsPutHashElement(list->items, item);
    return long_result(1);
}

}  // namespace

int gfx_add_const_arg(int argc) { return add_arg(argc, false); }
int gfx_add_ref_arg(int argc) { return add_arg(argc, true); }

int gfx_delete_arg(int argc)
{
    if (argc != 2) return long_result(0);
    GfxArgList *list = find_list(arg_long(1));
    if (!list) return long_result(0);
    void *item = DsGetHashElement(list->items, uint32_t(arg_long(2)));
    if (!item) return long_result(0);
    // Destroying, unlike plain removal, also runs the table's callback, which frees the item and
    // its block.
    _DsDestroyHashElement(list->items, item);
    return long_result(1);
}

void MrPrintArgListItem(const GfxArgItem *item)
{
    std::string out;
    char line[64];
    auto add = [&](const char *format, auto... values) {
        // A single formatted piece is cut at 63 characters; this suits numbers. The text of a
        // string item is appended to the output directly and so is not cut here.
        std::snprintf(line, sizeof line, format, values...);
        out += line;
    };
    const VmValueCell *variable = item->by_reference && item->size == -1 ? item->value.variable : nullptr;
    if (variable) out += "Ref to symbol:\n";
    // The range test comes first so that the type lookup is not made with an id outside the
    // attribute table.
    int id = int(item->attribute);
    if (id >= 0 && id < DsNumAttributes && DsDataTypeOfAttribute(id) != DsTypeNone) add("Type: %d\n", id);
    else add("Type: %d (unknown)\n", id);
    const unsigned char *data = nullptr;
    int size = 0;
    if (variable) {
        char *address = nullptr;
        int32_t bytes = 0;
        if (get_adrs_and_size(const_cast<VmValueCell *>(variable), &address, &bytes) == 0 && address) {
            data = reinterpret_cast<const unsigned char *>(address);
            size = bytes;
        }
    } else if (!item->by_reference) {
        data = static_cast<const unsigned char *>(item_data(item));
        size = item->size;
    }
    // Kinds are sums of flags: 9 and 10 are a referred long and double (8 + 1, 8 + 2), and 17, 18
    // and 20 are arrays of longs, doubles and strings. For a variable the reference bit is
    // removed, so it prints under its plain kind.
    int kind = variable ? int(variable->flags & SYM_KIND_ARRAY & ~SYM_POINTER) : item->kind;
    switch (kind) {
    case 1: add("Long: %d\n", variable ? get_lval(const_cast<VmValueCell *>(variable)) : item->value.l); break;
    case 2:
        if (variable) add("Double: %g\n", get_dval(const_cast<VmValueCell *>(variable)));
        else add("Double: %d\n", item->value.l);
        break;
    case 4: {
        out += "String: ";
        if (data) out.append(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size_t(size)));
        out += "\n";
        break;
    }
    case 9: add("Ref long: %d\n", item_long(item)); break;
    case 10: {
        double d = 0;
        if (item->value.address) std::memcpy(&d, item->value.address, sizeof d);
        add("Ref double: %g\n", d);
        break;
    }
    case 17: {
        out += "Long array:\n";
        // The division drops the zero byte stored after an array by value: 13 bytes give 3 longs.
        // With two dimensions the longs are printed in pairs, one pair to a line, and an odd last
        // one stands alone.
        int n = size / 4;
        for (int i = 0; i < n; i++) {
            int32_t a, b = 0;
            std::memcpy(&a, data + 4 * i, 4);
            if ((variable ? variable->dims : item->dims) == 2 && i + 1 < n) {
                std::memcpy(&b, data + 4 * (i + 1), 4);
                add("%d\t%d\n", a, b);
                i++;
            } else {
                add("%d\n", a);
            }
        }
        break;
    }
    case 18:
    case 20: break;
    default:
        out += "Unknown type:\n";
        for (int i = 0; i < size && data; i++) add("%c ", data[i]);
        break;
    }
    out += "---------------\n";
    size_t start = 0;
    // The text goes out one line per message, each with its newline. A string value that contains
    // newlines is spread over several messages.
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size() - 1;
        vsh_mesg("%s", out.substr(start, end - start + 1).c_str());
        start = end + 1;
    }
}

int gfx_print_arglist(int argc)
{
    if (argc != 1) return long_result(0);
    GfxArgList *list = find_list(arg_long(1));
    if (!list) {
        mul_vsh_error(MR_NOARGLIST, pid());
        return long_result(0);
    }
    for (void *r = DsFirstHashElement(list->items); r; r = _DsNextHashElement(list->items, r))
        MrPrintArgListItem(static_cast<const GfxArgItem *>(r));
    vsh_mesg("%s", "---------------\n");
    return long_result(1);
}

int gfx_destroy_arglist(int argc)
{
    if (argc != 1) return long_result(0);
    GfxArgList *list = find_list(arg_long(1));
    // An unknown list counts as destroyed, so a second call for the same id also gives 1.
    if (!list) return long_result(1);
    // The list leaves the process's table first, while its record and hash links are still valid;
    // then its items go and last the record itself.
    _DsRemoveHashElement(list_table(false), list);
    DsDestroyHashTable(list->items);
    mal_free(list);
    return long_result(1);
}

// ------------------------------------------------------------------ objects

namespace {

// Sends a request built by `build` (no reply).
template <typename Build>
void send_request(int type, int object, Build build, int first, int argc)
{
    // Without a display link the request is dropped silently. The create built-ins still return
    // the id they allocated.
    if (!sending()) return;
    TextCopies texts;
    TextCopies *saved = g_texts;
    g_texts = &texts;
    DsSetRequest(type, pid(), object);
    // The fixed attributes, such as class and parent, go in ahead of those of the program's
    // arguments.
    build();
    int ok = gfx_set_attributes(first, argc);
    // The request must go out before texts leaves scope, because its string attributes point into
    // those copies.
    if (ok >= 0 && ds_out.type != -1) DsSendRequest();
    g_texts = saved;
}

// A get or query: builds once, waits; 1 when the reply was distributed.
template <typename Build>
int reply_request(int type, int object, Build build, int first, int argc, bool query)
{
    if (!sending()) return long_result(0);
    int status;
    // On the first run the flag is clear and the request is built. On a repeated run it is set, so
    // building is skipped and the wait goes on; building again would start a second request in
    // ds_out.
    if (!(_cpu.status & CPU_REPLY_WAIT)) {
        TextCopies texts;
        TextCopies *saved = g_texts;
        g_texts = &texts;
        DsSetRequest(type, pid(), object);
        build();
        // A query sends the program's values along, a get sends empty placeholders. Either way the
        // reply is stored through the same arguments afterwards.
        int ok = query ? gfx_set_attributes(first, argc) : gfx_query_attributes(first, argc);
        if (ok < 0 || ds_out.type == -1) {
            g_texts = saved;
            return long_result(0);
        }
        // This call sends the request as well as starting the wait, so the text copies are given
        // up only after it.
        status = ds_request_reply(CPU_REPLY_WAIT);
        g_texts = saved;
    } else {
        status = ds_request_reply(CPU_REPLY_WAIT);
    }
    // 0 means that no reply has arrived and the call is to run again; 1 means that the reply is
    // ready; other values are failures and give 0 to the program.
    if (status == 0) return repeat();
    if (status != 1) return long_result(0);
    gfx_receive_attributes(first, argc, 0);
    return long_result(1);
}

}  // namespace

int gfx_create_object(int argc)
{
    if (argc < 2) return long_result(0);
    // The client chooses the id, so it can be returned at once without waiting for a reply.
    int id = DsAllocID();
    int cls = arg_long(1), parent = arg_long(2);
    send_request(DsMsgCreateObject, id, [&] {
        DsSetAttribute(DsNobjectType, cls);
        DsSetAttribute(DsNparent, parent);
    }, 3, argc);
    return long_result(id);
}

int gfx_change_object(int argc)
{
    if (argc < 2) return kNone;
    send_request(DsMsgChangeObject, arg_long(1), [] {}, 2, argc);
    return kNone;
}

int gfx_get_object(int argc)
{
    if (argc < 1) return long_result(0);
    return reply_request(DsMsgGetObject, arg_long(1), [] {}, 2, argc, false);
}

int gfx_query_object(int argc)
{
    if (argc < 1) return long_result(0);
    return reply_request(DsMsgQueryObject, arg_long(1), [] {}, 2, argc, true);
}

int gfx_destroy_object(int argc)
{
    if (argc < 1) return kNone;
    // The last argument is given as 1, below the first, so the attribute loop does not run and
    // extra arguments are ignored.
    send_request(DsMsgDestroyObject, arg_long(1), [] {}, 2, 1);
    return kNone;
}

int gfx_create_sub_object(int argc)
{
    if (argc < 2) return long_result(0);
    int id = DsAllocID();
    // Here the parent comes before the class, the reverse of gfx_create_object.
    int parent = arg_long(1), cls = arg_long(2);
    send_request(DsMsgCreateSubObject, id, [&] {
        DsSetAttribute(DsNparent, parent);
        DsSetAttribute(DsNobjectType, cls);
    }, 3, argc);
    return long_result(id);
}

int gfx_create_sub_object_by_id(int argc)
{
    if (argc < 3) return long_result(0);
    // The program supplies the id itself as the second argument, so none is allocated and the same
    // id is returned.
    int parent = arg_long(1), id = arg_long(2), cls = arg_long(3);
    send_request(DsMsgCreateSubObject, id, [&] {
        DsSetAttribute(DsNparent, parent);
        DsSetAttribute(DsNobjectType, cls);
    }, 4, argc);
    return long_result(id);
}

int gfx_change_sub_object(int argc)
{
    if (argc < 2) return kNone;
    int parent = arg_long(1);
    // The request names the sub-object, the program's second argument; its parent travels as an
    // attribute.
    send_request(DsMsgChangeSubObject, arg_long(2), [&] { DsSetAttribute(DsNparent, parent); }, 3, argc);
    return kNone;
}

int gfx_get_sub_object(int argc)
{
    if (argc < 2) return long_result(0);
    int parent = arg_long(1);
    return reply_request(DsMsgGetSubObject, arg_long(2), [&] { DsSetAttribute(DsNparent, parent); }, 3, argc,
                         false);
}

int gfx_query_sub_object(int argc)
{
    if (argc < 2) return long_result(0);
    int parent = arg_long(1);
    return reply_request(DsMsgQuerySubObject, arg_long(2), [&] { DsSetAttribute(DsNparent, parent); }, 3, argc,
                         true);
}

int gfx_destroy_sub_object(int argc)
{
    if (argc < 2) return kNone;
    int parent = arg_long(1);
    send_request(DsMsgDestroySubObject, arg_long(2), [&] { DsSetAttribute(DsNparent, parent); }, 3, argc);
    return kNone;
}

// ------------------------------------------------------------------ class information

namespace {

// Pairs an attribute of the reply with the position of the argument that receives it, counted from
// 1.
struct ClassOut {
    int attribute;
    int arg;   // the output argument
};

// Sends the class request once, waits and stores the reply's attributes.
template <typename Build>
int class_request(int type, int object, Build build, const ClassOut *outs, int n)
{
    if (!sending()) return long_result(0);
    // No text holder is needed as in reply_request: the builders pass numbers, empty literals and
    // empty arrays, which outlive the call.
    if (!(_cpu.status & CPU_REPLY_WAIT)) {
        DsSetRequest(type, pid(), object);
        build();
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status == 0) return repeat();
    if (status != 1) return long_result(0);
    // The results are ignored, so an output variable of the wrong kind keeps its value and the
    // call still gives 1.
    for (int i = 0; i < n; i++) gfx_receive_single_attr(vm_arg(outs[i].arg), nullptr, outs[i].attribute, 0);
    return long_result(1);
}

}  // namespace

int gfx_get_object_class_list(int argc)
{
    if (argc != 2) return long_result(0);
    static const ClassOut outs[] = {{DsNnumObjectClasses, 1}, {DsNobjectClassList, 2}};
    return class_request(DsMsgGetObjectClassList, 0, [] {
        DsSetAttribute(DsNnumObjectClasses, 0);
        DsSetAttribute(DsNobjectClassList, static_cast<const void *>(nullptr), 0);
    }, outs, 2);
}

int gfx_get_object_class(int argc)
{
    if (argc != 9) return long_result(0);
    // One entry for each argument after the class id, eight in all. The table also drives the
    // builder below, so a new output needs an entry here, a new argc check and a new count in the
    // call.
    static const ClassOut outs[] = {{DsNobjectClassName, 2}, {DsNnumResources, 3},     {DsNresourceList, 4},
                                    {DsNresourceAccessList, 5}, {DsNnumSubObjectClasses, 6},
                                    {DsNsubObjectClassList, 7}, {DsNnumEvents, 8},      {DsNeventList, 9}};
    return class_request(DsMsgGetObjectClass, arg_long(1), [] {
        for (const ClassOut &o : outs) {
            int type = DsDataTypeOfAttribute(o.attribute);
            if (type == DsTypeString) DsSetAttribute(o.attribute, "");
            else if (type == DsTypeLongArray) DsSetAttribute(o.attribute, static_cast<const void *>(nullptr), 0);
            else DsSetAttribute(o.attribute, 0);
        }
    }, outs, 8);
}

int gfx_get_sub_object_class(int argc)
{
    if (argc != 6) return long_result(0);
    static const ClassOut outs[] = {{DsNsubObjectClassName, 3}, {DsNnumResources, 4}, {DsNresourceList, 5},
                                    {DsNresourceAccessList, 6}};
    int sub = arg_long(2);
    return class_request(DsMsgGetSubObjectClass, arg_long(1), [&] {
        DsSetAttribute(DsNsubObjectClass, sub);
        DsSetAttribute(DsNsubObjectClassName, "");
        DsSetAttribute(DsNnumResources, 0);
        DsSetAttribute(DsNresourceList, static_cast<const void *>(nullptr), 0);
        DsSetAttribute(DsNresourceAccessList, static_cast<const void *>(nullptr), 0);
    }, outs, 4);
}

int gfx_get_resource_class(int argc)
{
    if (argc != 3) return long_result(0);
    static const ClassOut outs[] = {{DsNresourceName, 2}, {DsNresourceType, 3}};
    return class_request(DsMsgGetResource, arg_long(1), [] {
        DsSetAttribute(DsNresourceName, "");
        DsSetAttribute(DsNresourceType, 0);
    }, outs, 2);
}

int gfx_get_event_class(int argc)
{
    if (argc != 4) return long_result(0);
    static const ClassOut outs[] = {{DsNeventName, 2}, {DsNeventMaskName, 3}, {DsNeventMask, 4}};
    return class_request(DsMsgGetEventClass, arg_long(1), [] {
        DsSetAttribute(DsNeventName, "");
        DsSetAttribute(DsNeventMaskName, "");
        DsSetAttribute(DsNeventMask, 0);
    }, outs, 3);
}

int gfx_get_event_attribute(int argc)
{
    if (argc < 2) return long_result(0);
    int id = arg_long(1);
    // The value is stored before its presence is known, which does no harm: for an absent
    // attribute the function returns 0 and leaves the variable untouched.
    int n = gfx_receive_single_attr(vm_arg(2), nullptr, id, 1);
    if (n < 0) return long_result(0);
    int type = DsDataTypeOfAttribute(id);
    bool sized = type == DsTypeBlock || type == DsTypeShortArray || type == DsTypeLongArray || type == DsTypePointArray;
    intptr_t v = 0;
    // Asked again because a 0 from above may mean either an absent attribute or an empty block or
    // array, and only the latter is a success.
    if (!DsGetEventAttribute(pid(), id, &v)) return long_result(0);
    if (sized && argc >= 3) put_lval(vm_arg(3), n);
    return long_result(1);
}

int gfx_get_event_attribute_size(int argc)
{
    if (argc < 1) return long_result(0);
    return long_result(DsGetEventAttributeSize(pid(), arg_long(1)));
}

int gfx_get_class_name(int)
{
    // An empty program id falls back to the built-in name, so the result is not an empty string.
    const char *name = ds_user_pref.prog_id[0] ? ds_user_pref.prog_id : "Vorn.Application";
    s_assign_top(name, -1);
    return kString;
}
