// The conversion layer between XML data elements and 4GL values.
//
// Text to value reads an element's text and converts it by its dt code
// into one storage slot; arrays are documents of nested "e<index>"
// elements, one level per dimension, whose indices are checked against the
// destination before a byte is written. Value to XML makes the element
// and, for every value that has a text, the path of index elements and a
// data node.
#include "mir/mir/xml_convert.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/al_1/date.h"
#include "lib/al_1/decimal.h"
#include "lib/al_1/mal.h"
#include "lib/mb/zss_locale.h"
#include "lib/security/base64.h"
#include "lib/tz/tz.h"
#include "lib/xml/xml_io.h"
#include "mir/mir/builtin.h"
#include "mir/mir/value.h"

namespace {

// Formats into the caller's buffer and does nothing when there is no buffer or no room, so callers
// may decline messages. Longer texts are cut to size and terminated. The format attribute makes
// GCC and Clang check the arguments against the format string.
void xd_msg(char *message, int size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void xd_msg(char *message, int size, const char *format, ...)
{
    if (!message || size <= 0) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, size_t(size), format, ap);
    va_end(ap);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647. The indices shown in error
// messages pass through here too, so a huge index prints as the 32-bit limit.
int32_t xd_clamp(long long v)
{
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// strtoll stops at the first character that is not part of a number, so "12abc" gives 12, and an
// empty text gives 0 without an error.
int32_t xd_decimal(const std::string &s) { return xd_clamp(std::strtoll(s.c_str(), nullptr, 10)); }
double xd_real(const std::string &s) { return std::strtod(s.c_str(), nullptr); }
int32_t xd_truncated(double d)
{
    // NaN fails the comparison with itself and becomes 0. The range has to be tested before the
    // cast, because converting an out-of-range double to an integer is undefined in C++. Values in
    // range drop their fraction: 2.9 gives 2 and -2.9 gives -2.
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return int32_t(d);
}

std::string xd_base64_decoded(const std::string &s)
{
    unsigned char *bytes = nullptr;
    int count = 0;
    // The decoder hands over a block that is copied into the string and then released with
    // mal_free. No block or no count yields an empty string, so the callers see bad input as an
    // empty value.
    al_ByteArrayFromBase64String(s.c_str(), &bytes, &count);
    std::string out(reinterpret_cast<const char *>(bytes ? bytes : reinterpret_cast<const unsigned char *>("")),
                    size_t(bytes && count > 0 ? count : 0));
    mal_free(bytes);
    return out;
}

// Splits at any of the separators into at most 8 fields.
int xd_fields(const char *text, const char *separators, int *fields)
{
    // Returns how many fields were found and leaves the remaining entries of the caller's array as
    // they were, which is why callers zero it first. Two adjacent separators give an empty field
    // that reads as 0, while a separator at the very end adds none.
    int n = 0;
    const char *p = text ? text : "";
    while (*p && n < 8) {
        // The test for the end of the text must come before strchr, which would otherwise find the
        // terminator of the separator list and count it as a match.
        const char *start = p;
        while (*p && !std::strchr(separators, *p)) ++p;
        std::string f(start, size_t(p - start));
        // Every field after the year is taken from its first two characters.
        if (n > 0 && f.size() > 2) f.resize(2);
        fields[n++] = xd_decimal(f);
        if (*p) ++p;
    }
    return n;
}

// zone_at is the position of the zone's hour field, and a text with fewer fields has no offset and
// keeps its value. Splitting loses the sign, so a '+' in the text decides it: "12:00:00+02:00" is
// 43200 - 7200 = 36000, while with '-' the offset is added. A null text produces no fields and so
// does not reach strchr.
int32_t xd_zone_adjust(const char *text, int n, const int *f, int zone_at, long long value)
{
    if (n > zone_at) {
        long long zone = (long long)f[zone_at] * 3600 + (n > zone_at + 1 ? f[zone_at + 1] : 0) * 60LL;
        value += std::strchr(text, '+') ? -zone : zone;
    }
    return xd_clamp(value);
}

// The destination-independent value of a text: number, text or bytes.
struct XdValue {
    bool is_text = false;   // a text (or raw bytes) rather than a number
    std::string text;
    // Holds seconds, day numbers and node handles as well as reals; a 32-bit integer passes
    // through a double exactly.
    double number = 0;
    // True when the number came from an integer conversion. xd_store then clamps it, and otherwise
    // truncates it as a real.
    bool integral = true;
};

// Picks the conversion from both the dt code and the kind of the destination, and leaves the
// writing to xd_store. False means that message has been set; a malformed number is not an error
// and is read as far as it parses.
bool xd_value(const std::string &text, int dt, uint32_t dest_kind, int flags, XdValue &v, char *message, int size,
              XmlContext *ctx)
{
    switch (dt) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 12:
        if (dest_kind == SYM_STRING) {
            v.is_text = true;
            v.text = text;
        } else if (dest_kind == SYM_LONG) {
            // A LONG is read as decimal digits here, so "1e3" gives 1. The codes 10, 11 and 18
            // below go through a real first and give 1000 for the same text.
            v.number = xd_decimal(text);
        } else {
            v.number = xd_real(text);
            v.integral = false;
        }
        return true;
    case 10: case 11: case 18:
        if (dest_kind == SYM_STRING) {
            v.is_text = true;
            v.text = text;
        } else {
            v.number = xd_real(text);
            v.integral = false;
        }
        return true;
    case 13: case 14:
        // A string keeps the timestamp as it was written unless XD_FLAG_UTC_TEXT is set. With the
        // flag it takes the numeric branch, and xd_store prints the seconds as decimal digits.
        if (dest_kind == SYM_STRING && !(flags & XD_FLAG_UTC_TEXT)) {
            v.is_text = true;
            v.text = text;
        } else {
            v.number = xdXmlDateToUTC(text.c_str());
        }
        return true;
    // There is no text branch for codes 15 to 17, so a string destination receives the day number
    // or the seconds as digits, not the text of the element.
    case 15: v.number = xdXmlDateTo4GlDate(text.c_str()); return true;
    case 16: case 17: v.number = xdXmlTimeToSeconds(text.c_str()); return true;
    case 19: {
        // The decoded bytes are the value for a string. For a number they are read once more as
        // decimal text, not as a binary integer or double.
        std::string bytes = xd_base64_decoded(text);
        if (dest_kind == SYM_STRING) {
            v.is_text = true;
            v.text = bytes;
        } else if (dest_kind == SYM_LONG) {
            v.number = xd_decimal(bytes);
        } else {
            v.number = xd_real(bytes);
            v.integral = false;
        }
        return true;
    }
    case 20:
        if (dest_kind == SYM_STRING) {
            v.is_text = true;
            v.text = text;
            return true;
        }
        // A LONG receives a node handle, which is the reason a DOUBLE is refused here and a string
        // simply takes the text.
        if (dest_kind == SYM_DOUBLE) {
            xd_msg(message, size, "Conversion of xml.node to DOUBLE symbol not supported");
            return false;
        }
        // An empty text means no node and gives handle 0. It must be caught before parsing, where
        // a result of 0 counts as a failure.
        if (text.empty()) {
            v.number = 0;
            return true;
        } else {
            // The tree holds local text; the parser wants UTF-8.
            std::string utf8(text.size() * 3 + 16, '\0');
            int n = xmlZssToUtf8Converter(utf8.data(), text.c_str(), int(utf8.size()));
            char err[XML_ERROR_SIZE];
            int32_t node = n < 0 ? 0
                                 : xmlReadBufferExt(utf8.data(), n, err, sizeof err, 0, ctx);
            if (!node) {
                xd_msg(message, size, "Failed to convert xml.node to XML type: %s",
                       n < 0 ? "Conversion to LOCAL failed" : err);
                return false;
            }
            // The value is the handle of a newly parsed tree in ctx. For a stack argument it is
            // xd_release_stack_cell that deletes the tree, unless told to keep the nodes.
            v.number = node;
            return true;
        }
    default:
        xd_msg(message, size, "Unknown datatype within the XML message: %d", dt);
        return false;
    }
}

// Stores one value; the number of bytes written, or -1.
int xd_store(const XdValue &v, uint32_t dest_type, void *dest, int elem_size)
{
    uint32_t kind = dest_type & SYM_KIND;
    if (kind == SYM_LONG) {
        // The number is copied with memcpy, so the slot needs no particular alignment, but it must
        // have 4 bytes for a LONG and 8 for a DOUBLE whatever elem_size says.
        int32_t l = v.is_text ? xd_decimal(v.text) : v.integral ? xd_clamp((long long)v.number) : xd_truncated(v.number);
        std::memcpy(dest, &l, 4);
        return 4;
    }
    if (kind == SYM_DOUBLE) {
        double d = v.is_text ? xd_real(v.text) : v.number;
        std::memcpy(dest, &d, 8);
        return 8;
    }
    // An unknown kind writes nothing and returns 0, which is not an error to the callers that test
    // for a negative result.
    if (kind != SYM_STRING || elem_size < 0) return 0;
    // A string destination meets a number only for the date and time codes 13 to 17, and those are
    // whole, so printing them as an integer loses nothing. The count returned is the text copied,
    // without the blank padding of a fixed string.
    std::string text = v.is_text ? v.text : std::to_string((long long)v.number);
    return xdXmlStringCopy(static_cast<char *>(dest), elem_size, (dest_type & SYM_FIXED) != 0, text.data(),
                           int(text.size()));
}

int xd_scalar(XmlNode *e, int dt, void *dest, int elem_size, uint32_t dest_type, int flags, char *message, int size,
              XmlContext *ctx)
{
    int len = xmlGetDataLength(e->handle);
    if (len < 0) {
        xd_msg(message, size, "Failed to retrieve data from XML node");
        return -1;
    }
    // One byte more than the data is reserved for the read and dropped again by the resize, so
    // text ends up exactly len long.
    std::string text(size_t(len) + 1, '\0');
    if (xmlGetData(e->handle, text.data(), len + 1) < 0) {
        xd_msg(message, size, "Failed to retrieve data from XML node");
        return -1;
    }
    text.resize(size_t(len));
    uint32_t kind = dest_type & SYM_KIND;
    // Unknown destination kinds leave before the conversion. Otherwise an xml.node text could be
    // parsed into a tree whose handle is stored nowhere.
    if (kind != SYM_LONG && kind != SYM_DOUBLE && kind != SYM_STRING) return 0;
    XdValue v;
    if (!xd_value(text, dt, kind, flags, v, message, size, ctx)) return -1;
    return xd_store(v, dest_type, dest, elem_size);
}

// The index of an "e<index>" element; INT64 values beyond 32 bits stay
// out of every range.
long long xd_index(const XmlNode *e)
{
    // The first letter is skipped without a look at it, so "e12" gives 12. A name of fewer than
    // two characters, or one without digits after the first, gives 0. "e-1" gives -1, which the
    // callers reject.
    const char *name = e->text;
    if (!name[0] || !name[1]) return 0;
    // strtoll sets errno on overflow but does not clear it on success, so it must be zeroed first.
    // The overflow result LLONG_MAX then fails the callers' range checks.
    errno = 0;
    long long v = std::strtoll(name + 1, nullptr, 10);
    return errno ? LLONG_MAX : v;
}

// Walks one chain of sibling index elements and calls itself for each inner dimension. count is
// the number of slots below this chain and dest is where they begin. With dims {2, 3}, e1 moves
// dest by 6 / 2 = 3 slots, and e2 inside it lands in slot 5. Slots without an element keep their
// contents, a repeated index overwrites the earlier value, and values stored before an error stay.
int xd_fill(XmlNode *first, int ndims, const int32_t *dims, int dt, char *dest, int elem_size, int64_t count,
            uint32_t dest_type, int flags, char *message, int size, XmlContext *ctx)
{
    int total = 0;
    for (XmlNode *e = first; e; e = e->next) {
        if (!(e->kind & XML_ELEMENT_LIKE)) continue;
        long long index = xd_index(e);
        if (ndims == 1) {
            // In the innermost dimension count equals dims[0]. This test has to come before the
            // address is computed, since the index comes straight from the element's name.
            if (index < 0 || index >= count) {
                xd_msg(message, size, "Invalid index number (indexNo %d, noOfElem %d)", xd_clamp(index), int(count));
                return -1;
            }
            int n = xd_scalar(e, dt, dest + index * elem_size, elem_size, dest_type, flags, message, size, ctx);
            if (n < 0) return -1;
            total += n;
            continue;
        }
        if (index < 0 || index >= dims[0]) {
            xd_msg(message, size, "Incorrect element index (indexNo %d, pDim[0] %d", xd_clamp(index), int(dims[0]));
            return -1;
        }
        // The division is exact because xdXmlNodeTo4GlData has checked that the dimensions are
        // positive and that their product equals the element count.
        int64_t sub = count / dims[0];
        // An index element without children leaves its whole slice of the destination untouched
        // and is not an error.
        if (!e->firstChild) continue;
        int n = xd_fill(e->firstChild, ndims - 1, dims + 1, dt, dest + index * sub * elem_size, elem_size, sub,
                        dest_type, flags, message, size, ctx);
        if (n < 0) return -1;
        total += n;
    }
    return total;
}

// ----------------------------------------------------------- value to text

bool xd_text_of(int dt, const char *src, int elem_size, uint32_t src_type, int decimals, std::string &out,
                bool *has_text, char *message, int size, XmlContext *ctx)
{
    // A true return with *has_text false means that the value is valid but gets no data node;
    // false means an error with message set. For most codes an empty result counts as no text, so
    // a blank string also ends up without a node.
    uint32_t kind = src_type & SYM_KIND;
    *has_text = false;
    long long l = 0;
    double d = 0;
    std::string s;
    if (kind == SYM_LONG) {
        int32_t v;
        std::memcpy(&v, src, 4);
        l = v;
        d = v;
    } else if (kind == SYM_DOUBLE) {
        std::memcpy(&d, src, 8);
        l = xd_truncated(d);
    } else if (kind == SYM_STRING) {
        // The source need not be terminated, so elem_size bounds the scan. Trailing blanks are the
        // padding of a fixed string and are dropped below.
        size_t n = strnlen(src, size_t(elem_size > 0 ? elem_size : 0));
        while (n && src[n - 1] == ' ') --n;
        s.assign(src, n);
        l = xd_decimal(s);
        d = l;
    } else {
        xd_msg(message, size, "Unknown symbol type!");
        return false;
    }
    char buf[64];
    switch (dt) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 18:
        if (kind == SYM_DOUBLE) {
            // Zero has no text: a scalar element stays empty, and an array leaves out the index
            // element altogether. The LONG branch below keeps the same rule.
            if (d == 0) return true;
            f_format(d, buf, decimals);
            out = buf;
            // The formatter right-aligns in a field; the text needs no blanks.
            out.erase(0, out.find_first_not_of(' '));
        } else if (kind == SYM_LONG) {
            if (l == 0) return true;
            out = std::to_string(l);
        } else {
            out = s;
        }
        break;
    case 19: {
        // Encodes the stored bytes themselves and not the trimmed text: the full elem_size of a
        // string with its padding, 4 bytes of a LONG or 8 of a DOUBLE.
        char *b64 = al_Base64StringFromByteArray(src, kind == SYM_STRING ? elem_size : kind == SYM_LONG ? 4 : 8);
        out = b64 ? b64 : "";
        mal_free(b64);
        break;
    }
    case 13: case 14: {
        // A string is taken to hold the timestamp already and passes through unchanged. Numbers
        // are seconds and are written without a zone suffix.
        if (kind == SYM_STRING) {
            out = s;
            break;
        }
        time_t t = time_t(l);
        struct tm *tm = vorn_gmtime(&t);
        if (!tm) return true;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1,
                      tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
        out = buf;
        break;
    }
    case 15: {
        int y, m, dd;
        // Day numbers outside 1 to DATE_MAX have no calendar date. They count as an absent value
        // and not as an error, so 0 gives an element without data.
        if (l < 1 || l > DATE_MAX || num_to_date(DateNumber(l), &y, &m, &dd) < 0) return true;
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, dd);
        out = buf;
        break;
    }
    case 16: case 17:
        // 3725 gives "01:02:05": 3725 / 3600 is 1, the remaining 125 seconds hold 2 minutes, and 5
        // are left. Unlike a numeric zero, 0 seconds does have a text, "00:00:00".
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", l / 3600, l % 3600 / 60, l % 60);
        out = buf;
        break;
    case 20: {
        if (kind == SYM_DOUBLE) {
            xd_msg(message, size, "Conversion of DOUBLE to xml.node not supported");
            return false;
        }
        if (kind == SYM_STRING) return true;
        // Handle 0 is the one case that reports an empty text as present, so the writer still adds
        // a data node, an empty one.
        if (l == 0) {
            out.clear();
            *has_text = true;
            return true;
        }
        // The first call has no buffer and yields the length. The second writes into a string of
        // exactly that size, and a failure of either call ends in the same error below.
        int n = xmlWriteToBufferExt(nullptr, 0, int32_t(l), int32_t(l), 0, nullptr);
        if (n >= 0) {
            out.assign(size_t(n), '\0');
            n = xmlWriteToBufferExt(out.data(), n, int32_t(l), int32_t(l), 0, nullptr);
        }
        if (n < 0) {
            xd_msg(message, size, "Conversion of LONG to xml.node failed (ret %d)", n);
            return false;
        }
        *has_text = true;
        return true;
    }
    default:
        xd_msg(message, size, "Unknown XML data type!");
        return false;
    }
    (void)ctx;
    *has_text = !out.empty();
    return true;
}

