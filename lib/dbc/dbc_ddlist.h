// The dictionary debug listing: everything the dictionary's caches hold
// (every loaded table with its keys, references and columns, every loaded
// domain list with its domains), handed piece by piece to an output
// function; and the printer of a table's relation groups.
#pragma once

struct DdTable;

// Lists the caches through `output`: each piece of text formatted first (at
// most 4096 characters, a longer one cut with a mark), then handed over.
// Without a function nothing is written.
void dict_debug(void (*output)(const char *text));
// The relation groups of a table on standard error.
void print_rela(const DdTable *table);
