// Form files: the item lists of the three layouts, the item parser and the
// header readers of the classic layout (with menus), the fast and the
// sectioned layout (see ds_form.h). Every refusal is reported here; the
// caller reports only that the form could not be read.
#include "mir/mir/ds_form.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/al_1/decimal.h"
#include "lib/al_1/stream.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_width.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/ds_formtext.h"
#include "mir/mir/form_read.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/ui_option.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

// ------------------------------------------------------------------ item lists

#define FM(m) uint16_t(offsetof(FormRecord, m))
// An entry stores the member's byte offset, so one parser can fill records of different types. The
// offset is kept in 16 bits, which a record member must not exceed.
#define FL(m) uint16_t(offsetof(FieldRecord, m))

// Short names that keep the tables readable. Of these flags the parser tests only ITEM_FILE: an
// entry without it takes no bytes from the form file.
enum : uint8_t {
    F = ITEM_FILE, G = ITEM_G, P = ITEM_P, A = ITEM_A, S = ITEM_S,
};

// An entry holds offset, type, flags, size and variable name. The types in the file: 1 a saved
// text, 2 a text in a fixed array of the given size, 3 and 4 one byte, 5 two bytes, 9 four bytes,
// 7 a decimal text kept in 32 bits, 8 a decimal text kept in one byte. The order of the ITEM_FILE
// entries is the order of the bytes in the file, so moving, adding or dropping one shifts
// everything read after it.
static const ItemEntry fgen_entries[] = {
    {FM(description), 1, F | G | P, 0, "fattr.descr$"},
    {FM(update_date), 1, F | G | P, 0, "fattr.udate$"},
    {FM(version), 1, F | G | P, 0, "fattr.version$"},
    {FM(form_type), 4, F | G, 0, "fattr.ftype"},
    {FM(horizontal), 4, F | G, 0, "fattr.horizontal"},
    {FM(occurrences), 4, F | G, 0, "fattr.occurnr"},
    {FM(step), 4, F | G, 0, "fattr.step"},
    {FM(box_on), 4, F | G, 0, nullptr},
    {FM(box_type), 4, F | G, 0, nullptr},
    {FM(box_fg_active), 4, F | G, 0, nullptr},
    {FM(box_bg_active), 4, F | G, 0, nullptr},
    {FM(window_bg_active), 4, F | G, 0, nullptr},
    {FM(box_fg_inactive), 4, F | G, 0, nullptr},
    {FM(box_bg_inactive), 4, F | G, 0, nullptr},
    {FM(window_bg_inactive), 4, F | G, 0, nullptr},
    {FM(sequence), 4, G, 0, "fattr.seqno"},
};

// The fast layout has two more texts, shde and dsdo, between the description and the update date.
// A classic block read with this list would therefore go wrong from its second item on.
static const ItemEntry fgen_fast_entries[] = {
    {FM(description), 1, F | G | P, 0, "fattr.descr$"},
    {FM(shde), 1, F | G, 0, "fattr.shde$"},
    {FM(dsdo), 1, F | G, 0, "fattr.dsdo$"},
    {FM(update_date), 1, F | G, 0, "fattr.udate$"},
    {FM(version), 1, F | G, 0, "fattr.version$"},
    {FM(form_type), 4, F | G, 0, "fattr.ftype"},
    {FM(horizontal), 4, F | G, 0, "fattr.horizontal"},
    {FM(occurrences), 4, F | G | P, 0, "fattr.occurnr"},
    {FM(step), 4, F | G, 0, "fattr.step"},
    {FM(box_on), 4, F | G, 0, "fattr.rbox"},
    {FM(box_type), 4, F | G, 0, "fattr.tbox"},
    {FM(box_fg_active), 4, F | G, 0, "fattr.cfba"},
    {FM(box_bg_active), 4, F | G, 0, "fattr.coba"},
    {FM(window_bg_active), 4, F | G, 0, "fattr.cosa"},
    {FM(box_fg_inactive), 4, F | G, 0, "fattr.cfbn"},
    {FM(box_bg_inactive), 4, F | G, 0, "fattr.cobn"},
    {FM(window_bg_inactive), 4, F | G, 0, "fattr.cosn"},
    {FM(sequence), 4, G, 0, "fattr.seqno"},
};

// Description, dates and box colours are not part of this list, so parsing a sectioned form leaves
// those members of the record as they were.
static const ItemEntry fgen_sect_entries[] = {
    {FM(form_type), 4, F | G, 0, "fattr.ftype"},
    {FM(occurrences), 4, F | G | P, 0, "fattr.occurnr"},
    {FM(step), 4, F | G, 0, "fattr.step"},
    {FM(sequence), 4, G, 0, "fattr.seqno"},
    {FM(ocdb), 4, F | G, 0, "fattr.ocdb"},
    {FM(sect_bytes[0]), 4, F | G, 0, nullptr},
    {FM(sect_bytes[1]), 4, F | G, 0, nullptr},
    {FM(sect_bytes[2]), 4, F | G, 0, nullptr},
    {FM(sect_bytes[3]), 4, F | G, 0, nullptr},
    {FM(horizontal), 4, F | G | P, 0, "fattr.horizontal"},
};

