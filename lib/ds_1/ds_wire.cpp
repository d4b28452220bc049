// Display protocol wire format (see ds_wire.h).
#include "lib/ds_1/ds_wire.h"

#include <cstring>
#include <string>

#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/ds_1/ds_tables.h"
#include "lib/ds_1/ds_text.h"
#include "lib/ds_1/ds_unicode.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipcwait.h"

// Encodes and decodes the messages of the display link on a pair of streams. An attribute travels
// as its id followed by a value whose encoding depends on the type the attribute table gives for
// that id; in Unicode mode texts and certain blocks are converted on the way. Fields other than
// attributes carry no tag, so they must be read in the order in which they were written. A failed
// read marks the link broken until DsSetStreams installs new streams. Each slot records whether it
// owns its value, and DsCleanDsTdata frees by that mark.
DsOutMessage ds_out = {0, -1, 0, 0, 0, {}};
// The same slots under a second name: whatever is stored through ds_reply overwrites the
// attributes of the outgoing message.
DsTdata *const ds_reply = ds_out.slots;
Stream *ds_instream = nullptr;
Stream *ds_outstream = nullptr;
int ds_unicode = 0;

// Raised by ds_note_room, cleared when a new message starts or DsFlush runs.
static int ds_has_flushed = 0;
// While set, DsSomeThingPending still flushes and waits but does not report input; DsSetStreams
// clears it.
static int ds_no_input_check = 0;
static int ds_link_broken = 0;

constexpr int DS_TEXT_MAX = 4096;      // a received text keeps at most 4095 bytes
constexpr int DS_UTF8_MAX = 65535;     // 16-bit byte count in Unicode mode