// The last child element named name under parent, made when missing.
XmlNode *xd_index_element(XmlNode *parent, long long index, XmlContext *ctx)
{
    // Looking at the last child is enough because xdCDataToXmlDe walks the values in ascending
    // order, so values that share an index follow one another. Writing them in another order would
    // create a second element of the same name.
    char name[32];
    std::snprintf(name, sizeof name, "e%lld", index);
    if (parent->lastChild && (parent->lastChild->kind & XML_ELEMENT_LIKE) &&
        std::strcmp(parent->lastChild->text, name) == 0)
        return parent->lastChild;
    return xml_node_of(xmlNewElement(name, parent->handle, ctx));
}

// Raises dims[level] to the highest index plus one, so e0 and e4 give 5 although three are
// missing. depth is only read here: it bounds the descent, and dims[*depth] is the extra slot for
// the string length. A chain without any element returns -1.
int xd_dims_level(XmlNode *chain, int level, int max_levels, int dt, int32_t *dims, int *depth)
{
    bool any = false;
    for (XmlNode *e = chain; e; e = e->next) {
        if (!(e->kind & XML_ELEMENT_LIKE)) continue;
        any = true;
        long long i = xd_index(e);
        // The upper bound leaves room for i + 1 in 32 bits.
        if (i < 0 || i >= INT32_MAX) return -1;
        if (i + 1 > dims[level]) dims[level] = int32_t(i + 1);
        if (level + 1 < *depth && e->firstChild &&
            xd_dims_level(e->firstChild, level + 1, max_levels, dt, dims, depth) < 0)
            return -1;
        // For dt 1 the longest text in the innermost level, plus one byte for the NUL, becomes the
        // string length. Other codes leave that slot at 0.
        if (level + 1 == *depth && dt == 1) {
            int len = xmlGetDataLength(e->handle);
            if (len >= 0 && len + 1 > dims[*depth]) dims[*depth] = len + 1;
        }
    }
    return any ? 0 : -1;
}

}  // namespace