// Row and column have no ITEM_FILE here: they are not in the item block of a classic field.
// Neither is max_length, while digits is. The divisor is a decimal text.
static const ItemEntry field_entries[] = {
    {FL(name), 1, F | G, 0, "fattr.currfld$"},
    {FL(element), 5, F | G | P | A, 0, "attr.element"},
    {FL(description), 1, F | G | P, 0, nullptr},
    {FL(domain_name), 2, F | G, FIELD_DOMAIN_NAME_SIZE, "attr.domain$"},
    {FL(type_letter), 3, F | G, 0, nullptr},
    {FL(conversion), 3, F | G, 0, nullptr},
    {FL(adjustment), 3, F | G, 0, nullptr},
    {FL(input_field), 4, F | G | A, 0, "attr.inpfld"},
    {FL(permission), 4, G, 0, "attr.permission"},
    {FL(illegal), 1, F | G | P, 0, nullptr},
    {FL(legal), 1, F | G | P, 0, nullptr},
    {FL(database), 4, G, 0, "attr.dbase"},
    {FL(range_text), 1, F, 0, nullptr},
    {FL(input_condition_text), 1, F | G | P, 0, nullptr},
    {FL(nowait), 1, F | G | P | A, 0, "attr.nowait$"},
    {FL(default_text), 1, F, 0, nullptr},
    {FL(output_format), 1, F | G | P | A, 0, "attr.oformat$"},
    {FL(format_addition_text), 1, F, 0, nullptr},
    {FL(format_addition), 2, G | P, FIELD_FORMAT_ADDITION_SIZE, "attr.format.addition$"},
    {FL(min_length), 5, F | G | P | A, 0, "attr.minlen"},
    {FL(length_from_domain), 4, F | G | P, 0, nullptr},
    {FL(digits), 5, F | G | P | A, 0, "attr.digv"},
    {FL(max_length), 5, G | P | A, 0, "attr.maxlen"},
    {FL(multi_occurrence), 4, F | G | P, 0, "attr.multioccur"},
    {FL(zoom_code), 4, F | G | P | A, 0, "attr.zoomcode"},
    {FL(zoom_session), 1, F | G | P | A, 0, "attr.zoomsession$"},
    {FL(zoom_return), 1, F | G | P | A, 0, "attr.zoomreturn$"},
    {FL(form_position), 4, F | G | P, 0, nullptr},
    {FL(display_or_print), 4, F | G | P | A, 0, "attr.dorp"},
    {FL(wait), 4, F | G | P, 0, nullptr},
    {FL(message), 1, F | G | A, 0, "attr.message$"},
    {FL(cf), 4, F | G | P | A, 0, "attr.cf"},
    {FL(echo), 4, F | G | P | A, 0, "attr.echo"},
    {FL(search), 7, G | P, 0, "attr.search"},
    {FL(tab), 4, G, 0, "attr.tab"},
    {FL(colour), 4, F | G | P | A, 0, "attr.color"},
    {FL(sequence), 4, F | G, 0, "attr.seqnr"},
    {FL(id), 7, G, 0, "attr.id"},
    {FL(divisor), 7, F | G | P, 0, nullptr},
    {FL(rounding), 4, F | G | P, 0, nullptr},
    {FL(display_length_from_domain), 4, F | G | P, 0, nullptr},
    {FL(digits_after), 5, F | G | P | A, 0, "attr.diga"},
    {FL(input_format), 1, F | G | P, 0, nullptr},
    {FL(domain_message), 1, F | G | P, 0, nullptr},
    {FL(reference_path), 1, F | G, 0, "attr.refpath"},
    {FL(current_key), 4, G, 0, "attr.currkey"},
    {FL(mandatory), 4, F | G | P, 0, nullptr},
    {FL(start_position), 4, F | G | P, 0, nullptr},
    {FL(bitset_mask), 7, G | P, 0, "attr.bitset.mask"},
    {FL(enum_mask), 1, G | P, 0, "attr.enum.mask$"},
    {FL(row), 4, G, 0, "attr.row"},
    {FL(column), 4, G, 0, "attr.col"},
    {FL(display_width), 5, G, 0, "attr.imax"},
    {FL(domain_type), 4, G, 0, "attr.type"},
    {FL(input_field2), 4, G | P, 0, "attr.inpfld2"},
};

