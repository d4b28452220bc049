// Message text tables: each entry binds a key to a text variable and its
// default text; the variables get their defaults at start-up and a language
// file can replace them. The runtime library's own table is `al_text`.
//
// Invariant: every variable of a table points at a valid text once
// `init_text_array` ran on it.
#pragma once

struct TextTableEntry {
    const char *key;        // null ends the table
    const char **variable;  // the global text the code prints
    const char *text;       // default text, with escape sequences
};

extern TextTableEntry al_text[];

extern const char *AL_CANTOPEN;
extern const char *AL_UNEXEOL;
extern const char *AL_BADSETNO;
extern const char *AL_DISCARD;
extern const char *AL_IDENTICAL;
extern const char *AL_OVERLAP;
extern const char *AL_UNEXPEOF;
extern const char *AL_EMPTYSTR;
extern const char *AL_UNKENT;
extern const char *AL_RESNOTFND;
extern const char *AL_BADRESTYPE;
extern const char *AL_VRCN;
extern const char *AL_MAXVRC;
extern const char *AL_MAXRES;

// Sets every variable of the table to its default text; 0.
int init_text_array(TextTableEntry *table);
// Applies the language file "lib/textinf/<prefix>text0<language>" to the
// table; 0, or -1 when it cannot be opened. AL_TEXT_LANG overrides `language`.
int read_text_file(TextTableEntry *table, const char *prefix, int language);
// Prints the table as a language file of its defaults; 0.
int dump_text(TextTableEntry *table);
// Sets the runtime's table to its defaults, once; returns 1.
int init_default_al_text(void);
// Loads the runtime's language file for `language` unless it was the last
// one loaded.
void init_al_messages(int language);
