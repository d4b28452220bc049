// Conversion between typed XML data elements and 4GL values: an element's
// text (or an array document of "e<index>" elements) into long, double or
// string storage, storage back into elements, array shapes, and the date,
// time and text rules of the dt codes.
//
// Every size and offset is computed in 64 bits and checked against the
// destination before anything is written; failures leave a message in the
// caller's buffer.
#pragma once

#include <cstdint>

#include "lib/xml/xml_model.h"

// The largest array the conversion makes or fills.
constexpr int64_t XD_MAX_ARRAY_BYTES = 5253125;
// Flag of xdXmlNodeTo4GlData: a dateTime text into a string becomes its
// UTC seconds as decimal text (database type 8 passes it).
constexpr int XD_FLAG_UTC_TEXT = 8;

// dest_type / src_type: SymbolFlags bits (SYM_LONG, SYM_DOUBLE or
// SYM_STRING, with SYM_FIXED for a blank-padded string).
int xdXmlNodeTo4GlData(int32_t element, int ndims, const int32_t *dims, int dt, void *dest, int elem_size,
                       int elem_count, uint32_t dest_type, int flags, char *message, int message_size,
                       XmlContext *ctx);
int32_t xdCDataToXmlDe(int32_t parent, int ndims, const int32_t *dims, int dt, const void *src, int elem_size,
                       int elem_count, const char *name, uint32_t src_type, int decimals, char *message,
                       int message_size, XmlContext *ctx);
// A value cell written as XML under parent: for a return value (argument
// element 0) a new element named name, for an argument the element's own
// shape (dims) and name. 0, or -1 with a message.
struct VmValueCell;
int xdSymbolToNewXmlDe(int32_t parent, int32_t argument, const char *name, int dt, int ct, VmValueCell *cell,
                       char *message, int message_size, XmlContext *ctx);
// Step from an argument element to a call argument: fills the evaluation
// stack entry at the current stack position (_cpu.stack_top) with a cell of
// the parameter's type (LONG, DOUBLE, STRING with its ZSS bit). scope: bit
// 1 in, bit 2 out; by_reference: the parameter's by-reference mark.
// Scalars and serialised elements for STRING parameters go into the
// interpreter's string scratch area at its free position (at most
// XD_ARGUMENT_TEXT bytes), which then moves past them; a "bin.base64"
// string with the out bit is a heap block of the process instead
// (SYM_BASED). Arrays become a temporary array cell (xdAllocArraySymbol),
// elements for a number parameter the handle of a copy of the element.
// 0, or -1 with a message; on failure the entry is left as it was.
struct VmStackEntry;
constexpr int XD_ARGUMENT_TEXT = 32768;
int xdXmlDeToSymbolStack(int32_t element, int dt, int ct, int scope, VmValueCell *parameter, int by_reference,
                         char *message, int message_size, XmlContext *ctx);
// Releases what xdXmlDeToSymbolStack made for the entry's cell once the
// call has returned: the temporary array, the copied element (unless
// keep_nodes: they went back to the caller), the nodes of an xml.node long,
// a heap string. The entry's cell becomes its own empty temporary.
void xd_release_stack_cell(VmStackEntry *entry, int dt, int ct, bool keep_nodes);

// Dimension sizes of an array element (at most 3, for "string" followed by
// the string length): the number of dimensions, or -1.
int xdGetDimensions(int32_t element, int dt, int32_t *dims);
int xdCalcDimensions(int32_t first, int dt, int32_t *dims);

int32_t xdXmlDateToUTC(const char *text);
int32_t xdXmlDateTo4GlDate(const char *text);
int32_t xdXmlTimeToSeconds(const char *text);

// A temporary array variable named name: LONG, DOUBLE or STRING (with its
// ZSS bit) elements, ndims sizes (outer first), for STRING each of
// string_length characters, blank-filled; one block with its descriptor
// and data from the process's memory group. Null (with the message) above
// XD_MAX_ARRAY_BYTES or for bad sizes. Freed with xdFreeArraySymbol.
VmValueCell *xdAllocArraySymbol(const char *name, uint32_t kind, int ndims, const int32_t *dims, int string_length,
                                char *message, int message_size);
void xdFreeArraySymbol(VmValueCell *cell);

// The string copies of the conversion: into a cell's storage (padded with
// blanks when FIXED, else closed with a NUL when room is left; raw data of
// known length byte for byte) and out of one (trailing blanks dropped).
int xdXmlStringCopy(char *dest, int dest_size, bool fixed, const char *text, int raw_length);
int xdCStringXmlCopy(char *dest, int dest_size, const char *src, int src_size, int raw_length);

int xsDtToVdb(int dt);
// The database type of an element's dt, 6 when the dt maps to none.
int xsVdbTypeOfNode(int32_t element);
int xsVdbToDt(int vdb_type);

// The built-in xmlnodetosymbol(variable, node, database type).
int xml_nodeToSymbol(int argc);