// ----------------------------------------------------------- public

int xdXmlNodeTo4GlData(int32_t element, int ndims, const int32_t *dims, int dt, void *dest, int elem_size,
                       int elem_count, uint32_t dest_type, int flags, char *message, int message_size,
                       XmlContext *ctx)
{
    // Clears the message first, so text in it after the call belongs to this call. The result is
    // the number of bytes written or -1.
    xd_msg(message, message_size, "%s", "");
    XmlNode *e = xml_check(element, "xdXmlNodeTo4GlData", nullptr);
    if (!e || !dest || elem_size < 0 || elem_count < 0 || ndims < 0 || ndims > 3) {
        xd_msg(message, message_size, "Failed to retrieve data from XML node");
        return -1;
    }
    // Without dimensions the element itself holds the value. With dimensions, element must be the
    // first of the index elements and not their parent, because xd_fill walks its siblings.
    if (ndims == 0) return xd_scalar(e, dt, dest, elem_size, dest_type, flags, message, message_size, ctx);
    int64_t product = 1;
    for (int i = 0; i < ndims; ++i) {
        if (!dims || dims[i] <= 0) {
            xd_msg(message, message_size, "Number of dimensions doesn't match 4Gl %d Xml %d", ndims, i);
            return -1;
        }
        product *= dims[i];
        // Leaving the loop once the limit is passed keeps the remaining dimensions from
        // multiplying the product further.
        if (product > XD_MAX_ARRAY_BYTES) break;
    }
    // xd_fill derives its offsets from the element count, so a count that disagrees with the
    // dimensions would send values to wrong slots. dest must really have room for elem_count
    // values of elem_size, which cannot be checked here.
    if (product != elem_count || product * elem_size > XD_MAX_ARRAY_BYTES) {
        xd_msg(message, message_size, "problems with memory allocation");
        return -1;
    }
    return xd_fill(e, ndims, dims, dt, static_cast<char *>(dest), elem_size, elem_count, dest_type, flags, message,
                   message_size, ctx);
}

