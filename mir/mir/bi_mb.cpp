// Multibyte text built-ins: each is a thin layer over one operation of the
// ZSS text system; what is fixed here is the argument order, the limits of
// the work buffers and the result conventions.
//
// Invariants: no conversion writes past its work buffer (4,096 bytes for
// the conversions, 1,024 for reversal and display); a destination receives
// its text through the value interface, which pads or cuts it to the
// variable's size; an import that fails leaves its destination as it was,
// an export that fails empties it.
#include "mir/mir/bi_mb.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/escape.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_bidi.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_display.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"
#include "lib/mb/zss_width.h"
#include "lib/xml/xml_model.h"
#include "mir/ds_link/ds_term.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vmres.h"

namespace {

// Buffers declared with exactly this size are filled to at most one byte less, so the closing zero
// still fits; those that take the full count are declared one byte larger.
constexpr int MB_CONVERT = 4096;
constexpr int MB_DISPLAY = 1024;
constexpr int MB_ESCAPE_MODE = 316;

// Built-ins that leave a number end here with 1; those that leave a text return 3, and
// zss_mb_kb_lang, which leaves no value, returns 5.
int mb_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

// A text argument in place: its bytes and length (a variable's whole
// declared size, a number's text).
int mb_text(int argc, int k, char **text)
{
    // Static, because the callers go on reading through the pointer after the return; it is never
    // null, even for a missing argument.
    static char empty[1];
    *text = empty;
    if (k > argc) return 0;
    int n = 0;
    if (get_sval(vm_arg(k), text, &n, 0) != 0 || !*text) {
        *text = empty;
        return 0;
    }
    // Callers cast the length to size_t, where a negative one would become a huge count.
    return n < 0 ? 0 : n;
}

// The fallback applies only when the argument is absent; a zero that was passed stays zero.
int32_t mb_lval(int argc, int k, int32_t fallback)
{
    return k <= argc ? get_lval(vm_arg(k)) : fallback;
}

// A setting of 1 or more turns escapes on and -1 leaves it to the character set, on unless
// is_iso88591 is set; 0 and the other negative values turn them off.
bool mb_escaping()
{
    return cvt_ldc_cf >= 1 || (cvt_ldc_cf == -1 && !is_iso88591);
}

// Stores n bytes (n < 0: nothing) into the destination variable.
void mb_store(int argc, char *bytes, int n)
{
    // A length of 0 still stores, which is how the failing exports empty their destination.
    if (argc < 1 || n < 0) return;
    put_sval(vm_arg(1), bytes, n);
}

// Converts first and decodes escapes afterwards; mb_export goes the opposite way, escaping before
// it converts. A third argument picks the character set by id.
int mb_import(int argc, bool escape)
{
    char *src;
    int n = mb_text(argc, 2, &src);
    // A variable arrives with its whole declared size, so the text is cut at its first zero: "abc"
    // in a field of 10 bytes counts 3.
    n = int(strnlen(src, size_t(n)));
    static char out[MB_CONVERT + 1];
    int r = argc >= 3 ? ZSSextmbs_n2zssmbs_n_id(out, src, n, MB_CONVERT, 0, get_lval(vm_arg(3)))
                      : ZSSextmbs_n2zssmbs_n(out, src, n, MB_CONVERT, 0);
    // Returning before any store is what keeps the old destination value on failure.
    if (r < 0) return mb_long(r);
    out[r] = '\0';
    if (escape && mb_escaping() && r > 0) {
        static char decoded[MB_CONVERT + 1];
        // r now becomes the decoded length, so the built-in's result counts the bytes after
        // decoding, not those the conversion made.
        r = make_string(out, decoded);
        mb_store(argc, decoded, r);
    } else {
        mb_store(argc, out, r);
    }
    return mb_long(r);
}

int mb_export(int argc, bool escape)
{
    char *src;
    int n = mb_text(argc, 2, &src);
    n = int(strnlen(src, size_t(n)));
    static char escaped[MB_CONVERT];
    if (escape && mb_escaping()) {
        static char in[MB_CONVERT];
        // The copy exists to give to_ascii_len a zero-terminated text; with escapes on, a source
        // longer than 4,095 bytes is cut here.
        int k = n < MB_CONVERT - 1 ? n : MB_CONVERT - 1;
        std::memcpy(in, src, size_t(k));
        in[k] = '\0';
        n = to_ascii_len(in, escaped, MB_ESCAPE_MODE, k, MB_CONVERT - 1);
        // A failed escape step counts as an empty text, and the conversion below still runs and
        // sets the result.
        if (n < 0) n = 0;
        escaped[n] = '\0';
        src = escaped;
    }
    static char out[MB_CONVERT];
    int r = argc >= 3 ? ZSSzssmbs_n2extmbs_n_id(out, src, n, MB_CONVERT - 1, get_lval(vm_arg(3)))
                      : ZSSzssmbs_n2extmbs_n(out, src, n, MB_CONVERT - 1);
    if (r < 0) {
        mb_store(argc, out, 0);
        return mb_long(r);
    }
    out[r] = '\0';
    mb_store(argc, out, r);
    return mb_long(r);
}

// The destination's declared size bounds the UTF-8 conversions.
int mb_dest_room(int argc)
{
    // Only a string variable smaller than the buffer lowers the limit: a size of 20 gives 20, a
    // size of 5,000 or a numeric destination gives 4,095. The result may equal the room, so out
    // needs one byte beyond it.
    VmValueCell *d = argc >= 1 ? vm_arg(1) : nullptr;
    int room = MB_CONVERT - 1;
    if (d && (d->flags & SYM_STRING) && d->size >= 0 && d->size < room) room = d->size;
    return room;
}

// UTF-16 units travel low byte first (mode 1, the default); mode 2 asks
// for the most significant byte first.
int mb_utf16_order(int argc)
{
    // Any value other than 2, and a missing argument, selects low byte first.
    return mb_lval(argc, 3, 1) == 2 ? ZSS_ORDER_MSB_FIRST : ZSS_ORDER_LSB_FIRST;
}

}  // namespace