// Against the classic list, max_length comes from the file and digits is absent, mgui and prop are
// added, and the divisor is kept as text in divisor_text instead of being turned into a number.
static const ItemEntry field_fast_entries[] = {
    {FL(name), 1, F | G, 0, "fattr.currfld$"},
    {FL(element), 5, F | G | P | A, 0, "attr.element"},
    {FL(description), 1, F | G | P, 0, nullptr},
    {FL(domain_name), 2, F | G, FIELD_DOMAIN_NAME_SIZE, "attr.domain$"},
    {FL(type_letter), 3, F | G, 0, nullptr},
    {FL(conversion), 3, F | G | P, 0, "attr.conv"},
    {FL(adjustment), 3, F | G | P, 0, "attr.adju"},
    {FL(input_field), 4, F | G | P | A, 0, "attr.inpfld"},
    {FL(permission), 4, G, 0, "attr.permission"},
    {FL(illegal), 1, F | G | P, 0, "attr.ille$"},
    {FL(legal), 1, F | G | P, 0, "attr.lega$"},
    {FL(database), 4, G, 0, "attr.dbase"},
    {FL(range_text), 1, F | S, 0, "attr.rang"},
    {FL(input_condition_text), 1, F | G | P | S, 0, "attr.inpc$"},
    {FL(nowait), 1, F | G | P | A, 0, "attr.nowait$"},
    {FL(default_text), 1, F | S, 0, "attr.deflt$"},
    {FL(output_format), 1, F | G | P | A, 0, "attr.oformat$"},
    {FL(format_addition_text), 1, F | S, 0, nullptr},
    {FL(format_addition), 2, G | P, FIELD_FORMAT_ADDITION_SIZE, "attr.format.addition$"},
    {FL(min_length), 5, F | G | P | A, 0, "attr.minlen"},
    {FL(length_from_domain), 4, F | G, 0, "attr.difl"},
    {FL(max_length), 5, F | G | P, 0, "attr.maxlen"},
    {FL(multi_occurrence), 4, F | G, 0, "attr.multioccur"},
    {FL(zoom_code), 4, F | G | P | A, 0, "attr.zoomcode"},
    {FL(zoom_session), 1, F | G | P | A, 0, "attr.zoomsession$"},
    {FL(zoom_return), 1, F | G | P | A, 0, "attr.zoomreturn$"},
    {FL(form_position), 4, F | G | P, 0, "attr.formpos"},
    {FL(display_or_print), 4, F | G | P | A, 0, "attr.dorp"},
    {FL(wait), 4, F | G, 0, "attr.wait"},
    {FL(message), 1, F | G | A, 0, "attr.message$"},
    {FL(mgui), 4, F | G, 0, "attr.mgui"},
    {FL(prop), 4, F | G, 0, "attr.prop"},
    {FL(cf), 4, F | G | P | A, 0, "attr.cf"},
    {FL(echo), 4, F | G | P | A, 0, "attr.echo"},
    {FL(search), 7, G | P, 0, "attr.search"},
    {FL(tab), 4, G, 0, "attr.tab"},
    {FL(colour), 4, F | G | P | A, 0, "attr.color"},
    {FL(sequence), 4, F | G, 0, "attr.seqnr"},
    {FL(id), 7, G, 0, "attr.id"},
    {FL(uniq), 7, G, 0, "attr.uniq"},
    {FL(divisor_text), 1, F | G, 0, "attr.divf$"},
    {FL(rounding), 4, F | G, 0, "attr.rndm"},
    {FL(display_length_from_domain), 4, F | G | P, 0, "attr.mxdl"},
    {FL(digits_after), 5, F | G | A, 0, "attr.diga"},
    {FL(input_format), 1, F | G, 0, "attr.itfo$"},
    {FL(domain_message), 1, F | G, 0, "attr.domm$"},
    {FL(reference_path), 1, F | G | P, 0, "attr.refpath"},
    {FL(current_key), 4, G, 0, "attr.currkey"},
    {FL(mandatory), 4, F | G, 0, "attr.mandatory"},
    {FL(start_position), 4, F | G, 0, "attr.sttp"},
    {FL(bitset_mask), 7, G | P, 0, "attr.bitset.mask"},
    {FL(enum_mask), 1, G | P, 0, "attr.enum.mask$"},
    {FL(row), 4, G, 0, "attr.row"},
    {FL(column), 4, G, 0, "attr.col"},
    {FL(display_width), 5, G, 0, "attr.imax"},
    {FL(domain_type), 4, G, 0, "attr.type"},
    {FL(flags), 4, G | P, 0, "attr.flags"},
    {FL(input_field2), 4, G | P, 0, "attr.inpfld2"},
};

// Here the position belongs to the record itself: row and column are its first two items. What
// describes the domain, such as type letter, legal characters, range and rounding, is missing and
// stands in domain_sect_entries. Of the tree members the file holds tree16[0] to [3] and tree8[0]
// to [14]; the others are not read.
static const ItemEntry field_sect_entries[] = {
    {FL(row), 4, F | G, 0, "attr.row"},
    {FL(column), 4, F | G, 0, "attr.col"},
    {FL(name), 1, F | G, 0, "fattr.currfld$"},
    {FL(element), 5, F | G | P | A, 0, "attr.element"},
    {FL(description), 1, F | G | P, 0, "attr.descr$"},
    {FL(domain_name), 2, F | G, FIELD_DOMAIN_NAME_SIZE, "attr.domain$"},
    {FL(input_field), 4, F | G | P | A, 0, "attr.inpfld"},
    {FL(input_condition_text), 1, F | G | P | S, 0, "attr.inpc$"},
    {FL(nowait), 1, F | G | P | A, 0, "attr.nowait$"},
    {FL(default_text), 1, F | S, 0, "attr.deflt$"},
    {FL(output_format), 1, F | G | P | A, 0, "attr.oformat$"},
    {FL(format_addition_text), 1, F | S, 0, nullptr},
    {FL(format_addition), 2, G | P, FIELD_FORMAT_ADDITION_SIZE, "attr.format.addition$"},
    {FL(min_length), 5, F | G | P | A, 0, "attr.minlen"},
    {FL(length_from_domain), 4, F | G, 0, "attr.difl"},
    {FL(max_length), 5, F | G | P, 0, "attr.maxlen"},
    {FL(multi_occurrence), 4, F | G, 0, "attr.multioccur"},
    {FL(zoom_code), 4, F | G | P | A, 0, "attr.zoomcode"},
    {FL(zoom_session), 1, F | G | P | A, 0, "attr.zoomsession$"},
    {FL(zoom_return), 1, F | G | P | A, 0, "attr.zoomreturn$"},
    {FL(display_or_print), 4, F | G | P | A, 0, "attr.dorp"},
    {FL(wait), 4, F | G, 0, "attr.wait"},
    {FL(message), 1, F | G | A, 0, "attr.message$"},
    {FL(prop), 4, F | G, 0, "attr.prop"},
    {FL(echo), 4, F | G | P | A, 0, "attr.echo"},
    {FL(search), 7, G | P, 0, "attr.search"},
    {FL(tab), 4, G, 0, "attr.tab"},
    {FL(sequence), 4, F | G | P, 0, "attr.seqnr"},
    {FL(id), 7, G, 0, "attr.id"},
    {FL(uniq), 7, G, 0, "attr.uniq"},
    {FL(display_length_from_domain), 4, F | G | P, 0, "attr.mxdl"},
    {FL(digits_after), 5, F | G | P | A, 0, "attr.diga"},
    {FL(reference_path), 1, F | G | P, 0, "attr.refpath"},
    {FL(current_key), 4, G, 0, "attr.currkey"},
    {FL(mandatory), 4, F | G, 0, "attr.mandatory"},
    {FL(start_position), 4, F | G, 0, "attr.sttp"},
    {FL(bitset_mask), 7, G | P, 0, "attr.bitset.mask"},
    {FL(enum_mask), 1, G | P, 0, "attr.enum.mask$"},
    {FL(display_width), 5, G, 0, "attr.imax"},
    {FL(domain_type), 4, G, 0, "attr.type"},
    {FL(flags), 4, G | P, 0, "attr.flags"},
    {FL(tree16[0]), 5, F | G | P, 0, "attrdf.grpi"},
    {FL(tree16[1]), 5, F | G | P, 0, "attrdf.next"},
    {FL(tree16[2]), 5, F | G | P, 0, "attrdf.chld"},
    {FL(tree16[3]), 5, F | G | P, 0, "attrdf.pare"},
    {FL(tree8[0]), 4, F | G | P, 0, "attrdf.fwup"},
    {FL(tree8[1]), 4, F | G | P, 0, "attrdf.behi"},
    {FL(tree8[2]), 4, F | G | P, 0, "attrdf.depe"},
    {FL(tree8[3]), 4, F | G | P, 0, "attrdf.inso"},
    {FL(tree8[4]), 4, F | G | P, 0, "attrdf.inmo"},
    {FL(tree8[5]), 4, F | G | P, 0, "attrdf.aggr"},
    {FL(tree8[6]), 4, F | G | P, 0, "attrdf.ctrl"},
    {FL(tree8[7]), 4, F | G | P, 0, "attrdf.lpos"},
    {FL(tree8[8]), 4, F | G | P, 0, "attrdf.llso"},
    {FL(tree8[9]), 4, F | G | P, 0, "attrdf.lhso"},
    {FL(tree8[10]), 4, F | G | P, 0, "attrdf.llmo"},
    {FL(tree8[11]), 4, F | G | P, 0, "attrdf.lhmo"},
    {FL(tree8[12]), 4, F | G | P, 0, "attrdf.optx"},
    {FL(tree8[13]), 4, F | G | P, 0, "attrdf.xend"},
    {FL(tree8[14]), 4, F | G | P, 0, "attrdf.colu"},
    {FL(tree8[15]), 4, G | P, 0, "attrdf.posi"},
    {FL(tree8[16]), 4, G | P, 0, "attrdf.frmn"},
    {FL(permission), 4, G | P, 0, "attr.permission"},
    {FL(tree16[4]), 5, G | P, 0, "attrdf.col"},
    {FL(input_field2), 4, G | P, 0, "attr.inpfld2"},
};