int32_t xdCDataToXmlDe(int32_t parent, int ndims, const int32_t *dims, int dt, const void *src, int elem_size,
                       int elem_count, const char *name, uint32_t src_type, int decimals, char *message,
                       int message_size, XmlContext *ctx)
{
    xd_msg(message, message_size, "%s", "");
    // The element is hung under parent before the values are converted. Each failure from here on
    // deletes it again, so parent does not keep a half-filled element; the result is its handle,
    // or 0.
    XmlNode *e = xml_node_of(xmlNewElement(name ? name : "", parent, ctx));
    if (!e || !src || elem_size < 0 || elem_count < 0 || ndims < 0 || ndims > 3) {
        if (e) xml_delete_nodes(e, e);
        xd_msg(message, message_size, "Unable to create XML element");
        return 0;
    }
    // A scalar is one value whatever elem_count says.
    int64_t count = ndims == 0 ? 1 : elem_count;
    if (count * int64_t(elem_size) > XD_MAX_ARRAY_BYTES) {
        xml_delete_nodes(e, e);
        xd_msg(message, message_size, "problems with memory allocation");
        return 0;
    }
    for (int64_t i = 0; i < count; ++i) {
        std::string text;
        bool has_text;
        if (!xd_text_of(dt, static_cast<const char *>(src) + i * elem_size, elem_size, src_type, decimals, text,
                        &has_text, message, message_size, ctx)) {
            xml_delete_nodes(e, e);
            return 0;
        }
        // Skipping before the path is built keeps arrays sparse: index elements are made only for
        // values that have a text.
        if (!has_text) continue;
        XmlNode *at = e;
        if (ndims > 0) {
            // Splits the flat position into one index per dimension, outermost first. With dims
            // {2, 3} and i = 5 the stride is 3, giving index 1 and rest 2; then the stride is 1,
            // giving index 2. The path is e1, e2, the reverse of the offsets in xd_fill.
            int64_t stride = count;
            int64_t rest = i;
            for (int k = 0; k < ndims && at; ++k) {
                // A dimension of 0 or less is treated as 1, which avoids a division by zero, as
                // does the test of stride on the next line.
                stride /= dims[k] > 0 ? dims[k] : 1;
                long long index = stride ? rest / stride : 0;
                rest -= index * stride;
                at = xd_index_element(at, index, ctx);
            }
            if (!at) {
                xml_delete_nodes(e, e);
                xd_msg(message, message_size, "Failed to create XML node!");
                return 0;
            }
        }
        if (!xmlNewDataNBytes(text.data(), int(text.size()), at->handle, ctx)) {
            xml_delete_nodes(e, e);
            xd_msg(message, message_size, "%s",
                   text.empty() ? "Failed to create XML data node (empty string)!"
                                : ndims ? "Failed to create XML data node!" : "Unable to create XML data element");
            return 0;
        }
    }
    return e->handle;
}

// Works out the extents from the content. first is the first index element, and the depth comes
// from following first children only, down to something that is not an element. For dt 1, e0 "ab"
// and e2 "hello" give depth 1 with dims {3, 6}. dims needs four slots, one more than the deepest
// nesting.
int xdCalcDimensions(int32_t first, int dt, int32_t *dims)
{
    XmlNode *f = xml_node_of(first);
    if (!f || !(f->kind & XML_ELEMENT_LIKE)) return -1;
    int depth = 0;
    for (XmlNode *n = f; n && (n->kind & XML_ELEMENT_LIKE); n = n->firstChild) {
        if (++depth > 3) return -1;
    }
    for (int i = 0; i <= depth; ++i) dims[i] = 0;
    if (xd_dims_level(f, 0, 3, dt, dims, &depth) < 0) return -1;
    return depth;
}

// The "dims" attribute takes precedence over the content. For dt 1 its last number is the string
// length and is not counted: "3,20" returns 1 with dims[0] = 3 and dims[1] = 20, and "20" alone
// returns 0 with the length in dims[0]. For other codes "3,20" returns 2. The caller provides four
// slots.
int xdGetDimensions(int32_t element, int dt, int32_t *dims)
{
    XmlNode *e = xml_node_of(element);
    if (!e) return -1;
    const char *attr = xmlGetAttributeValue(element, "dims");
    if (!attr) return xdCalcDimensions(e->firstChild ? e->firstChild->handle : 0, dt, dims);
    int n = 0;
    for (const char *p = attr; *p;) {
        char *end;
        errno = 0;
        long long v = std::strtoll(p, &end, 10);
        // Refuses anything that is not a positive 32-bit number and more than three of them.
        // Testing end against p also ensures that each round moves forward.
        if (end == p || errno || v <= 0 || v > INT32_MAX || n >= 3) return -1;
        dims[n++] = int32_t(v);
        p = end;
        if (*p == ',') ++p;
        else if (*p) return -1;
    }
    if (n == 0) return -1;
    return dt == 1 ? n - 1 : n;
}

// The fields are year, month, day, hour, minute, second, and then the hours and minutes of the
// zone. Cutting each later field to two characters also removes fractions and a 'Z': "30.5" and
// "30Z" both give 30.
int32_t xdXmlDateToUTC(const char *text)
{
    int f[8] = {0};
    int n = xd_fields(text, "-:T+", f);
    struct tm tm {};
    tm.tm_year = f[0] - 1900;
    // struct tm counts months from 0 and years from 1900. Missing parts are passed on as month -1
    // or day 0 and left to vorn_timegm.
    tm.tm_mon = (n > 1 ? f[1] : 0) - 1;
    tm.tm_mday = n > 2 ? f[2] : 0;
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    time_t t = vorn_timegm(&tm);
    // A result of -1 becomes 0 and the zone is not applied to it.
    if (t == time_t(-1)) return 0;
    return xd_zone_adjust(text, n, f, 6, (long long)t);
}

int32_t xdXmlDateTo4GlDate(const char *text)
{
    int f[8] = {0};
    // Only the dash separates here, so a zone after the day stays in the third field and is cut
    // off with it: "05+01:00" becomes 5.
    xd_fields(text, "-", f);
    return date_to_num(f[0], f[1], f[2]);
}

