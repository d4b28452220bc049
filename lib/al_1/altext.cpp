// Message text tables, first part: the runtime library's table `al_text` and
// setting a table to its defaults.
//
// Every variable of a table points at its default text unless escape
// decoding changes that text, in which case it points at a decoded copy kept
// in the base group for the life of the process.
#include "lib/al_1/altext.h"

#include <cstring>
#include <vector>

#include "lib/al_1/escape.h"
#include "lib/al_1/mal.h"

const char *AL_CANTOPEN;
const char *AL_UNEXEOL;
const char *AL_BADSETNO;
const char *AL_DISCARD;
const char *AL_IDENTICAL;
const char *AL_OVERLAP;
const char *AL_UNEXPEOF;
const char *AL_EMPTYSTR;
const char *AL_UNKENT;
const char *AL_RESNOTFND;
const char *AL_BADRESTYPE;
const char *AL_VRCN;
const char *AL_MAXVRC;
const char *AL_MAXRES;

TextTableEntry al_text[] = {
    {"AL_CANTOPEN", &AL_CANTOPEN, "Can't open %s: error %d\n"},
    {"AL_UNEXEOL", &AL_UNEXEOL, "Unexpected end of line at line %d in file %s\n"},
    {"AL_BADSETNO", &AL_BADSETNO, "Bad character set number at line %d of %s\n"},
    {"AL_DISCARD", &AL_DISCARD, "%s sequences: \"%s\" discarded\n"},
    {"AL_IDENTICAL", &AL_IDENTICAL, "Identical key: '%s'"},
    {"AL_OVERLAP", &AL_OVERLAP, "Overlapping key: '%s'"},
    {"AL_UNEXPEOF", &AL_UNEXPEOF, "Unexpected end of file at line %d in file %s"},
    {"AL_EMPTYSTR", &AL_EMPTYSTR, "Empty string at line %d in file %s"},
    {"AL_UNKENT", &AL_UNKENT, "Unknown entry at line %d in file %s (%s)"},
    {"AL_RESNOTFND", &AL_RESNOTFND, "Resource '%s' not found\n"},
    {"AL_BADRESTYPE", &AL_BADRESTYPE, "Bad resource type for '%s'\n"},
    {"AL_VRCN", &AL_VRCN, "resource n_vrc_path should be defined before vrc_path\n"},
    {"AL_MAXVRC", &AL_MAXVRC, "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\n"},
    {"AL_MAXRES", &AL_MAXRES, "Can't add more resources. Limit is %d arrays\n"},
    {nullptr, nullptr, nullptr},
};

int init_text_array(TextTableEntry *table)
{
    for (TextTableEntry *entry = table; entry && entry->key; ++entry) {
        const char *text = entry->text ? entry->text : "";
        std::vector<char> decoded(std::strlen(text) + 1);
        make_string(text, decoded.data());
        if (std::strcmp(decoded.data(), text) == 0)
            *entry->variable = text;
        else
            *entry->variable = mal_strsave(decoded.data(), 0x01, 0);
    }
    return 0;
}

int init_default_al_text(void)
{
    static bool done = false;
    if (!done) {
        done = true;
        init_text_array(al_text);
    }
    return 1;
}