// The raw variants skip the escape step altogether; the plain ones still leave the decision to
// mb_escaping.
int zss_mb_import(int argc) { return mb_import(argc, true); }
int zss_mb_import_raw(int argc) { return mb_import(argc, false); }
int zss_mb_export(int argc) { return mb_export(argc, true); }
int zss_mb_export_raw(int argc) { return mb_export(argc, false); }

int zss_unicode_import(int argc)
{
    char *src;
    // The length is not cut at the first zero here, since UTF-16 text contains zero bytes: "A" low
    // byte first is 41 00 and would lose its second byte.
    int n = mb_text(argc, 2, &src);
    static char out[MB_CONVERT];
    // This family of calls takes the room before the source length, the reverse of the order in
    // mb_import and mb_export.
    int r = ZSSunicode_n2zssmbs_n(out, src, MB_CONVERT - 1, n, mb_utf16_order(argc));
    if (r < 0) {
        // Unlike mb_import, a failure here empties the destination, as it does in zss_utf8_import.
        mb_store(argc, out, 0);
        return mb_long(r);
    }
    out[r] = '\0';
    mb_store(argc, out, r);
    return mb_long(r);
}

int zss_unicode_export(int argc)
{
    char *src;
    int n = mb_text(argc, 2, &src);
    n = int(strnlen(src, size_t(n)));
    static char out[MB_CONVERT + 2];
    int r = ZSSzssmbs_n2unicode_n(out, src, MB_CONVERT - 1, n, mb_utf16_order(argc));
    if (r < 0) {
        // put_unival is called directly, without mb_store, so the check for a missing destination
        // has to be made here.
        if (argc >= 1) put_unival(vm_arg(1), out, 0);
        return mb_long(r);
    }
    out[r] = '\0';
    if (argc >= 1) put_unival(vm_arg(1), out, r);
    return mb_long(r);
}

int zss_utf8_import(int argc)
{
    char *src;
    int n = mb_text(argc, 2, &src);
    n = int(strnlen(src, size_t(n)));
    static char out[MB_CONVERT];
    int room = mb_dest_room(argc);
    int r = ZSSutf8_n2zssmbs_n(out, src, room, n);
    if (r < 0) {
        mb_store(argc, out, 0);
        return mb_long(r);
    }
    out[r] = '\0';
    mb_store(argc, out, r);
    return mb_long(r);
}