// The zone begins at the fourth field, so "10:30:00+01:00" gives 37800 - 3600 = 34200. There is no
// wrap at midnight: "00:30:00+01:00" gives -1800.
int32_t xdXmlTimeToSeconds(const char *text)
{
    int f[8] = {0};
    int n = xd_fields(text, "-:T+", f);
    return xd_zone_adjust(text, n, f, 3, (long long)f[0] * 3600 + (long long)f[1] * 60 + f[2]);
}

// Writes a symbol's value under parent according to ct: 0 a single value, 1 an array, 2 a list of
// nodes. argument is the element the value belongs to; it supplies the dimensions and name of an
// array, and for ct 2 its mere presence changes where the nodes go. Returns 0 or -1.
int xdSymbolToNewXmlDe(int32_t parent, int32_t argument, const char *name, int dt, int ct, VmValueCell *cell,
                       char *message, int message_size, XmlContext *ctx)
{
    xd_msg(message, message_size, "%s", "");
    if (!cell) {
        xd_msg(message, message_size, "Unknown symbol type!");
        return -1;
    }
    uint32_t kind = cell->flags & SYM_KIND;
    char *data = nullptr;
    int32_t bytes = 0;
    bool has_data = get_adrs_and_size(cell, &data, &bytes) == 0 && data && bytes >= 0;
    if (ct == 0) {
        if (kind == SYM_LONG) {
            int32_t v = get_lval(cell);
            return xdCDataToXmlDe(parent, 0, nullptr, dt, &v, 4, 1, name, SYM_LONG, 0, message, message_size, ctx) ? 0 : -1;
        }
        if (kind == SYM_DOUBLE) {
            double v = get_dval(cell);
            return xdCDataToXmlDe(parent, 0, nullptr, dt, &v, 8, 1, name, SYM_DOUBLE, 6, message, message_size, ctx) ? 0
                                                                                                                  : -1;
        }
        if (kind == SYM_STRING && has_data)
            return xdCDataToXmlDe(parent, 0, nullptr, dt, data, bytes, 1, name, SYM_STRING, 0, message, message_size,
                                  ctx)
                       ? 0
                       : -1;
        xd_msg(message, message_size, "Unknown symbol type!");
        return -1;
    }
    if (ct == 1) {
        int32_t dims[4] = {0, 0, 0, 0};
        int nd = argument ? xdGetDimensions(argument, dt, dims) : -1;
        if (nd < 1 || !has_data) {
            xd_msg(message, message_size, "Failed to retrieve dimensions");
            return -1;
        }
        // dims[nd] holds a string length only for dt 1. For other codes it stays 0, so a string
        // array with another code is refused below.
        int elem = kind == SYM_LONG ? 4 : kind == SYM_DOUBLE ? 8 : kind == SYM_STRING ? dims[nd] : 0;
        if (elem <= 0) {
            xd_msg(message, message_size, "Unknown symbol type!");
            return -1;
        }
        int64_t count = 1;
        for (int i = 0; i < nd; ++i) count *= dims[i];
        // The dimensions come from the document and not from the symbol, so they must be held
        // against the bytes the symbol really has before xdCDataToXmlDe reads that many.
        if (count * elem > bytes || count * elem > XD_MAX_ARRAY_BYTES) {
            xd_msg(message, message_size, "problems with memory allocation");
            return -1;
        }
        const char *element_name = xmlGetNameValue(argument);
        return xdCDataToXmlDe(parent, nd, dims, dt, data, elem, int(count), element_name ? element_name : name,
                              kind, 6, message, message_size, ctx)
                   ? 0
                   : -1;
    }
    if (ct == 2) {
        int32_t nodes = 0;
        if (kind == SYM_LONG || kind == SYM_DOUBLE) {
            nodes = kind == SYM_LONG ? get_lval(cell) : xd_truncated(get_dval(cell));
        } else if (kind == SYM_STRING && has_data) {
            // The symbol's text may fill its storage without a NUL, so its size bounds the length.
            std::string text(data, strnlen(data, size_t(bytes)));
            std::string utf8(text.size() * 3 + 16, '\0');
            int n = xmlZssToUtf8Converter(utf8.data(), text.c_str(), int(utf8.size()));
            char err[XML_ERROR_SIZE];
            nodes = n < 0 ? 0 : xmlReadBufferExt(utf8.data(), n, err, sizeof err, 0, ctx);
            if (!nodes) {
                xd_msg(message, message_size, "Unable to retrieve XML nodes from string!");
                return -1;
            }
        } else {
            xd_msg(message, message_size, "Unknown symbol type!");
            return -1;
        }
        // With an argument the nodes are appended directly to parent; without one they get a new
        // element called name around them.
        int32_t target = parent;
        if (!argument) {
            target = xmlNewElement(name ? name : "", parent, ctx);
            if (!target) {
                xd_msg(message, message_size, "Failed to generate return-type XML node");
                return -1;
            }
        }
        // A node value of 0 is an empty list and succeeds, leaving the new element, if there is
        // one, without children.
        if (nodes && !xmlMoveListAndAppendToChildList(nodes, 0, target)) {
            xd_msg(message, message_size, "Failed to generate return-type XML node");
            return -1;
        }
        return 0;
    }
    xd_msg(message, message_size, "Unknown XML container type!");
    return -1;
}

// ----------------------------------------------------------- call arguments

