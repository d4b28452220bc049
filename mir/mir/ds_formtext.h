// The fixed screen text of a form: the list of text records a form file
// holds, drawn into the form's character window (one PrintString per record)
// or skipped by the fast form reader, and the new size of a window after a
// resize event.
//
// Drawn record: column, row, attribute (sent shifted left by 8), length n,
// then n text bytes; a length of 0 ends the list. The fast reader's record:
// 3 bytes, the length n (0 ends the list), one more byte, n text bytes.
#pragma once

struct Stream;
struct ProcessHeader;

// Draws the records read from stream into window of process, then flushes.
void ds_decompress(Stream *stream, ProcessHeader *process, int window);
// Skips a list of records in the fast reader's layout.
void ds_decompress_skip(Stream *stream);
// Word 3 (columns) or 4 (rows) of the process's current event when it is a
// resize event or an event of window; otherwise "wrong event type or
// window\n" is reported and 0 returned.
int ds_get_width(ProcessHeader *process, int window);
int ds_get_height(ProcessHeader *process, int window);