int zss_utf8_export(int argc)
{
    char *src;
    int n = mb_text(argc, 2, &src);
    n = int(strnlen(src, size_t(n)));
    static char out[MB_CONVERT];
    int room = mb_dest_room(argc);
    // The optional third argument goes to the conversion unchanged, 0 when absent.
    int r = ZSSzssmbs_n2utf8_n(out, src, room, n, mb_lval(argc, 3, 0));
    if (r < 0) {
        mb_store(argc, out, 0);
        return mb_long(r);
    }
    out[r] = '\0';
    mb_store(argc, out, r);
    return mb_long(r);
}

namespace {

// Positions count from 1 for the 4GL and from 0 in the text system, hence k - 1 going in and r + 1
// coming out: position 1 asks for 0, and an answer of 0 returns 1. Failures all become -1.
int mb_position(int argc, bool screen)
{
    char *t;
    int n = mb_text(argc, 1, &t);
    int32_t k = mb_lval(argc, 2, 1);
    bool no_bidi = argc >= 3 && get_lval(vm_arg(3)) != 0;
    // The switch outlives the call, so it must be turned off again on every path before returning.
    if (no_bidi) ZSSbidi_ignore_on();
    int r = screen ? ZSSmbs_scrpos(t, n, k - 1) : ZSSmbs_strpos(t, n, k - 1);
    if (no_bidi) ZSSbidi_ignore_off();
    return mb_long(r < 0 ? -1 : r + 1);
}

}  // namespace

int zss_mb_strpos(int argc) { return mb_position(argc, false); }
int zss_mb_scrpos(int argc) { return mb_position(argc, true); }

int zss_mb_char(int argc)
{
    // The unsigned cast matters: code 0x9B000000 arrives as the negative long -1694498816 and
    // would otherwise fail the comparison below. Codes of 0 and 256 both give 0.
    uint32_t c = uint32_t(mb_lval(argc, 1, 0));
    return mb_long(c >= 0x9B000000u ? 2 : (c >= 1 && c <= 255 ? 1 : 0));
}

int zss_mb_width(int argc)
{
    char *t;
    int n = mb_text(argc, 1, &t);
    return mb_long(ZSSmbs_width_n(t, n));
}

// Reverses a text for display and leaves a result of the same string kind as the argument. Without
// flags the value is 12, bits 4 and 8, which leads to the plain reversal.
int zss_mb_rev(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    char *t;
    int n = mb_text(argc, 1, &t);
    n = int(strnlen(t, size_t(n)));
    if (n > MB_DISPLAY) n = MB_DISPLAY;
    static char in[MB_DISPLAY + 1], out[MB_DISPLAY + 1];
    std::memcpy(in, t, size_t(n));
    in[n] = '\0';
    int flags = mb_lval(argc, 2, 12);
    // In a bidi locale bit 2 counts only for pure ASCII text; bit 4 still forces the reversal.
    if ((flags & 2) && ZSSbidi_locale() && !ZSSisASCII(in, n)) flags &= ~2;
    int zss = c && (c->flags & SYM_ZSS_STRING) ? 1 : 0;
    if (!(flags & 2) && !(flags & 4)) {
        mbs_assign_top(in, n, zss);
        return 3;
    }
    std::memcpy(out, in, size_t(n) + 1);
    // Bit 16 wins over bit 8. With neither set, the two reversals run in the opposite order, field
    // first, unless unicode_l2d hands both cases to the bidi routine.
    if (flags & 16) {
        if (!unicode_l2d) {
            ZSSreverse_zssmbs(out, in, n);
            // The second step reads from in, so the first step's result has to be copied back
            // before it runs.
            std::memcpy(in, out, size_t(n) + 1);
            ZSSfield_reverse_zssmbs(out, in, n);
        } else {
            ZSSbidi_reverse_zssmbs(out, in, n);
        }
    } else if (flags & 8) {
        ZSSreverse_zssmbs(out, in, n);
    } else if (!unicode_l2d) {
        ZSSfield_reverse_zssmbs(out, in, n);
        std::memcpy(in, out, size_t(n) + 1);
        ZSSreverse_zssmbs(out, in, n);
    } else {
        ZSSbidi_reverse_zssmbs(out, in, n);
    }
    out[n] = '\0';
    mbs_assign_top(out, n, zss);
    return 3;
}