namespace {

// Room for one argument text at the scratch free pointer, its NUL kept;
// -1 when not even the NUL fits.
int xd_scratch_room()
{
    char *base = _cpu.scratch_base, *free = _cpu.scratch_free;
    if (!base || free < base || free >= base + VM_SCRATCH_SIZE) return -1;
    // One byte is held back for the NUL, so a result of 0 still means an empty text fits.
    // xd_scalar_argument accepts that, while xd_elements_argument wants more than 0.
    long room = long(base + VM_SCRATCH_SIZE - free) - 1;
    return int(room < XD_ARGUMENT_TEXT ? room : XD_ARGUMENT_TEXT);
}

// Only points the cell at memory that someone else provides. data_end excludes the NUL behind the
// text, and the cell's name is left to the caller.
void xd_string_cell(VmValueCell *c, char *data, int size, uint32_t flags)
{
    c->flags = flags;
    c->value.p.data = data;
    c->value.p.base = data;
    c->data_end = data + size;
    c->size = size;
    c->dims = 1;
}

// Bit 2 of scope marks a value that is passed back, which takes a parameter called by reference.
// Scopes 2 and 3 are therefore refused without one.
bool xd_scope_refused(int scope, int by_reference, char *message, int size)
{
    if (!(scope & 2) || by_reference) return false;
    xd_msg(message, size, "scope mismatch callByRef is %s", "false");
    return true;
}

// The fixed length of a by-reference string, or -1 for the converted one.
int xd_reference_length(int32_t element, int dt, int scope)
{
    // 31 bytes leave room beyond the 19 characters of a "YYYY-MM-DDTHH:MM:SS" text, whatever the
    // length of the incoming one.
    if (dt >= 13 && dt <= 17) return 31;
    // The comparison is with 2 exactly, so scope 3 does not get this length and keeps that of its
    // converted bytes.
    if (dt == 19 && scope == 2) return 1;
    if (dt == 1 && xmlGetAttributeValue(element, "dims")) {
        int32_t dims[4] = {0, 0, 0, 0};
        int nd = xdGetDimensions(element, dt, dims);
        // xdGetDimensions returns 0 for a single number such as "20", which is a valid string
        // length here, so only negative results are turned away.
        if (nd >= 0 && dims[nd] > 0) return dims[nd];
    }
    return -1;
}

// Works on a copy of the cell and stores it in the entry at the end. A failure therefore leaves
// both the entry and the scratch free pointer as they were.
int xd_scalar_argument(int32_t element, int dt, int scope, VmValueCell *parameter, int by_reference,
                       VmStackEntry *entry, char *message, int size, XmlContext *ctx)
{
    if (xd_scope_refused(scope, by_reference, message, size)) return -1;
    uint32_t kind = parameter->flags & SYM_KIND;
    // An array parameter cannot take a single value. Clearing the kind sends it to the
    // "Unsupported symbol type!" exit.
    if (parameter->flags & SYM_ARRAY) kind = 0;
    VmValueCell cell = entry->temp;
    cell.name = vm_empty_name;
    if (kind == SYM_LONG || kind == SYM_DOUBLE) {
        int width = kind == SYM_LONG ? 4 : 8;
        char value[8] = {};
        if (xdXmlNodeTo4GlData(element, 0, nullptr, dt, value, width, 1, kind, 0, message, size, ctx) < 0)
            return -1;
        std::memset(&cell.value, 0, sizeof cell.value);
        std::memcpy(&cell.value, value, size_t(width));
        cell.flags = kind;
        cell.data_end = nullptr;
        cell.size = 0;
        cell.dims = 0;
        entry->temp = cell;
        entry->cell = &entry->temp;
        return 0;
    }
    if (kind != SYM_STRING) {
        xd_msg(message, size, "Unsupported symbol type!");
        return -1;
    }
    uint32_t flags = SYM_STRING | (parameter->flags & SYM_ZSS_STRING);
    int room = xd_scratch_room();
    if (room < 0) {
        xd_msg(message, size, "too large for internal buffer, use long argument");
        return -1;
    }
    char *dest = _cpu.scratch_free;
    int fixed = by_reference ? xd_reference_length(element, dt, scope) : -1;
    // room already excludes the NUL, so clearing up to and including dest[limit] stays within the
    // scratch area.
    int limit = fixed >= 0 && fixed < room ? fixed : room;
    int n = xdXmlNodeTo4GlData(element, 0, nullptr, dt, dest, limit, 1, flags, 0, message, size, ctx);
    if (n < 0) return -1;
    // A fixed string reports its full length, not that of the text. A 19-character timestamp by
    // reference has limit 31: bytes 19 to 31 are cleared and the cell's size is 31.
    int length = fixed >= 0 ? limit : n;
    std::memset(dest + n, 0, size_t(limit - n) + 1);  // the fixed rest and the NUL
    if (dt == 19 && (scope & 2)) {
        // An out string of bytes may be longer than the scratch area keeps
        // texts: it gets a block of the process's own.
        auto *block = static_cast<char *>(mal_allocater(long(length) + 1, MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                                                        proces_header ? proces_header->memory_id : 0));
        if (!block) {
            xd_msg(message, size, "problems with memory allocation");
            return -1;
        }
        std::memcpy(block, dest, size_t(length));
        // SYM_BASED tells xd_release_stack_cell to free the block. The scratch pointer is not
        // moved here, as the text there has been copied and may be overwritten.
        xd_string_cell(&cell, block, length, flags | SYM_BASED);
    } else {
        xd_string_cell(&cell, dest, length, flags);
        // Moving the free pointer past the NUL keeps the next argument from overwriting this text.
        _cpu.scratch_free = dest + length + 1;
    }
    entry->temp = cell;
    entry->cell = &entry->temp;
    return 0;
}

// Builds a new array with the document's extents. The parameter must agree in kind and number of
// dimensions but not in their sizes. On success the entry points to the new symbol and no longer
// to its temp cell, and xd_release_stack_cell frees it.
int xd_array_argument(int32_t element, int dt, VmValueCell *parameter, VmStackEntry *entry, char *message, int size,
                      XmlContext *ctx)
{
    XmlNode *e = xml_node_of(element);
    int32_t dims[4] = {0, 0, 0, 0};
    // An element without children is refused even when it has a "dims" attribute, since its first
    // child is needed below.
    int nd = e && e->firstChild ? xdGetDimensions(element, dt, dims) : -1;
    if (nd < 1) {
        xd_msg(message, size, "problems with calculating dimensions");
        return -1;
    }
    uint32_t kind = parameter->flags & SYM_KIND;
    bool string = kind == SYM_STRING;
    int32_t counts[256];
    int pnd = (parameter->flags & SYM_ARRAY) ? _get_dims(parameter, counts, 0) : 0;
    if (string && pnd > 0) --pnd;  // the string itself is the innermost pair
    if (pnd != nd) {
        xd_msg(message, size, "Number of dimensions doesn't match 4Gl %d Xml %d", pnd, nd);
        return -1;
    }
    if (kind != SYM_LONG && kind != SYM_DOUBLE && !string) {
        xd_msg(message, size, "Unsupported symbol type!");
        return -1;
    }
    uint32_t zss = parameter->flags & SYM_ZSS_STRING;
    int string_length = 0;
    if (string) {
        int factor = zss && locale.internal_factor > 1 ? locale.internal_factor : 1;
        // Without a length from the document the parameter's own is used. That one already
        // includes the internal factor, and xdAllocArraySymbol multiplies by it again, so it is
        // divided out here: 40 bytes at a factor of 2 become 20 and then 40 again.
        string_length = dt == 1 && dims[nd] > 0 ? dims[nd] : counts[nd] / factor;
    }
    const char *name = xmlGetNameValue(element);
    VmValueCell *array = xdAllocArraySymbol(name ? name : "", kind | zss, nd, dims, string_length, message, size);
    if (!array) return -1;
    int elem = string ? array->size : kind == SYM_LONG ? 4 : 8;
    int64_t count = 1;
    for (int i = 0; i < nd; ++i) count *= dims[i];
    // SYM_FIXED makes the stored strings blank-padded to their full width instead of
    // NUL-terminated.
    uint32_t type = kind | zss | (string ? SYM_FIXED : 0);
    if (xdXmlNodeTo4GlData(e->firstChild->handle, nd, dims, dt, array->value.p.data, elem, int(count), type, 0,
                           message, size, ctx) < 0) {
        xdFreeArraySymbol(array);
        xd_msg(message, size, "problems with assinging info to memory");
        return -1;
    }
    entry->cell = array;
    return 0;
}

// Numeric parameters receive the handle of a copy of the element, so work on the argument does not
// touch the request's own tree. String parameters receive the element written out as XML text in
// the scratch area.
int xd_elements_argument(int32_t element, int scope, VmValueCell *parameter, int by_reference, VmStackEntry *entry,
                         char *message, int size, XmlContext *ctx)
{
    uint32_t kind = parameter->flags & SYM_KIND;
    if (parameter->flags & SYM_ARRAY) kind = 0;
    VmValueCell cell = entry->temp;
    cell.name = vm_empty_name;
    cell.data_end = nullptr;
    cell.size = 0;
    cell.dims = 0;
    std::memset(&cell.value, 0, sizeof cell.value);
    if (kind == SYM_LONG || kind == SYM_DOUBLE) {
        if (by_reference && kind == SYM_LONG) {
            xd_msg(message, size, "callByRef not allowed for CtElements to LONG arguments");
            return -1;
        }
        // The copy belongs to the argument: xd_release_stack_cell deletes it unless keep_nodes is
        // set.
        int32_t copy = xmlDupList(element, element, ctx);
        if (!copy) {
            xd_msg(message, size, "Failed to create XML node!");
            return -1;
        }
        cell.flags = kind;
        if (kind == SYM_LONG) cell.value.l = copy;
        else cell.value.d = copy;
        entry->temp = cell;
        entry->cell = &entry->temp;
        return 0;
    }
    if (kind != SYM_STRING) {
        xd_msg(message, size, "Unsupported symbol type!");
        return -1;
    }
    if (xd_scope_refused(scope, by_reference, message, size)) return -1;
    int room = xd_scratch_room();
    char *dest = _cpu.scratch_free;
    int n = room > 0 ? xmlWriteToBuffer(dest, room, element, element, 0, nullptr) : -1;
    // A result that fills the whole room counts as too large, which also guarantees a place for
    // the NUL at dest[n].
    if (n < 0 || n >= room) {
        xd_msg(message, size, "too large for internal buffer, use long argument");
        return -1;
    }
    dest[n] = '\0';
    xd_string_cell(&cell, dest, n, SYM_STRING | (parameter->flags & SYM_ZSS_STRING));
    _cpu.scratch_free = dest + n + 1;
    entry->temp = cell;
    entry->cell = &entry->temp;
    return 0;
}

void xd_delete_nodes_of(int32_t handle)
{
    // The lookup comes first so that a handle without a node is ignored. The list is deleted in
    // the context of the node itself.
    if (XmlNode *n = xml_node_of(handle)) xmlDeleteList(handle, handle, n->context);
}

}  // namespace