// These offsets are also those of FieldRecord, so a sectioned field is completed by two lists
// writing to the same record. The divisor is four binary bytes here, not a decimal text as in the
// classic layout.
static const ItemEntry domain_sect_entries[] = {
    {FL(type_letter), 3, F | G, 0, nullptr},
    {FL(conversion), 3, F | G | P, 0, "attr.conv"},
    {FL(adjustment), 3, F | G | P, 0, "attr.adju"},
    {FL(illegal), 1, F | G | P, 0, "attr.ille$"},
    {FL(legal), 1, F | G | P, 0, "attr.lega$"},
    {FL(database), 4, G, 0, "attr.dbase"},
    {FL(range_text), 1, F, 0, "attr.rang"},
    {FL(divisor), 9, F | G, 0, "attr.divf"},
    {FL(rounding), 4, F | G, 0, "attr.rndm"},
    {FL(input_format), 1, F | G, 0, "attr.itfo$"},
    {FL(domain_message), 1, F | G, 0, "attr.domm$"},
};

#define MI(m) uint16_t(offsetof(MenuItem, m))
// Every item of a menu entry comes from the file and none has a variable name, so
// item_variable_number answers 0 for all of them.
static const ItemEntry mgen_entries[] = {
    {MI(number), 8, F, 0, nullptr},
    {MI(label), 1, F, 0, nullptr},
    {MI(kind), 3, F, 0, nullptr},
    {MI(code), 1, F, 0, nullptr},
    {MI(menu_code), 1, F, 0, nullptr},
    {MI(position), 4, F, 0, nullptr},
    {MI(extra), 1, F, 0, nullptr},
    {MI(attribute), 4, F, 0, nullptr},
    {MI(colour), 4, F, 0, nullptr},
};

#undef MI
#undef FM
#undef FL

// The count is taken from the array type, so a list cannot claim more or fewer entries than it
// has.
template <size_t N>
static constexpr ItemList frm_list(const ItemEntry (&entries)[N])
{
    return {entries, int(N)};
}
// An entry lost or added by accident would shift the reading of every later item without any
// error, so the build stops until the number here is changed too.
static_assert(std::size(fgen_entries) == 16 && std::size(fgen_fast_entries) == 18 &&
              std::size(fgen_sect_entries) == 10 && std::size(field_entries) == 55 &&
              std::size(field_fast_entries) == 58 && std::size(field_sect_entries) == 65 &&
              std::size(domain_sect_entries) == 11 && std::size(mgen_entries) == 9,
              "the item lists hold every entry of their layout");

// The classic and menu reader parses with fgen_tbl; read_fast_frm_header takes one of the next
// two, depending on the file's magic.
const ItemList fgen_tbl = frm_list(fgen_entries);
const ItemList fgen_tbl_fast = frm_list(fgen_fast_entries);
const ItemList fgen_tbl_sect = frm_list(fgen_sect_entries);
const ItemList field_tbl = frm_list(field_entries);
const ItemList field_tbl_fast = frm_list(field_fast_entries);
const ItemList field_tbl_sect = frm_list(field_sect_entries);
const ItemList domain_tbl_sect = frm_list(domain_sect_entries);
const ItemList mgen_tbl = frm_list(mgen_entries);