int zss_mb_display(int argc)
{
    char *t;
    int n = mb_text(argc, 1, &t);
    int32_t width = mb_lval(argc, 3, 0);
    int flags = mb_lval(argc, 4, 1);
    static char out[MB_DISPLAY + 1];
    out[0] = '\0';
    int count = 0;
    // Starting at out makes the stored length 0 when no width is given and ZSSdisplay is not
    // called.
    char *endp = out;
    if (width > 0)
        count = ZSSdisplay(out, t, n, MB_DISPLAY, width, &endp, user_info.ghostend ? user_info.ghostend : ' ',
                           flags);
    // An end pointer outside the buffer counts as an empty display text instead of yielding a
    // wrong length.
    int len = endp && endp >= out && endp <= out + MB_DISPLAY ? int(endp - out) : 0;
    if (argc >= 2) put_sval(vm_arg(2), out, len);
    // Returns one more than the count, so 10 gives 11, while 0 stays reserved for nothing
    // displayed.
    return mb_long(count > 0 ? count + 1 : 0);
}

namespace {

// Cleans a copy and writes it back into the same argument; the result is whatever the given
// routine returned. Text beyond 4,096 bytes is cut before the cleaning.
int mb_clean(int argc, int (*clean)(char *, int))
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    char *t;
    int n = mb_text(argc, 1, &t);
    static char work[MB_CONVERT + 1];
    if (n > MB_CONVERT) n = MB_CONVERT;
    std::memcpy(work, t, size_t(n));
    work[n] = '\0';
    int r = clean(work, n);
    // The length is measured again because cleaning may have shortened the text.
    if (c) put_sval(c, work, int(strnlen(work, size_t(n))));
    return mb_long(r);
}

}  // namespace

int zss_mb_zss_clean(int argc) { return mb_clean(argc, ZSSzssmbs_clean); }
int zss_mb_ext_clean(int argc) { return mb_clean(argc, ZSSextmbs_clean); }

int zss_mb_type(int argc)
{
    VmValueCell *c = argc >= 1 ? vm_arg(1) : nullptr;
    return mb_long(c && (c->flags & SYM_ZSS_STRING) ? 1 : 0);
}

// Converts no bytes: the text up to its first zero is put on the stack marked as a ZSS string, and
// zss_mb_cast_to_str does the same with the mark off.
int zss_mb_cast(int argc)
{
    char *t;
    int n = mb_text(argc, 1, &t);
    mbs_assign_top(t, int(strnlen(t, size_t(n))), 1);
    return 3;
}

int zss_mb_cast_to_str(int argc)
{
    char *t;
    int n = mb_text(argc, 1, &t);
    mbs_assign_top(t, int(strnlen(t, size_t(n))), 0);
    return 3;
}

int zss_mb_long_to_str(int argc)
{
    char buf[8] = {0};
    int n = ZSSwc2mbs(buf, ZssWideChar(uint32_t(mb_lval(argc, 1, 0))));
    if (n < 0) n = 0;
    // The bytes may hold zeros (a code below 256 is one byte): placed as
    // they are, not as a zero-terminated text.
    char *out = _cpu.scratch_free;
    // The bytes go into the scratch area, which must have 8 bytes left; otherwise the result is an
    // empty string.
    if (!out || _cpu.scratch_base + VM_SCRATCH_SIZE - out < 8) {
        s_assign_top("", 0);
        return 3;
    }
    std::memcpy(out, buf, size_t(n));
    out[n] = '\0';
    s_assign_top(out, n);
    VmValueCell *r = _cpu.stack_top ? _cpu.stack_top->cell : nullptr;
    // Done after s_assign_top, since the cell to correct is the one now on top; its size becomes
    // the byte count even if a byte is zero.
    if (r) r->size = n;
    return 3;
}

int zss_isbidi(int) { return mb_long(ZSSbidi_locale() ? 1 : 0); }

int zss_mb_hasbidi(int argc)
{
    char *t;
    int n = mb_text(argc, 1, &t);
    return mb_long(ZSSisBIDI(t, n) ? 1 : 0);
}

int zss_localename(int)
{
    s_assign_top(locale.name ? locale.name : "", -1);
    return 3;
}

int zss_locale_info(int argc)
{
    // Declared outside the switch because text may still point to it when the result is assigned.
    char number[16];
    const char *text = "";
    switch (mb_lval(argc, 1, 0)) {
    case 1: text = locale.name ? locale.name : ""; break;
    case 2: text = locale.nls_locale ? locale.nls_locale : ""; break;
    case 3: text = locale.charset_name ? locale.charset_name : ""; break;
    case 4: std::snprintf(number, sizeof number, "%d", locale.internal_factor); text = number; break;
    case 5: std::snprintf(number, sizeof number, "%d", locale.database_factor); text = number; break;
    // An unknown or missing selector leaves the empty text.
    default: break;
    }
    s_assign_top(text, -1);
    return 3;
}