// Fills the entry on top of the stack, which must already be there. xd_release_stack_cell has to
// be called with the same dt and ct afterwards, because it tells from them what the entry owns.
int xdXmlDeToSymbolStack(int32_t element, int dt, int ct, int scope, VmValueCell *parameter, int by_reference,
                         char *message, int message_size, XmlContext *ctx)
{
    xd_msg(message, message_size, "%s", "");
    VmStackEntry *entry = _cpu.stack_top;
    if (!entry || !parameter || !xml_node_of(element)) {
        xd_msg(message, message_size, "Unsupported symbol type!");
        return -1;
    }
    switch (ct) {
    case 0: return xd_scalar_argument(element, dt, scope, parameter, by_reference, entry, message, message_size, ctx);
    case 1: return xd_array_argument(element, dt, parameter, entry, message, message_size, ctx);
    case 2:
        return xd_elements_argument(element, scope, parameter, by_reference, entry, message, message_size, ctx);
    default: xd_msg(message, message_size, "not supported Ct types"); return -1;
    }
}

void xd_release_stack_cell(VmStackEntry *entry, int dt, int ct, bool keep_nodes)
{
    if (!entry || !entry->cell) return;
    VmValueCell *c = entry->cell;
    uint32_t kind = c->flags & SYM_KIND;
    // An entry can own an allocated array, a based string block, or nodes behind a handle. The
    // comparison with temp separates the array, which is a symbol of its own, from the other two.
    // Strings in the scratch area fall through all the branches, as this function does not move
    // the scratch pointer.
    if (ct == 1 && c != &entry->temp && (c->flags & SYM_ARRAY)) {
        xdFreeArraySymbol(c);
    } else if (c == &entry->temp && (c->flags & SYM_BASED) && kind == SYM_STRING) {
        mal_free(c->value.p.data);
    } else if (c == &entry->temp && !keep_nodes && ((ct == 2 && kind != SYM_STRING) || (ct == 0 && dt == 20))) {
        xd_delete_nodes_of(kind == SYM_LONG ? c->value.l : xd_truncated(c->value.d));
    }
    // Resetting the entry drops the released pointer or handle, so it cannot be used or freed a
    // second time through this entry.
    entry->temp = VmValueCell{};
    entry->temp.name = vm_empty_name;
    entry->cell = &entry->temp;
}

// A negative raw_length means that text is NUL-terminated. With five bytes, "abc" becomes "abc"
// and two blanks when fixed, or "abc" and a NUL otherwise; both return 3. A text that fills dest
// gets no NUL, so the result must be used with its length.
int xdXmlStringCopy(char *dest, int dest_size, bool fixed, const char *text, int raw_length)
{
    if (!dest || dest_size <= 0 || !text) return 0;
    size_t len = raw_length >= 0 ? size_t(raw_length) : std::strlen(text);
    size_t n = len < size_t(dest_size) ? len : size_t(dest_size);
    std::memcpy(dest, text, n);
    if (fixed) {
        std::memset(dest + n, ' ', size_t(dest_size) - n);
    } else if (n < size_t(dest_size)) {
        dest[n] = '\0';
    }
    return int(n);
}

// Unlike xdXmlStringCopy this terminates dest whenever it has room at all, giving up the last
// character if needed. Without a raw_length, src ends at a NUL or at src_size and loses its
// trailing blanks: "ab" padded to five bytes returns 2. With one, the blanks stay and src must
// hold that many bytes.
int xdCStringXmlCopy(char *dest, int dest_size, const char *src, int src_size, int raw_length)
{
    if (!dest || dest_size <= 0) return 0;
    if (!src) {
        dest[0] = '\0';
        return 0;
    }
    size_t n;
    if (raw_length >= 0) {
        n = size_t(raw_length);
    } else {
        n = strnlen(src, size_t(src_size > 0 ? src_size : 0));
        while (n && src[n - 1] == ' ') --n;
    }
    if (n > size_t(dest_size) - 1) n = size_t(dest_size) - 1;
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    return int(n);
}

