// A small writer of form files for the tests, laid out item by item in the
// order the form generator writes them: the header of the classic and fast
// layouts (or the sectioned header and its directory), the form block, the
// choice list, the option and fourth blocks, the screen image and the field
// records with their data parts. Every value a test does not set is zero or
// an empty text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace form_gen {

// A byte string written most significant byte first.
struct Bytes {
    std::string s;
    Bytes &b(int v) { s += char(uint8_t(v)); return *this; }
    Bytes &w(int v) { return b(v >> 8).b(v); }
    Bytes &l(int32_t v) { return b(v >> 24).b(v >> 16).b(v >> 8).b(v); }
    Bytes &t(const std::string &text) { s += text; s += '\0'; return *this; }
    Bytes &raw(const std::string &bytes) { s += bytes; return *this; }
};

// The form block values of all layouts.
struct FormBlock {
    std::string descr, shde, dsdo, udate, version;
    int ftype = 0, horizontal = 0, occurnr = 0, step = 0;
    int box[8] = {};   // box on, box type, 3 active colours, 3 inactive colours
    int ocdb = 0, sect[4] = {};
};

// One field's data items (all layouts; each writes the ones it holds).
struct Field {
    int row = 0, column = 0;
    char kind = 0;             // 0 ordinary, 'x' choice, a special-item letter
    int width = 0, attr = 0;   // special items
    std::string name, descr, domain;
    int element = 0;
    char type_letter = 0, conv = 0, adju = 0;
    int inpfld = 0;
    std::string illegal, legal, range, inpc, nowait, deflt, oformat, fmtadd;
    int minlen = 0, difl = 0, digv = 0, maxlen = 0, multi = 0, zoomcode = 0;
    std::string zoomsession, zoomreturn;
    int formpos = 0, dorp = 0, wait = 0;
    std::string message;
    int mgui = 0, prop = 0, cf = 0, echo = 0, color = 0, seqnr = 0;
    std::string divisor = "0";   // decimal text (classic), text (fast)
    int rounding = 0, mxdl = 0, diga = 0;
    std::string itfo, domm, refpath;
    int mandatory = 0, sttp = 0;
    int tree16[4] = {}, tree8[15] = {};
    // Sectioned layout: the domain record written for a field without
    // domain name.
    int32_t sect_divisor = 0;
};

inline std::string classic_form_block(const FormBlock &f)
{
    Bytes o;
    o.t(f.descr).t(f.udate).t(f.version).b(f.ftype).b(f.horizontal).b(f.occurnr).b(f.step);
    for (int v : f.box) o.b(v);
    return o.s;
}

inline std::string fast_form_block(const FormBlock &f)
{
    Bytes o;
    o.t(f.descr).t(f.shde).t(f.dsdo).t(f.udate).t(f.version).b(f.ftype).b(f.horizontal).b(f.occurnr).b(f.step);
    for (int v : f.box) o.b(v);
    return o.s;
}

inline std::string classic_data(const Field &f)
{
    Bytes o;
    o.t(f.name).w(f.element).t(f.descr).t(f.domain).b(f.type_letter).b(f.conv).b(f.adju).b(f.inpfld);
    o.t(f.illegal).t(f.legal).t(f.range).t(f.inpc).t(f.nowait).t(f.deflt).t(f.oformat).t(f.fmtadd);
    o.w(f.minlen).b(f.difl).w(f.digv).b(f.multi).b(f.zoomcode).t(f.zoomsession).t(f.zoomreturn);
    o.b(f.formpos).b(f.dorp).b(f.wait).t(f.message).b(f.cf).b(f.echo).b(f.color).b(f.seqnr);
    o.t(f.divisor).b(f.rounding).b(f.mxdl).w(f.diga).t(f.itfo).t(f.domm).t(f.refpath).b(f.mandatory).b(f.sttp);
    return o.s;
}

inline std::string fast_data(const Field &f)
{
    Bytes o;
    o.t(f.name).w(f.element).t(f.descr).t(f.domain).b(f.type_letter).b(f.conv).b(f.adju).b(f.inpfld);
    o.t(f.illegal).t(f.legal).t(f.range).t(f.inpc).t(f.nowait).t(f.deflt).t(f.oformat).t(f.fmtadd);
    o.w(f.minlen).b(f.difl).w(f.maxlen).b(f.multi).b(f.zoomcode).t(f.zoomsession).t(f.zoomreturn);
    o.b(f.formpos).b(f.dorp).b(f.wait).t(f.message).b(f.mgui).b(f.prop).b(f.cf).b(f.echo).b(f.color).b(f.seqnr);
    o.t(f.divisor).b(f.rounding).b(f.mxdl).w(f.diga).t(f.itfo).t(f.domm).t(f.refpath).b(f.mandatory).b(f.sttp);
    return o.s;
}