namespace {

// One "locale" element of an enumeration, under `parent`.
void mb_locale_element(const ZssLocale *l, int32_t parent, XmlContext *ctx)
{
    int32_t e = xmlNewElement("locale", parent, ctx);
    if (!e) return;
    char number[16];
    xmlSetAttribute(e, "name", l->name ? l->name : "", ctx);
    xmlSetAttribute(e, "nlsname", l->nls_locale ? l->nls_locale : "", ctx);
    xmlSetAttribute(e, "zssname", l->charset_name ? l->charset_name : "", ctx);
    std::snprintf(number, sizeof number, "%d", int(l->charset_number));
    xmlSetAttribute(e, "zss_characterset_id", number, ctx);
    std::snprintf(number, sizeof number, "%d", int(l->internal_factor));
    xmlSetAttribute(e, "internal_factor", number, ctx);
    // The attribute is called external_factor but carries the database factor, the same value
    // zss_locale_info returns for selector 5.
    std::snprintf(number, sizeof number, "%d", int(l->database_factor));
    xmlSetAttribute(e, "external_factor", number, ctx);
}

// Carries the parent node and XML context through the untyped argument of ZSSenumerate_locales to
// mb_enumerated.
struct MbEnumeration {
    int32_t parent;
    XmlContext *ctx;
};

int mb_enumerated(ZssLocale *l, void *argument)
{
    auto *e = static_cast<MbEnumeration *>(argument);
    if (l) mb_locale_element(l, e->parent, e->ctx);
    return 0;
}

}  // namespace

// Returns the number of the new root node, or 0 when it cannot be created. An empty name lists the
// locales; an unknown name still gives a root with that name but no child.
int zss_locale_enumerate(int argc)
{
    XmlContext *ctx = proces_header ? proces_header->xml_context : nullptr;
    int32_t root = xmlNewElement("enumeration", 0, ctx);
    if (!root) return mb_long(0);
    xmlSetAttribute(root, "type", "locales", ctx);
    std::string name;
    if (argc >= 1) {
        char text[256];
        _get_sval(vm_arg(1), text, sizeof text, 1 | 2);
        name = text;
    }
    if (!name.empty()) {
        xmlSetAttribute(root, "name", name.c_str(), ctx);
        if (const ZssLocale *l = ZSSfind_locale(name.c_str())) mb_locale_element(l, root, ctx);
    } else {
        MbEnumeration e{root, ctx};
        ZSSenumerate_locales(mb_enumerated, &e);
    }
    return mb_long(root);
}

int zss_mb_kb_lang(int argc)
{
    const int language = mb_lval(argc, 1, 0);
    // Without a process header there is no window to address and the call does nothing.
    if (proces_header) ds_change_kb_lang(proces_header->pid, proces_header->main_window, language);
    return 5;
}

int zss_nsets(int) { return mb_long(ZSSget_nsets()); }

int zss_setinfo(int argc)
{
    // A missing number is looked up as -1. When no set is found the output arguments keep their
    // values.
    ZssCharacterSet *set = ZSSget_setinfo(mb_lval(argc, 1, -1));
    if (!set) return mb_long(-1);
    if (argc >= 2) put_sval(vm_arg(2), set->name ? set->name : "", -1);
    if (argc >= 3) put_sval(vm_arg(3), set->description ? set->description : "", -1);
    if (argc >= 4) put_lval(vm_arg(4), set->allocation_count);
    return mb_long(0);
}

int zss_charinfo(int argc)
{
    char *t;
    int n = mb_text(argc, 1, &t);
    n = int(strnlen(t, size_t(n)));
    if (n == 0) return mb_long(-1);
    const unsigned char *u = reinterpret_cast<const unsigned char *>(t);
    ZssWideChar c = u[0];
    // Only the first character is examined. Lead byte 9B with three more bytes forms one code, so
    // 9B 01 02 03 becomes 0x9B010203; with fewer bytes the lead byte is taken alone.
    if (u[0] == 0x9B && n >= 4) c = 0x9B000000u + u[1] * 65536u + u[2] * 256u + u[3];
    return mb_long(ZSSget_charinfo(c));
}