// Puts everything into one block: the cell, the dimension pairs, the data and the name. Returns
// null with message set when a size is not positive, a limit is exceeded or memory runs out. The
// caller frees the result with xdFreeArraySymbol.
VmValueCell *xdAllocArraySymbol(const char *name, uint32_t kind, int ndims, const int32_t *dims, int string_length,
                                char *message, int message_size)
{
    uint32_t k = kind & SYM_KIND;
    bool string = k == SYM_STRING;
    int64_t elem = k == SYM_LONG ? 4 : k == SYM_DOUBLE ? 8 : string ? int64_t(string_length) : 0;
    if (string && (kind & SYM_ZSS_STRING) && locale.internal_factor > 1) elem *= locale.internal_factor;
    int64_t count = 1;
    bool ok = elem > 0 && ndims >= 1 && ndims <= 3 && dims;
    for (int i = 0; ok && i < ndims; ++i) {
        ok = dims[i] > 0;
        count *= ok ? dims[i] : 1;
        // Testing after each dimension stops the loop as soon as the limit is passed, before
        // another extent is multiplied in.
        ok = ok && count * elem <= XD_MAX_ARRAY_BYTES;
    }
    if (!ok) {
        xd_msg(message, message_size, "problems with memory allocation");
        return nullptr;
    }
    int pairs = ndims + (string ? 1 : 0);
    size_t name_len = std::strlen(name ? name : "");
    // The head is rounded up to a multiple of 16, and the pairs are placed to end exactly at base.
    // Any padding therefore lies between the cell and the pairs.
    size_t head = (sizeof(VmValueCell) + size_t(pairs) * 8 + 15) & ~size_t(15);
    size_t total = head + size_t(count * elem) + name_len + 1;
    auto *block = static_cast<char *>(mal_allocater(long(total), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO,
                                                    proces_header ? proces_header->memory_id : 0));
    if (!block) {
        xd_msg(message, message_size, "problems with memory allocation");
        return nullptr;
    }
    auto *cell = reinterpret_cast<VmValueCell *>(block);
    char *base = block + head;
    auto *pair = reinterpret_cast<int32_t *>(base) - 2 * pairs;
    // Strides of the dimensions: elements for numbers, bytes for strings.
    int64_t stride = string ? elem : 1;
    if (string) {
        // Each pair is a stride followed by an extent. Three strings of 20 bytes give {20, 3} and
        // {1, 20}; a LONG array of 2 by 3 gives {3, 2} and {1, 3}.
        pair[2 * ndims] = 1;
        pair[2 * ndims + 1] = int32_t(elem);
    }
    for (int i = ndims - 1; i >= 0; --i) {
        pair[2 * i] = int32_t(stride);
        pair[2 * i + 1] = dims[i];
        stride *= dims[i];
    }
    char *data = base;
    // Strings start out blank and numbers as the zeroes of the allocation, which is what indices
    // missing from the document will show.
    if (string) std::memset(data, ' ', size_t(count * elem));
    char *cell_name = data + count * elem;
    std::memcpy(cell_name, name ? name : "", name_len + 1);
    cell->value.p.data = data;
    cell->value.p.base = base;
    cell->data_end = data + count * elem;
    cell->dims = int16_t(pairs);
    cell->flags = (kind & (SYM_KIND | SYM_ZSS_STRING)) | SYM_ARRAY;
    // size means different things: the bytes of one string for string arrays, and the number of
    // elements for numeric ones. xd_array_argument relies on the first for its element width.
    cell->size = string ? int32_t(elem) : int32_t(count);
    cell->name = cell_name;
    return cell;
}

// The pairs, the data and the name lie in the same block as the cell, so this one call releases
// them all.
void xdFreeArraySymbol(VmValueCell *cell) { mal_free(cell); }

int xsVdbTypeOfNode(int32_t element)
{
    char buf[32];
    int vdb = xsDtToVdb(xmlGetDt(element, buf, sizeof buf));
    // A code without an entry is treated as type 6, which xsVdbToDt turns into dt 1.
    return vdb ? vdb : 6;
}

int xsDtToVdb(int dt)
{
    // Slot 0 is a filler so that dt can be the index directly. Codes outside 1 to 20 return 0.
    static const int types[] = {0, 6, 1, 1, 2, 2, 3, 3, 3, 3, 4, 5, 3, 8, 8, 7, 8, 8, 5, 6, 6};
    return dt >= 1 && dt <= 20 ? types[dt] : 0;
}

// Not an exact inverse of xsDtToVdb, where several codes share one type: dt 16 becomes type 8, and
// that comes back as 13. Unknown types give 0, which xd_value rejects as an unknown datatype.
int xsVdbToDt(int vdb_type)
{
    switch (vdb_type) {
    case 1: case 11: return 3;
    case 2: return 4;
    case 3: case 9: case 10: case 12: return 6;
    case 4: return 10;
    case 5: return 11;
    case 6: case 14: return 1;
    case 7: return 15;
    case 8: return 13;
    default: return 0;
    }
}

int xml_nodeToSymbol(int argc)
{
    // Each way out of the function goes through this helper, so the 4GL result is set before the
    // type code is returned.
    auto result = [](int32_t v) {
        vm_result_long(v);
        return int(BI_LONG);
    };
    if (argc < 3) return result(-1);
    VmValueCell *cell = vm_arg(1);
    int32_t node = get_lval(vm_arg(2));
    int vdb = get_lval(vm_arg(3));
    if (!node || !cell) return result(-1);
    int dt = xsVdbToDt(vdb);
    char *data = nullptr;
    int32_t bytes = 0;
    if (get_adrs_and_size(cell, &data, &bytes) < 0 || !data || bytes <= 0) return result(-1);
    uint32_t type = cell->flags & (SYM_KIND | SYM_FIXED | SYM_ZSS_STRING);
    XmlContext *ctx = proces_header ? proces_header->xml_context : nullptr;
    char message[256];
    int n;
    if (!(cell->flags & SYM_ARRAY)) {
        int size = (type & SYM_KIND) == SYM_LONG ? 4 : (type & SYM_KIND) == SYM_DOUBLE ? 8 : bytes;
        // A numeric conversion writes its full width whatever the symbol holds, so a symbol with
        // less storage has to be refused here.
        if (size > bytes) return result(-1);
        n = xdXmlNodeTo4GlData(node, 0, nullptr, dt, data, size, 1, type, vdb, message, sizeof message, ctx);
    } else {
        int32_t counts[256];
        int nd = _get_dims(cell, counts, 0);
        bool string = (type & SYM_KIND) == SYM_STRING;
        if (string) --nd;  // the string itself is the innermost pair
        if (nd < 1 || nd > 3) return result(-1);
        // After the decrement, counts[nd] is the string's own length, which follows the real
        // dimensions.
        int elem = string ? counts[nd] : (type & SYM_KIND) == SYM_LONG ? 4 : 8;
        int64_t count = 1;
        for (int i = 0; i < nd; ++i) count *= counts[i];
        if (count * elem > bytes) return result(-1);
        // The conversion expects the first index element, whereas node is the element around them.
        int32_t first = xmlGetFChild(node);
        if (!first) return result(-1);
        n = xdXmlNodeTo4GlData(first, nd, counts, dt, data, elem, int(count), type, vdb, message, sizeof message,
                               ctx);
    }
    // Writing nothing counts as failure. An empty element therefore gives -1 for a string symbol,
    // while a LONG takes 0 in 4 bytes and succeeds. The text in message is not passed on.
    return result(n > 0 ? 0 : -1);
}