// Maps the entry's predefined variable name to its quick-access number, 0 when it has none or the
// name is unknown. The table is built once, at the first call.
int item_variable_number(const ItemEntry *entry)
{
    static const std::unordered_map<std::string_view, int> numbers = [] {
        std::unordered_map<std::string_view, int> m;
        // Number 0 is left out because it means "no variable" in the answer. The keys are views,
        // so the names from quick_access_name must stay in place while the program runs. If a name
        // occurs twice, the lower number is kept.
        for (int n = 1; n < VM_QUICK_SLOTS; ++n)
            if (const char *name = quick_access_name(n); name && name[0]) m.emplace(name, n);
        return m;
    }();
    if (!entry || !entry->variable) return 0;
    auto it = numbers.find(entry->variable);
    return it == numbers.end() ? 0 : it->second;
}

// ------------------------------------------------------------------ items

// A cursor over one block: bytes behind the end read as zero, texts must
// end inside it.
struct FrmBlock {
    // The block is borrowed, and must outlive the cursor and the texts it hands out.
    const unsigned char *data;
    size_t size, at = 0;
    // A record shorter than its list is thus no error: its missing numbers become 0. A two-byte
    // item of which only the byte 1 is left reads as 1 * 256 + 0 = 256.
    unsigned byte() { return at < size ? data[at++] : (++at, 0u); }
    // The next text, "" behind the end, null when it runs past the end.
    const char *text()
    {
        // Ending exactly between two items is allowed and gives empty texts from here on; only a
        // text that has begun and lacks its zero byte is refused.
        if (at >= size) {
            ++at;
            return "";
        }
        // Texts of a form are short: a plain scan beats a library call.
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        if (end == size) return nullptr;
        // Points into the block itself, so the parser has to save or copy the text before the
        // block goes away.
        const char *t = reinterpret_cast<const char *>(data + at);
        // Steps over the zero byte to the start of the next item.
        at = end + 1;
        return t;
    }
};