inline std::string sect_data(const Field &f)
{
    Bytes o;
    o.b(f.row).b(f.column).t(f.name).w(f.element).t(f.descr).t(f.domain).b(f.inpfld).t(f.inpc).t(f.nowait);
    o.t(f.deflt).t(f.oformat).t(f.fmtadd).w(f.minlen).b(f.difl).w(f.maxlen).b(f.multi).b(f.zoomcode);
    o.t(f.zoomsession).t(f.zoomreturn).b(f.dorp).b(f.wait).t(f.message).b(f.prop).b(f.echo).b(f.seqnr);
    o.b(f.mxdl).w(f.diga).t(f.refpath).b(f.mandatory).b(f.sttp);
    for (int v : f.tree16) o.w(v);
    for (int v : f.tree8) o.b(v);
    return o.s;
}

inline std::string sect_domain(const Field &f)
{
    Bytes o;
    o.b(f.type_letter).b(f.conv).b(f.adju).t(f.illegal).t(f.legal).t(f.range).l(f.sect_divisor).b(f.rounding);
    o.t(f.itfo).t(f.domm);
    return o.s;
}

// A screen-image record (column, row, attribute, text).
struct ImageText {
    int column, row, attr;
    std::string text;
};

// A whole file of the classic (fast = false) or the fast layout.
struct FormFile {
    int magic = 014003;
    int rows = 10, columns = 40;               // written minus one
    std::vector<std::pair<int, int>> positions;   // (row, column) for index 0..9
    FormBlock form;
    std::string choices;                        // the choice list, its last byte included
    std::string options;                        // the option block
    std::string fourth;                         // the fourth block (fast layout)
    std::vector<ImageText> image;
    std::vector<Field> fields;
    int field_count = -1;                       // -1: the number of ordinary fields
    std::string form_block_override;            // used instead when not empty
    std::string trailer;                        // bytes behind the last record

    std::string bytes(bool fast) const
    {
        std::string block = !form_block_override.empty() ? form_block_override
                            : fast                       ? fast_form_block(form)
                                                         : classic_form_block(form);
        int count = 0;
        for (const Field &f : fields) count += f.kind == 0;
        Bytes o;
        o.w(magic).w(rows - 1).w(columns - 1).w(int(block.size())).w(int(fourth.size()));
        o.w(int(choices.size())).w(int(options.size())).w(field_count >= 0 ? field_count : count);
        for (int i = 0; i < 10; ++i) {
            auto p = i < int(positions.size()) ? positions[size_t(i)] : std::make_pair(0, 0);
            o.w(p.first).w(p.second);
        }
        o.raw(block).raw(choices).raw(options);
        if (fast) o.raw(fourth);
        for (const ImageText &t : image) {
            o.b(t.column).b(t.row).b(t.attr).b(int(t.text.size()));
            if (fast) o.b(0);
            o.raw(t.text);
        }
        o.b(0).b(0).b(0).b(0);
        for (const Field &f : fields) {
            std::string data;
            if (f.kind == 0 || f.kind == 'x') data = fast ? fast_data(f) : classic_data(f);
            o.w(f.row).w(f.column);
            o.w(f.kind == 0 || f.kind == 'x' ? int(data.size()) : f.attr);
            o.b(f.width).b(f.kind);
            o.raw(data);
        }
        o.raw(trailer);
        return o.s;
    }
};

// A section of a sectioned file.
struct Section {
    std::string tag;
    int count = 0;
    std::string data;
    int32_t size = -1;   // -1: the data's size
};

// A sectioned file: header, directory (entries of entry_size bytes) and the
// sections back to back.
inline std::string sectioned(const std::vector<Section> &sections, int entry_size = 12, int magic = 015001,
                             int extra = 0)
{
    Bytes o;
    o.w(magic).w(int(sections.size())).w(entry_size).w(extra);
    for (const Section &s : sections) {
        o.raw(s.tag.substr(0, 4)).w(s.count).w(0).l(s.size >= 0 ? s.size : int32_t(s.data.size()));
        o.raw(std::string(size_t(entry_size > 12 ? entry_size - 12 : 0), 'E'));
    }
    for (const Section &s : sections) o.raw(s.data);
    return o.s;
}

// The "form" section: 62 bytes the reader passes over, then the items.
inline std::string sect_form(const FormBlock &f)
{
    Bytes o;
    o.raw(std::string(62, 'z')).b(f.ftype).b(f.occurnr).b(f.step).b(f.ocdb);
    for (int v : f.sect) o.b(v);
    o.b(f.horizontal);
    return o.s;
}

// The "flds" section and the "doma" section of the fields: a domain record
// for every field without domain name.
inline std::pair<std::string, std::string> sect_fields(const std::vector<Field> &fields)
{
    Bytes flds, doma;
    for (const Field &f : fields) {
        std::string d = sect_data(f);
        flds.w(int(d.size())).raw(d);
        if (f.domain.empty()) {
            std::string r = sect_domain(f);
            doma.w(int(r.size())).raw(r);
        }
    }
    return {flds.s, doma.s};
}

// The file of a form name below an installation whose package folder is
// dir: <dir>/<first 6 characters><language>/f<from the 4th character><language>.
inline std::string form_path(const std::string &dir, const std::string &name, char language = '2')
{
    return dir + "/" + name.substr(0, 6) + language + "/" + name[0] + name.substr(3) + language;
}

}  // namespace form_gen