// Callers ask for at least one byte, so even an empty value gets a block of its own.
static void *ds_alloc(int64_t bytes)
{
    return mal_allocater(long(bytes), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
}

int DsLinkBroken(void) { return ds_link_broken; }

// Only marks the link; the streams stay open until DsCloseUiConnections. The first reason is
// traced, later ones are dropped because the link is already marked.
void DsBreakLink(const char *why)
{
    if (!ds_link_broken && why && _ds_print_message) DsMessage("link closed: %s\n", why);
    ds_link_broken = 1;
}

// ------------------------------------------------------------------ writing

// Notes when an item of `width` bytes does not fit into what is left of the
// output buffer, so that writing it sends part of the message.
static void ds_note_room(int width)
{
    // The stream is used without a null test, so callers test it first. With three bytes left and
    // others waiting in the buffer, a four-byte item raises the flag; an empty buffer does not, as
    // nothing of the message is held there.
    Stream *s = ds_outstream;
    if ((s->flags & STREAM_WRMODE) && s->cursor > s->base && stream_room(s) < width)
        ds_has_flushed = 1;
}

int DsWriteShort(int value)
{
    if (!ds_outstream) return -1;
    ds_note_room(2);
    return w_short(ds_outstream, value);
}

int DsWriteLong(int32_t value)
{
    if (!ds_outstream) return -1;
    ds_note_room(4);
    return w_long(ds_outstream, value);
}

int DsWriteBlock(const void *bytes, int n)
{
    if (!ds_outstream) return -1;
    // An empty block counts as written, which lets callers pass a null pointer with length 0.
    if (n <= 0) return 0;
    ds_note_room(n);
    return swrite_blok(bytes, n, ds_outstream) == n ? 0 : -1;
}

// Tells whether part of the current message may already have left the buffer, so that it can no
// longer be taken back as a whole.
int DsWriteHasFlushed(void) { return ds_has_flushed; }

int DsFlush(void)
{
    ds_has_flushed = 0;
    return ds_outstream ? sflush(ds_outstream) : -1;
}

// Starts a message and returns 1 or 0, unlike the other writers, which report failure as -1. The
// flag is cleared before the room is noted, so that it speaks of this message alone.
int DsWriteMessageNumber(void)
{
    ds_has_flushed = 0;
    if (!ds_outstream || (ds_outstream->flags & STREAM_ERROR)) return 0;
    ds_note_room(2);
    if (sputc(DS_MAGIC_1, ds_outstream) < 0) return 0;
    if (sputc(DS_MAGIC_2, ds_outstream) < 0) return 0;
    return 1;
}

int DsWriteMessageClass(int cls) { return DsWriteShort(cls); }
int DsWriteMessageErrorStatus(int status) { return DsWriteShort(status); }

// The header takes 2 + 4 + 4 + 4 = 14 bytes. Results are joined by OR, so a -1 from one step
// survives the later ones.
int DsWriteMessageHeader(int type, int process, int object, int count)
{
    int rc = DsWriteShort(type);
    rc |= DsWriteLong(process);
    rc |= DsWriteLong(object);
    rc |= DsWriteLong(count);
    return rc;
}

// A null string value is sent and traced as an empty text.
static const char *ds_slot_text(const DsTdata *slot)
{
    const char *text = reinterpret_cast<const char *>(slot->value);
    return text ? text : "";
}

// A UTF-8 text: 16-bit count and the bytes; longer texts are cut to 65535.
static int ds_write_utf8_text(const char *zss, int n, const char *function)
{
    // A ZSS byte becomes at most three UTF-8 bytes, so room cannot run out; a failure means a
    // four-byte character that has no Unicode form.
    std::string utf8(size_t(n) * 3 + 1, '\0');
    int len = ds_zss_to_utf8(utf8.data(), int(utf8.size()), zss, n);
    if (len < 0) {
        DsFatalError(function);
        // The zero count is still sent, because the id is already out and the receiver expects a
        // text after it.
        len = 0;
    }
    if (len > DS_UTF8_MAX) len = DS_UTF8_MAX;
    DsWriteShort(len);
    return DsWriteBlock(utf8.data(), len);
}

// Sends a 32-bit count of bytes, not characters, and then the units: "AB" goes out as count 4 and
// 41 00 42 00.
static int ds_write_unicode_data(const char *zss, int n)
{
    std::string ucs2(size_t(n) * 2 + 2, '\0');
    int len = n > 0 ? ds_zss_to_ucs2le(ucs2.data(), int(ucs2.size()), zss, n) : 0;
    if (len < 0) {
        DsFatalError("DsWriteUnicode: ZSSzssmbs_n2unicode_n failed");
        len = 0;
    }
    DsWriteLong(len);
    return DsWriteBlock(ucs2.data(), len);
}

// Appends a big-endian 16-bit count and the UTF-8 of `n` ZSS bytes.
static bool ds_append_utf8(std::string &out, const char *zss, int n)
{
    std::string utf8(size_t(n) * 3 + 1, '\0');
    int len = ds_zss_to_utf8(utf8.data(), int(utf8.size()), zss, n);
    // Nothing has been appended yet, so a failure leaves `out` as it was.
    if (len < 0) return false;
    if (len > DS_UTF8_MAX) len = DS_UTF8_MAX;
    // A text of 300 bytes gets the count bytes 01 2C.
    out.push_back(char(len >> 8));
    out.push_back(char(len & 0xFF));
    out.append(utf8.data(), size_t(len));
    return true;
}

// Counts zero bytes, plus one for a last string without a terminator: "ab", zero, "cd" gives 2,
// with or without a final zero.
static int ds_strings_in_block(const char *block, int length)
{
    int count = 0;
    for (int i = 0; i < length; i++)
        if (block[i] == 0) count++;
    if (length > 0 && block[length - 1] != 0) count++;
    return count;
}

// The body is built in memory because its byte count goes ahead of it. The strings "ab" and "cd"
// give 00 02, then 00 02 a b, then 00 02 c d, ten bytes in all. The loop splits the block by the
// same rule as ds_strings_in_block, so the leading count matches the entries; an empty string
// becomes an entry of length 0.
static int ds_write_utf8_string_array(const char *block, int length)
{
    std::string body;
    int count = ds_strings_in_block(block, length);
    body.push_back(char((count >> 8) & 0xFF));
    body.push_back(char(count & 0xFF));
    for (int i = 0; i < length;) {
        int n = 0;
        while (i + n < length && block[i + n]) n++;
        if (!ds_append_utf8(body, block + i, n)) {
            DsFatalError("DsWriteUTF8StringArray: ZSSzssmbs_n2utf8_n failed");
            return -1;
        }
        // Steps over the terminator; after an unterminated last string it passes the end, which
        // stops the loop.
        i += n + 1;
    }
    DsWriteLong(int32_t(body.size()));
    return DsWriteBlock(body.data(), int(body.size()));
}

// The bytes are widened to unsigned first, so a top byte of 0x80 or more does not shift into a
// sign bit.
static uint32_t ds_be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Length of the zero-terminated name at `p` within `left` bytes, or -1.
static int ds_name_length(const unsigned char *p, int left)
{
    // With nothing left the search covers no bytes and the result is -1.
    const void *z = std::memchr(p, 0, size_t(left > 0 ? left : 0));
    return z ? int(static_cast<const unsigned char *>(z) - p) : -1;
}

// Copies the binary parts of a menu unchanged and turns each zero-terminated name between them
// into a counted UTF-8 text. A version 2 item named "Open" takes 3 + 5 + 1 = 9 bytes on the way in
// and 3 + 2 + 4 + 1 = 10 on the way out.
static int ds_write_utf8_menu_data(const unsigned char *d, int length)
{
    if (length < 8) {
        DsFatalError("DsWriteUTF8MenuData: Illegal DsNmenuData version");
        return DsWriteLong(0);
    }
    uint32_t version = ds_be32(d), count = ds_be32(d + 4);
    int prefix = 0, suffix = 0;
    // Bytes before and after the name, which differ by version; DsPrintMenuData walks versions 1
    // and 2 with the same sizes.
    switch (version) {
    case 1: prefix = 8; suffix = 4; break;
    case 2: prefix = 3; suffix = 1; break;
    case 3: prefix = 3; suffix = 5; break;
    default:
        DsFatalError("DsWriteUTF8MenuData: Illegal DsNmenuData version");
        // An empty block takes the place of the value, so the reader still finds a length after
        // the id.
        return DsWriteLong(0);
    }
    std::string out(reinterpret_cast<const char *>(d), 8);
    int at = 8;
    for (uint32_t item = 0; item < count && at < length; item++) {
        if (length - at < prefix) break;
        out.append(reinterpret_cast<const char *>(d + at), size_t(prefix));
        at += prefix;
        int n = ds_name_length(d + at, length - at);
        if (n < 0) break;
        if (!ds_append_utf8(out, reinterpret_cast<const char *>(d + at), n)) {
            DsFatalError("DsWriteUTF8MenuData: ZSSzssmbs_n2utf8_n failed");
            break;
        }
        at += n + 1;
        // A last item cut short is copied as far as it goes, without reading past the block.
        int take = length - at < suffix ? length - at : suffix;
        out.append(reinterpret_cast<const char *>(d + at), size_t(take));
        at += take;
    }
    DsWriteLong(int32_t(out.size()));
    return DsWriteBlock(out.data(), int(out.size()));
}

// An entry is four bytes followed by two names. With the names "ab" and "c" it grows from 9 bytes
// to 4 + 4 + 3 = 11, as each terminator is replaced by a two-byte count.
static int ds_write_utf8_command_strings(const unsigned char *d, int length)
{
    if (length < 8 || ds_be32(d) != 1) {
        DsFatalError("DsWriteUTF8CommandStrings: Illegal DsNcommandStrings version");
        return 0;
    }
    uint32_t count = ds_be32(d + 4);
    std::string out(reinterpret_cast<const char *>(d), 8);
    int at = 8;
    for (uint32_t c = 0; c < count && length - at >= 4; c++) {
        out.append(reinterpret_cast<const char *>(d + at), 4);
        at += 4;
        for (int s = 0; s < 2; s++) {
            int n = ds_name_length(d + at, length - at);
            if (n < 0) {
                // The break leaves the inner loop only; moving `at` to the end stops the outer one
                // as well.
                at = length;
                break;
            }
            if (!ds_append_utf8(out, reinterpret_cast<const char *>(d + at), n))
                DsFatalError("DsWriteUTF8CommandStrings: ZSSzssmbs_n2utf8_n failed");
            at += n + 1;
        }
    }
    DsWriteLong(int32_t(out.size()));
    return DsWriteBlock(out.data(), int(out.size()));
}

static int ds_write_utf8_tree_data(const unsigned char *d, int length)
{
    // A block too short for the 12-byte head gets version 0, which the next test rejects.
    uint32_t version = length >= 12 ? ds_be32(d) : 0;
    if (version != 1 && version != 2) {
        DsFatalError("DsWriteUTF8TreeData: Illegal DsNTreeData version");
        return 0;
    }
    uint32_t fixed = ds_be32(d + 4), items = ds_be32(d + 8);
    // Computed in 64 bits, because a 32-bit record count times 22 could overflow and pass the size
    // test. Three version 1 records take 54 bytes, so the named items begin at 12 + 54 = 66.
    int64_t fixed_bytes = int64_t(fixed) * (version == 1 ? 18 : 22);
    if (12 + fixed_bytes > length) {
        DsFatalError("DsWriteUTF8TreeData: Illegal DsNTreeData size");
        return 0;
    }
    int at = 12 + int(fixed_bytes);
    // The head and the fixed records hold no text to convert and are copied as they are.
    std::string out(reinterpret_cast<const char *>(d), size_t(at));
    for (uint32_t i = 0; i < items && length - at >= 1; i++) {
        out.push_back(char(d[at++]));
        int n = ds_name_length(d + at, length - at);
        if (n < 0) break;
        if (!ds_append_utf8(out, reinterpret_cast<const char *>(d + at), n)) {
            DsFatalError("DsWriteUTF8TreeData: ZSSzssmbs_n2utf8_n failed");
            break;
        }
        at += n + 1;
        // Six bytes follow each name; at the end of the block fewer may be left.
        int take = length - at < 6 ? length - at : 6;
        out.append(reinterpret_cast<const char *>(d + at), size_t(take));
        at += take;
    }
    DsWriteLong(int32_t(out.size()));
    return DsWriteBlock(out.data(), int(out.size()));
}

// Asked by both the writer and DsReadAttribute, so the two sides agree on which blocks are string
// arrays.
static bool ds_is_string_array(int id)
{
    return id == DsNlabelText || id == DsNyLabelText || id == DsNzLabelText ||
           id == DsNlegendText || id == DsNstringArray || id == DsNenumArray;
}

int DsGetRequestType(void) { return ds_out.type; }

// Chooses the encoding of a block by its id. Outside Unicode mode, and for ids without a case
// here, the bytes go out raw after a 32-bit length.
static int ds_write_block_value(const DsTdata *slot)
{
    int length = slot->length < 0 ? 0 : slot->length;
    const auto *data = reinterpret_cast<const unsigned char *>(slot->value);
    // A null value is sent as an empty block, whatever length the slot claims.
    if (!data) length = 0;
    if (ds_unicode) {
        const char *zss = reinterpret_cast<const char *>(data);
        if (ds_is_string_array(slot->id)) return ds_write_utf8_string_array(zss, length);
        switch (slot->id) {
        case DsNdata:
            // This block is text only in a print request; in other messages it leaves the switch
            // and is sent raw.
            if (DsGetRequestType() == DsMsgPrintPrimitive) return ds_write_unicode_data(zss, length);
            break;
        case DsNfieldData:
        case DsNfunctionCallVoid:
            return ds_write_unicode_data(zss, length);
        case DsNmenuData:
            return ds_write_utf8_menu_data(data, length);
        case DsNcommandStrings:
            return ds_write_utf8_command_strings(data, length);
        case DsNtreeData:
            return ds_write_utf8_tree_data(data, length);
        default:
            break;
        }
    }
    DsWriteLong(length);
    return DsWriteBlock(data, length);
}

// The count on the wire is the number of elements, not bytes, and each element is written on its
// own so that w_short or w_long sets the byte order.
static int ds_write_array(const DsTdata *slot, int width)
{
    int count = slot->length < 0 ? 0 : slot->length;
    if (!slot->value) count = 0;
    int rc = DsWriteLong(count);
    if (width == 2) {
        const auto *v = reinterpret_cast<const int16_t *>(slot->value);
        for (int i = 0; i < count; i++) rc |= DsWriteShort(v[i]);
    } else {
        const auto *v = reinterpret_cast<const int32_t *>(slot->value);
        for (int i = 0; i < count; i++) rc |= DsWriteLong(v[i]);
    }
    return rc;
}

// Sends the id first, since the reader learns from it how the value is encoded. Returns 0 or a
// nonzero value when a step failed.
int DsWriteAttribute(const DsTdata *slot, int trace)
{
    int rc = DsWriteShort(slot->id);
    switch (DsDataTypeOfAttribute(slot->id)) {
    case DsTypeInt:
    case DsTypeLong:
        // The slot holds a pointer-sized number, of which the low 32 bits are sent.
        rc |= DsWriteLong(int32_t(slot->value));
        break;
    case DsTypeString: {
        const char *text = ds_slot_text(slot);
        // The length is measured again here; the slot's own length is not used for strings.
        int n = int(std::strlen(text));
        if (ds_unicode)
            rc |= ds_write_utf8_text(text, n, "DsWriteUTF8Text: ZSSzssmbs_n2utf8_n failed");
        else
            rc |= DsWriteBlock(text, n + 1);
        break;
    }
    case DsTypeBlock:
        rc |= ds_write_block_value(slot);
        break;
    case DsTypeShortArray:
        rc |= ds_write_array(slot, 2);
        break;
    case DsTypeLongArray:
    case DsTypePointArray:
        rc |= ds_write_array(slot, 4);
        break;
    default:
        DsError("DsWriteAttribute", DS_UNKNOWNDATA, DsDataTypeOfAttribute(slot->id));
        return -1;
    }
    if (trace) DsPrintSelectorArgument(slot);
    return rc;
}

// Fills a slot for sending and returns 1, or 0 when the id has no type that can be sent. The value
// is borrowed, not copied, so it must stay valid until the message is written.
int DsSetMessageAttribute(DsTdata *slot, int id, intptr_t value, int length)
{
    int type = DsDataTypeOfAttribute(id);
    if (type == 0) return 0;
    if (type == DsTypeArgList) {
        _DsErrorMsg(__FILE__, __LINE__, "DsSetMessageAttribute", 3, "DS_UNKNOWNDATA",
                    DsVsprintf(DS_UNKNOWNDATA, type));
        return 0;
    }
    // A repeated attribute is reported, yet the slot is filled all the same and both values are
    // sent if both slots are.
    if (DsMaskTestAndSet(ds_attr_write_mask, id))
        _DsErrorMsg(__FILE__, __LINE__, "DsSetMessageAttribute", 4, "DS_DUPLICATEATTR",
                    DsVsprintf(DS_DUPLICATEATTR, DsAttributeName(id)));
    slot->id = id;
    slot->owns = 0;
    slot->value = value;
    // Numbers and strings ignore the length passed in. For arrays it must be the number of
    // elements, for blocks the number of bytes.
    if (type == DsTypeInt || type == DsTypeLong)
        slot->length = 4;
    else if (type == DsTypeString)
        slot->length = value ? int(std::strlen(reinterpret_cast<const char *>(value))) : 0;
    else
        slot->length = length;
    return 1;
}

// ------------------------------------------------------------------ reading

static bool ds_input_ended(void)
{
    // r_short and r_long return plain numbers, and a -1 may be real data; the end of input is
    // therefore read from the stream's flags after the call.
    return !ds_instream || (ds_instream->flags & (STREAM_EOF | STREAM_ERROR));
}

int DsReadMessageNumber(void)
{
    if (!ds_instream || ds_link_broken) return 0;
    int first = sgetc(ds_instream);
    int second = first < 0 ? -1 : sgetc(ds_instream);
    // The input ending here is the normal end of the link, so it is marked without an error
    // report.
    if (second < 0) {
        ds_link_broken = 1;
        return 0;
    }
    while (first != DS_MAGIC_1 && second != DS_MAGIC_2) {
        first = second;
        second = sgetc(ds_instream);
        if (second < 0) {
            DsError("DsReadMessageNumber", DS_NOMESS);
            ds_link_broken = 1;
            return 0;
        }
    }
    return 1;
}

// A result of 0 may also mean that the input ended; DsLinkBroken tells the two apart.
int DsReadMessageClass(void)
{
    int cls = r_short(ds_instream);
    if (ds_input_ended()) {
        ds_link_broken = 1;
        return 0;
    }
    return cls;
}

int DsReadHeaderRecord(DsMessageHeader *h)
{
    // Forces the type into 0 to 65535, so the trace below needs to test only the upper bound
    // before it indexes the message table.
    h->type = uint16_t(r_short(ds_instream));
    h->process = r_long(ds_instream);
    h->object = r_long(ds_instream);
    h->count = r_long(ds_instream);
    if (ds_input_ended()) {
        ds_link_broken = 1;
        return 0;
    }
    return 1;
}

// Each pointer may be null when the caller has no use for the field. On failure none of the
// targets is changed.
int DsReadMessageHeader(int *type, int *process, int *object, int *count)
{
    DsMessageHeader h;
    if (!DsReadHeaderRecord(&h)) return 0;
    if (type) *type = h.type;
    if (process) *process = h.process;
    if (object) *object = h.object;
    if (count) *count = h.count;
    if (_ds_print_message)
        DsMessage(DS_RECREQ, h.type < DsNumMessageTypes ? ds_messages[h.type].name : "unknown message type",
                  long(h.process), long(h.object));
    return 1;
}

// Hands out one of two fixed places and allocates nothing. Null means that the caller must
// allocate: no places were given, both are taken, or the text and its zero byte do not fit. A
// place is not given back here, so `used` only grows.
char *DsStringMalloc(DsInlineSlots *inline_slots, int length)
{
    if (!inline_slots || length >= DS_INLINE_SIZE || inline_slots->used >= 2 || length < 0)
        return nullptr;
    return inline_slots->slot[inline_slots->used++];
}

// Keeps `n` bytes (plus a zero byte) in an inline slot when they fit, else in
// an allocated copy.
static void ds_keep(DsTdata *slot, DsInlineSlots *inline_slots, const char *bytes, int n)
{
    char *place = DsStringMalloc(inline_slots, n);
    // An inline value is not owned and lives as long as `inline_slots` does; an allocated one is
    // marked for DsCleanDsTdata to free.
    slot->owns = 0;
    if (!place) {
        place = static_cast<char *>(ds_alloc(int64_t(n) + 1));
        slot->owns = 1;
    }
    if (n > 0) std::memcpy(place, bytes, size_t(n));
    place[n] = 0;
    slot->value = reinterpret_cast<intptr_t>(place);
    slot->length = n;
}

// Reads exactly `n` bytes into `out`, growing it as the bytes arrive, so that
// a lying length ends at end of input. False when the input ended first.
static bool ds_read_exactly(std::string &out, int64_t n)
{
    out.clear();
    // A length of 200000 is read as three pieces of 65536 and one of 3392; memory grows by one
    // piece at a time, not by the claimed length.
    constexpr int64_t chunk = 65536;
    while (int64_t(out.size()) < n) {
        int64_t want = n - int64_t(out.size());
        if (want > chunk) want = chunk;
        size_t at = out.size();
        out.resize(at + size_t(want));
        int got = sread_blok(out.data() + at, int(want), ds_instream);
        if (got < want) {
            // Drops the part of the piece that was never filled.
            out.resize(at + size_t(got > 0 ? got : 0));
            return false;
        }
    }
    return true;
}

static bool ds_read_normal_text(DsTdata *slot, DsInlineSlots *inline_slots)
{
    char buffer[DS_TEXT_MAX];
    int n = 0;
    for (;;) {
        int c = sgetc(ds_instream);
        if (c < 0) return false;
        if (c == 0) break;
        // Bytes beyond the limit are read and dropped. Stopping early would leave the rest of the
        // text to be taken for the next attribute.
        if (n < DS_TEXT_MAX - 1) buffer[n++] = char(c);
    }
    ds_keep(slot, inline_slots, buffer, n);
    return true;
}

static bool ds_read_utf8_text(DsTdata *slot, DsInlineSlots *inline_slots)
{
    int n = r_short(ds_instream);
    std::string utf8;
    if (ds_input_ended() || !ds_read_exactly(utf8, n)) return false;
    char buffer[DS_TEXT_MAX];
    // The whole text is converted; what does not fit the buffer is cut.
    std::string whole(utf8.size() + 1, '\0');
    int len = ds_utf8_to_zss(whole.data(), int(whole.size()), utf8.data(), int(utf8.size()));
    if (len < 0) {
        DsFatalError("DsReadUTF8Text: ZSSutf82zssmbs_n failed");
        // The converter ends its output with a zero byte even when it fails, so this is the length
        // of the part that was converted.
        len = int(std::strlen(whole.data()));
    }
    if (len > DS_TEXT_MAX - 1) len = DS_TEXT_MAX - 1;
    std::memcpy(buffer, whole.data(), size_t(len));
    ds_keep(slot, inline_slots, buffer, len);
    return true;
}

static bool ds_read_block(DsTdata *slot, DsInlineSlots *inline_slots)
{
    int32_t n = r_long(ds_instream);
    if (ds_input_ended()) return false;
    if (n < 0) n = 0;
    // A short block goes through a local buffer and may use an inline place.
    if (n < DS_INLINE_SIZE) {
        char bytes[DS_INLINE_SIZE];
        if (sread_blok(bytes, n, ds_instream) != n) return false;
        ds_keep(slot, inline_slots, bytes, n);
        return true;
    }
    std::string bytes;
    if (!ds_read_exactly(bytes, n)) return false;
    // Such a block cannot fit an inline place, so none is offered and the copy is owned by the
    // slot.
    ds_keep(slot, nullptr, bytes.data(), n);
    return true;
}

static bool ds_read_unicode_data(DsTdata *slot)
{
    int32_t n = r_long(ds_instream);
    if (ds_input_ended()) return false;
    std::string ucs2;
    if (n > 0 && !ds_read_exactly(ucs2, n)) return false;
    // A count of 10 bytes holds five units, each giving one ZSS byte, so 21 bytes leave ample
    // room. The 64-bit product keeps large counts from overflowing.
    int64_t room = n > 0 ? int64_t(n) * 2 + 1 : 1;
    char *out = static_cast<char *>(ds_alloc(room));
    int len = 0;
    if (n > 0) {
        len = ds_ucs2le_to_zss(out, int(room), ucs2.data(), n);
        if (len < 0) {
            DsFatalError("DsReadUnicodeData: ZSSunicode_n2zssmbs_n failed");
            len = int(std::strlen(out));
        }
    }
    // Needed for an empty value, where the converter was not called.
    out[len] = 0;
    slot->owns = 1;
    slot->value = reinterpret_cast<intptr_t>(out);
    slot->length = len;
    return true;
}

// Reverses ds_write_utf8_string_array: counted UTF-8 entries become ZSS strings with a zero byte
// after each. The ten bytes for "ab" and "cd" come back as a block of length 6.
static bool ds_read_utf8_string_array(DsTdata *slot)
{
    int32_t a = r_long(ds_instream);
    if (ds_input_ended()) return false;
    // Too short even for the string count; the attribute is kept with a null value.
    if (a < 2) {
        DsFatalError("DsReadUTF8StringArray: illegal data length");
        slot->owns = 0;
        slot->value = 0;
        slot->length = 0;
        return true;
    }
    std::string body;
    if (!ds_read_exactly(body, a)) return false;
    const auto *b = reinterpret_cast<const unsigned char *>(body.data());
    int strings = (b[0] << 8) | b[1];
    // Each entry takes n + 2 bytes of input and gives at most n + 1 of output, so the output stays
    // below `a`. The room is 1 byte for a = 2 and 33 for a = 10.
    int64_t room = int64_t(a) * 4 - 7;
    char *out = static_cast<char *>(ds_alloc(room));
    int64_t used = 0, at = 2;
    for (int i = 0; i < strings; i++) {
        // Each entry must lie inside the byte count it came with.
        if (a - at < 2) break;
        int n = (b[at] << 8) | b[at + 1];
        at += 2;
        if (n > a - at) break;
        int len = ds_utf8_to_zss(out + used, int(room - used), body.data() + at, n);
        if (len < 0) {
            DsFatalError("DsReadUTF8Text: ZSSutf82zssmbs_n failed");
            len = int(std::strlen(out + used));
        }
        // The terminator counts as part of the block, so the next string starts right after it.
        used += len + 1;
        at += n;
    }
    slot->owns = 1;
    slot->value = reinterpret_cast<intptr_t>(out);
    // Counts what was really converted, which is less than announced when the loop stopped early.
    slot->length = int(used);
    return true;
}

static bool ds_read_array(DsTdata *slot, int width)
{
    int32_t n = r_long(ds_instream);
    if (ds_input_ended()) return false;
    if (n < 0) n = 0;
    std::string bytes;
    // The product is taken in 64 bits: 1000000000 elements of width 4 exceed a 32-bit int.
    if (!ds_read_exactly(bytes, int64_t(n) * width)) return false;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    void *array = ds_alloc(int64_t(n) * width + 1);
    if (width == 2) {
        auto *v = static_cast<int16_t *>(array);
        // The cast restores the sign: the bytes FF FE become -2.
        for (int i = 0; i < n; i++) v[i] = int16_t((b[2 * i] << 8) | b[2 * i + 1]);
    } else {
        auto *v = static_cast<int32_t *>(array);
        for (int i = 0; i < n; i++) v[i] = int32_t(ds_be32(b + 4 * i));
    }
    slot->owns = 1;
    slot->value = reinterpret_cast<intptr_t>(array);
    slot->length = n;
    return true;
}

// Reads one attribute into `slot` and returns 1, or 0 with the link marked broken. After a failure
// the position in the input is unknown, so no further message can be read from it.
int DsReadAttribute(DsTdata *slot, DsInlineSlots *inline_slots)
{
    int id = r_short(ds_instream);
    if (ds_input_ended()) {
        ds_link_broken = 1;
        return 0;
    }
    // An unknown id gives no clue to the size of its value, so the value cannot be skipped and the
    // link has to be given up.
    if (id < 1 || id >= DsNumAttributes) {
        _DsErrorMsg(__FILE__, __LINE__, "DsReadAttribute", 4, "DS_UNKNOWNATTR",
                    DsVsprintf(DS_UNKNOWNATTR, id));
        DsBreakLink("unknown attribute");
        return 0;
    }
    // A repeated attribute is reported but still read, since its bytes must be consumed.
    if (DsMaskTestAndSet(ds_attr_read_mask, id))
        _DsErrorMsg(__FILE__, __LINE__, "DsReadAttribute", 4, "DS_DUPLICATEATTR",
                    DsVsprintf(DS_DUPLICATEATTR, DsAttributeName(id)));
    // The slot still holds memory from an earlier message; overwriting the pointer would leak it.
    if (slot->owns) {
        DsError("DsReadAttribute", DS_ATTRNOFREE);
        DsCleanDsTdata(slot);
    }
    slot->id = id;
    // Emptied before the value is read, so that cleaning the slot after a failed read frees
    // nothing.
    slot->owns = 0;
    slot->value = 0;
    slot->length = 0;
    bool ok = true;
    int type = ds_attribute_types[id].data_type;
    switch (type) {
    case DsTypeInt:
    case DsTypeLong:
        slot->value = r_long(ds_instream);
        slot->length = 4;
        ok = !ds_input_ended();
        break;
    case DsTypeString:
        ok = ds_unicode ? ds_read_utf8_text(slot, inline_slots)
                        : ds_read_normal_text(slot, inline_slots);
        break;
    case DsTypeBlock:
        if (ds_unicode && ds_is_string_array(id)) {
            ok = ds_read_utf8_string_array(slot);
        } else if (ds_unicode && (id == DsNfieldData || id == DsNfunctionCallVoid)) {
            ok = ds_read_unicode_data(slot);
        } else if (ds_unicode && id == DsNmenuData) {
            // Reported, but the block is still read raw: the byte length ahead of it is enough to
            // consume it and keep the next attribute in place.
            DsFatalError("DsReadAttribute: no get on DsNmenuData supported");
            ok = ds_read_block(slot, inline_slots);
        } else if (ds_unicode && id == DsNcommandStrings) {
            DsFatalError("DsReadAttribute: no get on DsNcommandStrings supported");
            ok = ds_read_block(slot, inline_slots);
        } else if (ds_unicode && id == DsNtreeData) {
            DsFatalError("DsReadAttribute: no get on DsNtreeData supported");
            ok = ds_read_block(slot, inline_slots);
        } else {
            ok = ds_read_block(slot, inline_slots);
        }
        break;
    case DsTypeShortArray:
        ok = ds_read_array(slot, 2);
        break;
    case DsTypeLongArray:
    case DsTypePointArray:
        ok = ds_read_array(slot, 4);
        break;
    // Without an encoding the end of the value cannot be found.
    default:
        DsError("DsReadAttribute", DS_UNKNOWNDATA, type);
        DsBreakLink("attribute without encoding");
        return 0;
    }
    if (!ok) {
        ds_link_broken = 1;
        return 0;
    }
    if (_ds_print_message) DsPrintSelectorArgument(slot);
    return 1;
}

int ds_trace_hidden = 0;

void DsTraceHidden(int on) { ds_trace_hidden = on ? 1 : 0; }

// Looks for the letter P outside single quotes in the options, where a backslash before a quote
// keeps it from counting. B'Price' gives 0, 'Total'P gives 1.
int DsHiddenField(const DsTdata *slots, int count)
{
    for (int i = 0; i < count; i++) {
        if (slots[i].id != DsNoptions || !slots[i].value) continue;
        const char *o = reinterpret_cast<const char *>(slots[i].value);
        bool quoted = false;
        for (int k = 0; k < slots[i].length && o[k]; k++) {
            if (o[k] == '\'' && (k == 0 || o[k - 1] != '\\')) quoted = !quoted;
            else if (!quoted && (o[k] == 'P' || o[k] == 'p')) return 1;
        }
    }
    return 0;
}

int DsReadAttributes(DsTdata *slots, int count, DsInlineSlots *inline_slots)
{
    // Callers provide DS_MAX_ATTRIBUTES slots, the number DsCleanMessage walks, so a larger count
    // would write past them.
    if (count < 0 || count > DS_MAX_ATTRIBUTES) {
        _DsErrorMsg(__FILE__, __LINE__, "DsReadAttributes", 4, nullptr,
                    "Too many attributes received ");
        DsBreakLink("attribute count");
        return 0;
    }
    // The trace shows the message once it is whole: a hidden field's texts
    // (option P) are known only then.
    int trace = _ds_print_message;
    _ds_print_message = 0;
    for (int i = 0; i < count; i++)
        if (!DsReadAttribute(&slots[i], inline_slots)) {
            // The trace switch is global and must be restored on this path too. Slots read before
            // the failure keep their values until DsCleanMessage releases them.
            _ds_print_message = trace;
            return 0;
        }
    _ds_print_message = trace;
    if (trace) {
        int hidden = ds_trace_hidden;
        // Hides texts for this message only; a setting made through DsTraceHidden is put back
        // afterwards.
        ds_trace_hidden = hidden || DsHiddenField(slots, count);
        for (int i = 0; i < count; i++) DsPrintSelectorArgument(&slots[i]);
        ds_trace_hidden = hidden;
    }
    return 1;
}

int DsGetMessageAttribute(DsTdata *slot, intptr_t *out, int release)
{
    if (out) *out = slot->value;
    // The caller takes over the value: the slot still points at it, but cleaning the slot no
    // longer frees it.
    if (release) slot->owns = 0;
    return 1;
}

// Empties a slot and may be called twice, as the first call clears the ownership mark.
void DsCleanDsTdata(DsTdata *slot)
{
    if (slot->owns && slot->value) {
        // An owned value with an id outside the table is treated as a block, so that it is still
        // freed.
        int type = slot->id > 0 && slot->id < DsNumAttributes ? ds_attribute_types[slot->id].data_type
                                                              : DsTypeBlock;
        if (type >= DsTypeString && type != DsTypeArgList) mal_free(reinterpret_cast<void *>(slot->value));
    }
    slot->owns = 0;
    // Id 0 marks the slot as empty; DsOffsetInMessage ends its search there.
    slot->id = 0;
}

void DsCleanMessage(DsTdata *slots)
{
    if (!slots) return;
    for (int i = 0; i < DS_MAX_ATTRIBUTES; i++) DsCleanDsTdata(&slots[i]);
}

// Makes a copy that outlives the source. The old contents of `destination` are overwritten without
// being freed, so it must be cleaned beforehand.
int DsCopyDsTdata(DsTdata *destination, const DsTdata *source)
{
    *destination = *source;
    // Numbers need no memory, so their copy owns nothing; the mark is set again below once a block
    // has been allocated.
    destination->owns = 0;
    // A negative id is accepted and looked up by its absolute value, but the copy keeps the sign.
    int id = source->id < 0 ? -source->id : source->id;
    int type = id > 0 && id < DsNumAttributes ? ds_attribute_types[id].data_type : 0;
    int64_t bytes = 0;
    int n = source->length < 0 ? 0 : source->length;
    // Length means characters, bytes or elements depending on the type: a long array of length 3
    // needs 12 bytes.
    switch (type) {
    case DsTypeString: bytes = int64_t(n) + 1; break;
    case DsTypeBlock: bytes = n; break;
    case DsTypeShortArray: bytes = int64_t(n) * 2; break;
    case DsTypeLongArray:
    case DsTypePointArray: bytes = int64_t(n) * 4; break;
    default: return 1;
    }
    const void *from = reinterpret_cast<const void *>(source->value);
    char *copy = static_cast<char *>(ds_alloc(bytes + 1));
    if (from) std::memcpy(copy, from, size_t(type == DsTypeString ? n : bytes));
    if (type == DsTypeString) copy[n] = 0;
    destination->value = reinterpret_cast<intptr_t>(copy);
    destination->owns = 1;
    return 1;
}

// Returns the index of the first slot with this id, or -1. Used slots must be contiguous from the
// start, as the search ends at the first empty one.
int DsOffsetInMessage(const DsTdata *slots, int id, int n)
{
    for (int i = 0; i < n && i < DS_MAX_ATTRIBUTES; i++) {
        if (slots[i].id == 0) return -1;
        if (slots[i].id == id) return i;
    }
    return -1;
}

// ------------------------------------------------------------------ streams

void DsSetStreams(Stream *in, Stream *out)
{
    // Earlier streams are replaced, not closed; DsCloseUiConnections has to run first if they are
    // still open.
    ds_instream = in;
    ds_outstream = out;
    ds_link_broken = 0;
    ds_no_input_check = 0;
    if (in && sfileno(in) >= 0) IpcAddInputStream(in, nullptr, nullptr);
}

int DsSomeThingPending(int timeout)
{
    // Sent before waiting, because the other side cannot answer a request that still sits in the
    // buffer.
    if (ds_outstream) sflush(ds_outstream);
    // Bytes already taken into the stream buffer no longer show on the descriptor, so waiting for
    // them could last the whole timeout.
    if (!ds_no_input_check && ds_instream && stream_avail(ds_instream) > 0) return 1;
    // A timeout of 5 is passed as 5000; widening first keeps large values from overflowing.
    IpcWait(timeout < 0 ? -1 : int64_t(timeout) * 1000);
    if (ds_no_input_check || !ds_instream) return 0;
    return IpcInputStreamIsset(ds_instream);
}

void DsNoInputStreamCheck(void) { ds_no_input_check = 1; }
int DsInputFileNo(void) { return ds_instream ? sfileno(ds_instream) : -1; }
// The descriptor the link is written to: a pipe connection reads from one
// descriptor and writes to another, and whoever waits for room to write
// must wait on the second.
int DsOutputFileNo(void)
{
    if (!ds_outstream) return -1;
    if (ds_outstream->flags & STREAM_CONNECTION) {
        const auto *c = reinterpret_cast<const IpcConnection *>(ds_outstream->handle);
        if (c && (c->flags & (IPC_SOCKET | IPC_PIPE)) && c->output_fd >= 0) return c->output_fd;
    }
    return sfileno(ds_outstream);
}
int DsSomeThingInStreamBuffer(void) { return ds_instream && stream_avail(ds_instream) > 0; }

void DsCloseUiConnections(void)
{
    if (ds_instream) {
        // Taken out of the set of waited streams while it is still open, so that no wait uses a
        // closed one.
        IpcDelInputStream(ds_instream);
        sclose(ds_instream);
    }
    // One stream may serve both directions and must then be closed once.
    if (ds_outstream && ds_outstream != ds_instream) sclose(ds_outstream);
    ds_instream = ds_outstream = nullptr;
}

// ------------------------------------------------------------------ traces

static void ds_trace_bytes(const char *bytes, int n)
{
    std::string line = "\"";
    char piece[16];
    for (int i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Control characters are shown as numbers, a newline as <10>. A zero byte becomes <0> and
        // so does not end the line early.
        if (c < 0x20 || c == 127)
            std::snprintf(piece, sizeof piece, "<%d>", c);
        else
            std::snprintf(piece, sizeof piece, "%c", c);
        line += piece;
        // Long values are traced in pieces of little more than 200 characters. The quotes surround
        // the whole value, not each piece.
        if (line.size() > 200) {
            DsMessage("%s", line.c_str());
            line.clear();
        }
    }
    line += "\"\n";
    DsMessage("%s", line.c_str());
}

static void ds_trace_array(const DsTdata *slot, int width)
{
    std::string line = "\"";
    char piece[24];
    // A null value is traced as an empty pair of quotes.
    for (int i = 0; i < slot->length && slot->value; i++) {
        int v = width == 2 ? reinterpret_cast<const int16_t *>(slot->value)[i]
                           : reinterpret_cast<const int32_t *>(slot->value)[i];
        std::snprintf(piece, sizeof piece, "<%d>", v);
        line += piece;
        if (line.size() > 200) {
            DsMessage("%s", line.c_str());
            line.clear();
        }
    }
    line += "\"\n";
    DsMessage("%s", line.c_str());
}

void DsPrintSelectorArgument(const DsTdata *slot)
{
    int id = slot->id;
    bool known = id >= 1 && id < DsNumAttributes;
    DsMessage(DS_ATTR, known ? ds_attribute_types[id].name : "unknown attribute type");
    // An id outside the table gets type 0 and falls to the default case, so the table is not
    // indexed with it.
    switch (known ? ds_attribute_types[id].data_type : 0) {
    case DsTypeInt:
        if (id == DsNobjectType) {
            int c = int(slot->value);
            DsMessage("(enum)\t=%s\n", c >= 0 && c < DsNumObjectClasses ? ds_object_types[c].name
                                                                       : "unknown object type");
        } else {
            DsMessage("(int)\t=%ld\n", long(slot->value));
        }
        break;
    case DsTypeLong:
        DsMessage("(long)\t=%ld\n", long(slot->value));
        break;
    case DsTypeString:
        DsMessage("(char *)(%d)=", slot->length);
        if (ds_trace_hidden && (id == DsNoinp || id == DsNstring)) {
            // A hidden field's text is never written by the trace.
            std::string stars(size_t(slot->length > 0 ? slot->length : 0), '*');
            // The stars keep the length of the text, which the trace has already shown.
            ds_trace_bytes(stars.c_str(), int(stars.size()));
        } else {
            ds_trace_bytes(ds_slot_text(slot), slot->length);
        }
        break;
    case DsTypeBlock:
        if (id == DsNmenuData) {
            DsPrintMenuData(reinterpret_cast<const unsigned char *>(slot->value), slot->length);
        } else if (ds_trace_hidden && id == DsNdata) {
            // The keys typed ahead into a hidden field.
            DsMessage("(void *)(%d)=", slot->length);
            std::string stars(size_t(slot->length > 0 ? slot->length : 0), '*');
            ds_trace_bytes(stars.c_str(), int(stars.size()));
        } else if (slot->length < 128) {
            DsMessage("(void *)(%d)=", slot->length);
            // A password item of tagged data (the user's, in InitServer) is
            // traced as asterisks.
            std::string shown(slot->value ? reinterpret_cast<const char *>(slot->value) : "",
                              slot->value ? size_t(slot->length) : 0);
            // An item has the form name, length, value: passwd,6,secret is traced as
            // passwd,6,****** with the length read from its digits.
            for (size_t at = shown.find("passwd,"); at != std::string::npos; at = shown.find("passwd,", at + 1)) {
                size_t digits = at + 7, q = digits;
                size_t length = 0;
                while (q < shown.size() && shown[q] >= '0' && shown[q] <= '9') length = length * 10 + size_t(shown[q++] - '0');
                // Without digits followed by a comma this is not such an item, and the search goes
                // on.
                if (q == digits || q >= shown.size() || shown[q] != ',') continue;
                // Zero bytes stay as they are, and a length beyond the block is cut at its end.
                for (size_t k = q + 1; k < shown.size() && k < q + 1 + length; k++)
                    if (shown[k]) shown[k] = '*';
            }
            ds_trace_bytes(shown.data(), int(shown.size()));
        } else {
            // For larger blocks the size alone is traced.
            DsMessage("(void *) : size=%d\n", slot->length);
        }
        break;
    case DsTypeShortArray:
        DsMessage("(short *)=");
        ds_trace_array(slot, 2);
        break;
    case DsTypeLongArray:
    case DsTypePointArray:
        DsMessage("(long *)=");
        ds_trace_array(slot, 4);
        break;
    default:
        DsMessage("(void)\n");
        break;
    }
}

void DsPrintTooSmall(void) { DsMessage("\n\tBuffer too small!\n"); }

// Prints a menu block in its raw form, before any conversion of names. The size is tested ahead of
// each read, so a count larger than the data ends in the "too small" message.
void DsPrintMenuData(const unsigned char *d, int length)
{
    if (!d || length < 8) {
        DsPrintTooSmall();
        return;
    }
    uint32_t version = ds_be32(d), count = ds_be32(d + 4);
    DsMessage("\tVersion=%d, Count=%d\n", int(version), int(count));
    if (version != 1 && version != 2) {
        DsMessage("\\tUnsuported version\n");
        return;
    }
    int at = 8;
    for (uint32_t i = 0; i < count; i++) {
        int prefix = version == 1 ? 8 : 3, suffix = version == 1 ? 4 : 1;
        if (length - at < prefix) {
            DsPrintTooSmall();
            return;
        }
        int level, id;
        if (version == 1) {
            level = int(ds_be32(d + at));
            id = int(ds_be32(d + at + 4));
        } else {
            level = d[at];
            // In version 2 the bytes 01 00 05 mean level 1 and id 5; version 1 uses four bytes for
            // each.
            id = (d[at + 1] << 8) | d[at + 2];
        }
        at += prefix;
        int n = ds_name_length(d + at, length - at);
        // The name, its terminator and the flags after it must all lie inside the block before the
        // item is printed.
        if (n < 0 || length - (at + n + 1) < suffix) {
            DsPrintTooSmall();
            return;
        }
        std::string name(reinterpret_cast<const char *>(d + at), size_t(n));
        at += n + 1;
        int flags = version == 1 ? int(ds_be32(d + at)) : d[at];
        at += suffix;
        DsMessage("\t\tLevel=%02d, Id=%06d, Flags=%02d, Name=%s\n", level, id, flags, name.c_str());
    }
}