// Reads leading digits and clamps: "12abc" gives 12, an empty text 0 and "3000000000" gives
// 2147483647.
static int32_t frm_decimal(const char *text)
{
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Walks the list in order while the cursor moves through the data; each ITEM_FILE entry takes the
// bytes its type needs. The answer is 0, or -1 for a null list or record, a text without its end
// or an unknown type. After a -1 the items before the bad one are already written, so the record
// must not be used as if untouched.
int frm_parse_items(const ItemList *list, void *record, const unsigned char *data, int size)
{
    if (!list || !record) return -1;
    // Null data or a size of 0 or less is an empty block: numbers become 0 and texts empty, and
    // the call succeeds.
    FrmBlock b{data, data && size > 0 ? size_t(size) : 0};
    auto *base = static_cast<unsigned char *>(record);
    for (int i = 0; i < list->count; ++i) {
        const ItemEntry &e = list->entries[i];
        unsigned char *m = base + e.offset;
        // An item that is not in the file takes no bytes. Its text pointer is set to the shared
        // empty name so that it is never null; members of other types keep what the caller put
        // there.
        if (!(e.flags & ITEM_FILE)) {
            if (e.type == 1) *reinterpret_cast<const char **>(m) = vm_empty_name;
            continue;
        }
        switch (e.type) {
        case 3:
        case 4:
            *m = uint8_t(b.byte());
            break;
        case 5: {
            // High byte first, read into separate variables because the order of the two calls
            // matters. The cast to int16_t gives the sign: FF FE becomes -2.
            unsigned hi = b.byte(), lo = b.byte();
            // The value goes through an int16_t and memcpy so that it is stored in the machine's
            // own byte order.
            int16_t v = int16_t(uint16_t(hi << 8 | lo));
            std::memcpy(m, &v, 2);
            break;
        }
        case 9: {
            uint32_t v = 0;
            // High byte first as well: 00 00 00 64 gives 100, and FF FF FF FF becomes -1 through
            // the cast below.
            for (int k = 0; k < 4; ++k) v = v << 8 | b.byte();
            int32_t s = int32_t(v);
            std::memcpy(m, &s, 4);
            break;
        }
        default: {
            // All remaining types are stored as zero-terminated texts, so the text is taken first
            // and only then interpreted.
            const char *t = b.text();
            if (!t) return -1;
            switch (e.type) {
            // An empty text shares vm_empty_name instead of being saved anew; the pointer is
            // non-empty storage of its own only for a text with characters.
            case 1:
                *reinterpret_cast<const char **>(m) = t[0] ? _id_strsave(t) : vm_empty_name;
                break;
            case 2: {
                size_t n = std::strlen(t);
                // Without this exit a size of 0 would make size - 1 wrap to a huge length for the
                // copy below.
                if (e.size == 0) break;
                // A text that is too long is cut to leave room for the zero byte: with a size of 9
                // at most 8 bytes are kept. Clearing the whole array first supplies that zero and
                // removes old bytes behind a shorter text.
                if (n >= e.size) n = e.size - 1;
                std::memset(m, 0, e.size);
                std::memcpy(m, t, n);
                break;
            }
            case 6: {
                double d = vorn_atof(t);
                std::memcpy(m, &d, 8);
                break;
            }
            case 7: {
                int32_t v = frm_decimal(t);
                std::memcpy(m, &v, 4);
                break;
            }
            // Stored as decimal digits in the file but kept in one byte of the record, which holds
            // 0 to 255.
            case 8:
                *m = uint8_t(frm_decimal(t));
                break;
            default:
                return -1;
            }
        }
        }
    }
    return 0;
}

// ------------------------------------------------------------------ readers

static void loaded_mark(FormRecord *form) { form->loaded = 1; }

// Messages sent while no process header exists go out under pid 0.
static int frm_pid() { return proces_header ? proces_header->pid : 0; }

// A name with this prefix marks an open that may fail quietly. The prefix stays part of the name
// handed to sopen.
static bool frm_no_log(const char *name) { return std::strncmp(name, "{nofdlog}", 9) == 0; }

static Stream *frm_open(const char *name)
{
    Stream *s = sopen(name, "r");
    // Only the failed open is kept quiet; a file that opens but has the wrong magic is reported
    // for every name.
    if (!s && !frm_no_log(name))
        ds_send_message(frm_pid(), DS_MSG_ERROR, "Error %d when opening '%s'", errno, name);
    return s;
}

// Takes over the stream: it is closed here, so the caller just returns null. The magic is shown in
// octal, and the -1 of a file shorter than two bytes appears as 37777777777.
static void frm_wrong_magic(Stream *s, int magic, const char *name)
{
    vsh_mesg("special %o of (%s) incorrect\n", unsigned(magic), name);
    ds_send_message(frm_pid(), DS_MSG_ERROR, "special %o of (%s) incorrect", unsigned(magic), name);
    sclose(s);
}

// Numbers in form files have the high byte first: 01 02 is 258.
static int frm_be16(const unsigned char *p) { return p[0] << 8 | p[1]; }
static int32_t frm_be32(const unsigned char *p)
{
    // The shifts are done unsigned because a first byte of 80 or more (hex) would overflow a
    // signed int.
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

// Reads exactly n bytes into a buffer of their own; false when the file ends.
static bool frm_read(Stream *s, std::vector<unsigned char> &buffer, int n)
{
    buffer.assign(size_t(n > 0 ? n : 0), 0);
    // A block of length 0 reads nothing and succeeds, so an absent block needs no special case in
    // the callers.
    return n <= 0 || sread_blok(buffer.data(), n, s) == n;
}

// Header words 1 .. 7 and the position pair; the magic is read already.
static bool frm_read_header_words(Stream *s, FormFileHeader *h, int index)
{
    // The two magic bytes are gone from the stream, so an offset in w is the offset in the file
    // less 2.
    unsigned char w[FORM_HEADER_SIZE - 2];
    if (sread_blok(w, int(sizeof w), s) != int(sizeof w)) return false;
    // The file holds the last row and column counted from 0: 23 and 79 mean a form of 24 rows and
    // 80 columns.
    h->rows = frm_be16(w) + 1;
    h->columns = frm_be16(w + 2) + 1;
    // The next four words are byte lengths of the blocks behind the header. The readers depend on
    // them to stay in step with the stream.
    h->form_block = frm_be16(w + 4);
    h->fourth_block = frm_be16(w + 6);
    h->choice_list = frm_be16(w + 8);
    h->option_block = frm_be16(w + 10);
    h->field_count = frm_be16(w + 12);
    // The header has ten position pairs of four bytes. Index 3 takes the row at w + 26 and the
    // column at w + 28; an index outside 0 to 9 falls back to the first pair.
    if (index < 0 || index > 9) index = 0;
    // The cast keeps negative positions: FFFF is -1, not 65535.
    h->row = int16_t(frm_be16(w + 14 + 4 * index));
    h->column = int16_t(frm_be16(w + 16 + 4 * index));
    return true;
}

// The block is a temporary that ends with this call, which is possible because the parser saves or
// copies the texts it keeps.
static bool frm_read_form_block(Stream *s, FormRecord *form, const FormFileHeader *h, const ItemList *list)
{
    std::vector<unsigned char> block;
    if (!frm_read(s, block, h->form_block)) return false;
    return frm_parse_items(list, form, block.data(), int(block.size())) == 0;
}

// The choice list into memory of the process (choice_list not null), else
// skipped.
static bool frm_choice_list(Stream *s, const FormFileHeader *h, unsigned char **choice_list)
{
    // Even an unwanted list has to be passed over, or the next block would be read from the middle
    // of it.
    if (!choice_list) return h->choice_list == 0 || sskip(s, h->choice_list) == 0;
    *choice_list = nullptr;
    // A form without a choice list succeeds with a null list, so null does not mean failure to the
    // caller.
    if (h->choice_list == 0) return true;
    auto *list = static_cast<unsigned char *>(_id_malloc(h->choice_list));
    // The caller's pointer is set only after the whole list has arrived; until then it stays null.
    if (!list || sread_blok(list, h->choice_list, s) != h->choice_list) return false;
    *choice_list = list;
    return true;
}

// Reads a classic form (or a menu for kind 'm') in the order of the file: header words, form
// block, then the menu texts, or else choice list, options and screen picture. No step can be
// moved, as each starts where the last one left the stream. On success the open stream is handed
// to the caller, who closes it; on failure it is closed here and the answer is null.
Stream *read_frm_header(const char *name, FormRecord *form, FormFileHeader *header, int kind, int index,
                        unsigned char **choice_list, int first, char **menu_area, char *menu_end)
{
    if (!name || !form || !header) return nullptr;
    *header = {};
    Stream *s = frm_open(name);
    if (!s) return nullptr;
    unsigned char m[2] = {0, 0};
    int got = sread_blok(m, 2, s);
    // A file too short for a magic gets -1, which matches neither wanted value and so takes the
    // path of a wrong magic.
    header->magic = got == 2 ? frm_be16(m) : -1;
    int want = kind == 'm' ? FORM_MAGIC_MENU : FORM_MAGIC_CLASSIC;
    if (header->magic != want) {
        frm_wrong_magic(s, header->magic, name);
        return nullptr;
    }
    // Every refusal after the magic goes through here, so that the stream is closed exactly once.
    auto fail = [&]() -> Stream * {
        sclose(s);
        return nullptr;
    };
    if (!frm_read_header_words(s, header, index)) return fail();
    if (!frm_read_form_block(s, form, header, &fgen_tbl)) return fail();
    if (kind == 'm') {
        // Menu text records: the four head bytes, the text and a zero byte.
        if (!menu_area || !*menu_area) return s;
        // Works on a copy of the write position. The caller's pointer moves only when all records
        // have been read, so after a failure it still stands at its old place.
        char *out = *menu_area;
        for (;;) {
            unsigned char head[4];
            if (sread_blok(head, 4, s) != 4) return fail();
            // The fourth head byte is the length of the text, and 0 ends the list. The end record
            // itself is not stored.
            if (head[3] == 0) break;
            // A record needs 4 head bytes, its text and a zero: a text of 2 bytes takes 7. Without
            // a menu_end no record is accepted.
            if (!menu_end || menu_end - out < 5 + head[3]) return fail();
            std::memcpy(out, head, 4);
            if (sread_blok(out + 4, head[3], s) != head[3]) return fail();
            out[4 + head[3]] = 0;
            out += 5 + head[3];
        }
        *menu_area = out;
        loaded_mark(form);
        return s;
    }
    if (!frm_choice_list(s, header, choice_list)) return fail();
    if (header->option_block > 0) {
        auto *block = static_cast<unsigned char *>(_id_malloc(header->option_block));
        // The options are used only when the block is complete; a short one refuses the whole
        // form.
        if (!block || sread_blok(block, header->option_block, s) != header->option_block) return fail();
        get_user_options(header->option_block, block, form);
    }
    ProcessHeader *p = proces_header;
    int pid = frm_pid();
    // The background colour comes from the form block, so that block must have been parsed before
    // the window is made.
    form->window = ds_newwin(pid, p ? p->main_window : 0, header->rows, header->columns, header->row,
                             header->column, 7, form->window_bg_active);
    // The window must exist by now, as the picture is unpacked from the stream straight into it.
    // This also brings the stream to the end of the picture.
    ds_decompress(s, p, form->window);
    form_win(form, first ? 1 : 2);
    // The new window becomes the process's screen window only after it has been filled and set up.
    if (p) p->screen_window = form->window;
    loaded_mark(form);
    return s;
}

// A section of the directory the reader keeps.
struct FrmSection {
    // Tells a section that is missing from one that is there with size 0.
    bool present = false;
    int count = 0;
    // Byte positions in the file. They are 64 bits wide because a section size can use all 32 bits
    // of its field.
    int64_t start = 0, size = 0;
};

// Reads the rest of a sectioned form after its magic. The directory is scanned first to learn
// where the sections lie, then the form and domain sections are read by seeking, so their order in
// the file does not matter. On success the stream stands at the first field record; on failure it
// is closed here.
static Stream *frm_read_sectioned(Stream *s, const char *name, FormRecord *form, FormFileHeader *h)
{
    auto fail = [&]() -> Stream * {
        sclose(s);
        return nullptr;
    };
    unsigned char w[6];
    if (sread_blok(w, 6, s) != 6) return fail();
    h->section_count = frm_be16(w);
    h->entry_size = frm_be16(w + 2);
    form->extra_word = frm_be16(w + 4);
    form->height = int16_t(h->section_count);
    form->width = int16_t(h->entry_size);
    // The scan below needs 12 bytes of each entry: the name in bytes 0 to 3, the count in 4 and 5
    // and the size in 8 to 11.
    if (h->entry_size < 12) {
        vsh_mesg("directory entry size %d of (%s) below 12\n", h->entry_size, name);
        return fail();
    }
    // The file's length is needed to test the sections against. Afterwards the stream goes back to
    // byte 8, behind the magic and the three words, where the directory begins.
    int64_t end = sseek(s, 0, SEEK_END);
    if (end < 0 || sseek(s, 8, SEEK_SET) != 8) return fail();
    // The directory gives sizes but no positions, so they are added up from its end: with 3
    // entries of 16 bytes the first section starts at 8 + 48 = 56.
    int64_t at = 8 + int64_t(h->section_count) * h->entry_size;
    FrmSection form_s, flds, doma;
    for (int i = 0; i < h->section_count; ++i) {
        unsigned char e[12];
        if (sread_blok(e, 12, s) != 12) return fail();
        // Longer entries are accepted and their additional bytes passed over.
        if (h->entry_size > 12 && sskip(s, h->entry_size - 12) != 0) return fail();
        // Goes through uint32_t so that a size with the top bit set becomes a large number, which
        // the next test refuses, and not a negative one.
        int64_t size = uint32_t(frm_be32(e + 8));
        FrmSection here{true, frm_be16(e + 4), at, size};
        // This test also bounds the memory requested below, since no section can be larger than
        // the file.
        if (at + size > end) {
            vsh_mesg("section %d of (%s) lies outside the file\n", i + 1, name);
            return fail();
        }
        // Sections with other names are not kept but still move the position on. A domain section
        // with a count of 0 is treated as absent, and of two sections with the same name the later
        // one counts.
        if (std::memcmp(e, "form", 4) == 0) form_s = here;
        else if (std::memcmp(e, "flds", 4) == 0) flds = here;
        else if (std::memcmp(e, "doma", 4) == 0 && here.count != 0) doma = here;
        at += size;
    }
    // The form section is the one part that cannot be left out, so its absence gets a message of
    // its own.
    if (!form_s.present || form_s.size == 0) {
        ds_send_message(frm_pid(), DS_MSG_ERROR, "Error:No form section in formdump '%s'", name);
        return fail();
    }
    // The form record starts 62 bytes into its section and is read for the
    // section's size, the end of the file ending it early.
    if (sseek(s, form_s.start + FORM_SECTION_SKIP, SEEK_SET) < 0) return fail();
    std::vector<unsigned char> record(size_t(form_s.size), 0);
    int got = sread_blok(record.data(), int(record.size()), s);
    if (got < 0) got = 0;
    // Only the bytes really read are passed on; items behind them become 0 or empty.
    if (frm_parse_items(&fgen_tbl_sect, form, record.data(), got) != 0) return fail();
    // The count comes from the directory entry and is 0 when no field section is listed.
    h->field_count = flds.count;
    if (doma.present && doma.size > 0) {
        // The domain section is kept whole and unparsed in memory of the process, and reaches the
        // caller through the header.
        h->domain_data = static_cast<unsigned char *>(_id_malloc(long(doma.size)));
        if (!h->domain_data || sseek(s, doma.start, SEEK_SET) < 0 ||
            sread_blok(h->domain_data, int(doma.size), s) != int(doma.size))
            return fail();
        h->domain_size = int32_t(doma.size);
    }
    // Reading the form and domain sections has moved the stream, so it is set to the fields last.
    if (sseek(s, flds.start, SEEK_SET) < 0) return fail();
    form->layout = FORM_LAYOUT_SECTIONED;
    loaded_mark(form);
    return s;
}

// Reads the header of a fast or sectioned form without opening a window or showing anything. As in
// read_frm_header, the caller gets an open stream standing at the next data, or null after the
// stream was closed here.
Stream *read_fast_frm_header(const char *name, FormRecord *form, FormFileHeader *header, int kind, int index,
                             unsigned char **choice_list)
{
    if (!name || !form || !header) return nullptr;
    *header = {};
    Stream *s = frm_open(name);
    if (!s) return nullptr;
    unsigned char m[2] = {0, 0};
    header->magic = sread_blok(m, 2, s) == 2 ? frm_be16(m) : -1;
    // A kind other than 'f' is refused with the same message, whatever the magic is. The -1 of a
    // file that is too short falls below the smallest accepted magic.
    if (kind != 'f' || header->magic < FORM_MAGIC_CLASSIC || header->magic == FORM_MAGIC_MENU) {
        frm_wrong_magic(s, header->magic, name);
        return nullptr;
    }
    // The sectioned layout shares nothing with the others beyond the magic, so it branches off
    // before the header words are read.
    if (header->magic >= FORM_MAGIC_SECTIONED) return frm_read_sectioned(s, name, form, header);
    auto fail = [&]() -> Stream * {
        sclose(s);
        return nullptr;
    };
    if (!frm_read_header_words(s, header, index)) return fail();
    if (!frm_read_form_block(s, form, header, &fgen_tbl_fast)) return fail();
    if (!frm_choice_list(s, header, choice_list)) return fail();
    // Neither block is used by this reader; they are passed over in one step, added in 64 bits.
    if (sskip(s, int64_t(header->option_block) + header->fourth_block) != 0) return fail();
    // The header words give no length for the compressed picture, so it has to be run through to
    // find its end.
    ds_decompress_skip(s);
    form->layout = FORM_LAYOUT_FAST;
    loaded_mark(form);
    return s;
}

// Answers 1 when all 8 bytes were read and 0 otherwise, including at the end of the file. This
// differs from frm_parse_items, where 0 is success.
int frm_read_field_head(Stream *stream, FieldHead *head)
{
    unsigned char h[8];
    if (!stream || !head || sread_blok(h, 8, stream) != 8) return 0;
    head->row = int16_t(frm_be16(h));
    head->column = int16_t(frm_be16(h + 2));
    // Unlike the position this word is unsigned, so a length above 32767 stays positive.
    head->length = uint16_t(frm_be16(h + 4));
    head->width = h[6];
    head->kind = char(h[7]);
    return 1;
}

// The special-item letters in slot order with their default widths.
struct FrmSpecialKind {
    char letter;
    uint8_t width;
};
// The index in this table is also the slot in form->specials, so reordering the letters would move
// items to other slots.
static constexpr FrmSpecialKind frm_specials[FORM_SPECIAL_USED] = {
    {'C', 30}, {'U', 3}, {'D', 8}, {'S', 60}, {'P', 60}, {'Y', 12},
};

// Stores a special item in the slot of its letter. A letter that is not in the table changes
// nothing, and a second item with the same letter overwrites the first.
void frm_special_item(FormRecord *form, const FieldHead *head, int right_to_left)
{
    if (!form || !head) return;
    for (int slot = 0; slot < FORM_SPECIAL_USED; ++slot) {
        if (frm_specials[slot].letter != head->kind) continue;
        SpecialSlot &s = form->specials[slot];
        s.used = 1;
        s.row = uint8_t(head->row);
        s.column = uint8_t(head->column);
        // A special item has no item block to measure, so the length word of its head carries two
        // attribute bytes instead: 0x0102 gives 1 and 2.
        s.attr_high = uint8_t(head->length >> 8);
        s.attr_low = uint8_t(head->length);
        // A width of 0 in the file asks for the default of the letter, such as 8 for 'D'.
        s.width = head->width ? head->width : frm_specials[slot].width;
        if (head->kind == 'Y') {
            // The choice text comes from the messages and its width differs by language, so it is
            // measured in screen columns rather than bytes.
            int text_width = ZSSmbs_width(MR_CHOICETX);
            // Keeps the right edge where the form put it: at column 60 with width 12 a text of 9
            // moves to column 63, and both end before column 72. This needs the old width, so the
            // width is replaced only afterwards. From right to left the column stays as it is.
            if (!right_to_left) s.column = uint8_t(s.column + s.width - text_width);
            s.width = uint8_t(text_width);
        }
        return;
    }
}
