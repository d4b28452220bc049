// Reading XML text into nodes of a context and writing nodes back as XML
// text, compact or indented, over memory buffers and runtime streams.
//
// Text outside the VM is UTF-8, texts in the tree are ZSS; every read and
// write converts through a converter chosen by the caller (none: bytes pass
// unchanged). The parser underneath is expat, one parser per read call; it
// fetches no external entity or DTD.
//
// A stream may carry several documents, each read by its own call: the
// read stops at the XML declaration of a following document and leaves the
// stream at it (by seeking where positions are byte offsets, otherwise by
// handing the unread bytes back to the runtime stream's buffer).
#pragma once

#include <cstdint>

#include "lib/xml/xml_model.h"

struct Stream;
struct XmlStream;

struct XmlStreamFunctions {
    int (*Read)(XmlStream *stream, char *buffer, int count);
    int (*Write)(XmlStream *stream, const char *buffer, int count);
    int64_t (*Tell)(XmlStream *stream);
    int64_t (*Seek)(XmlStream *stream, int64_t offset, int whence);
    int (*IsBinaryModeCompatible)(XmlStream *stream);
};

struct XmlStream {
    const XmlStreamFunctions *functions;
};

struct XmlAlStream {
    XmlStream base;
    Stream *stream;
};
extern const XmlStreamFunctions gXmlAlStream_FunctionTable;

struct XmlBufferStream {
    XmlStream base;
    char *position;
    int64_t left;
    char *start;
    int64_t size;
};
extern const XmlStreamFunctions gXmlBufferStream_FunctionTable;

struct XmlSmartBufferStream {
    XmlBufferStream buffer;
    int64_t count;
};
extern const XmlStreamFunctions gXmlSmartBufferStream_FunctionTable;

void xmlInitAlStream(XmlAlStream *s, Stream *stream);
void xmlInitBufferStream(XmlBufferStream *s, char *buffer, int64_t size);
void xmlInitSmartBufferStream(XmlSmartBufferStream *s, char *buffer, int64_t size);

// (destination, zero-terminated source, destination size) -> length or < 0.
typedef int (*XmlConverter)(char *destination, const char *source, int size);
int xmlUtf8ToZssConverter(char *destination, const char *source, int size);
int xmlZssToUtf8Converter(char *destination, const char *source, int size);
extern XmlConverter _Utf8ToLocalConverter;
extern XmlConverter _LocalToUtf8Converter;

// Size of every reader error buffer the built-ins pass.
constexpr int XML_ERROR_SIZE = 1024;

// ------------------------------------------------------------ writing
int xmlWriteToBuffer(char *buffer, int size, int32_t first, int32_t last, int pretty,
                     XmlConverter converter);
int xmlWriteToBufferExt(char *buffer, int size, int32_t first, int32_t last, int pretty,
                        XmlConverter converter);
int xmlWriteToStream(XmlStream *stream, int32_t first, int32_t last, int pretty,
                     XmlConverter converter);
int xmlWriteToAlStream(Stream *stream, int32_t first, int32_t last, int pretty,
                       XmlConverter converter);
int xmlWrite(Stream *stream, int32_t first, int32_t last, int pretty);
int xmlWriteBuffer(char *buffer, int size, int32_t first, int32_t last, int pretty);
int xmlWriteBufferExt(char *buffer, int size, int32_t first, int32_t last, int pretty);

// ------------------------------------------------------------ reading
// error receives a message of at most error_size - 1 bytes (always ended).
int32_t xmlReadFromBufferExt(const char *buffer, int length, char *error, int error_size, int mode,
                             XmlContext *ctx, XmlConverter converter);
int32_t xmlReadFromBuffer(const char *buffer, int length, char *error, int error_size,
                          XmlContext *ctx, XmlConverter converter);
int32_t xmlReadFromStreamExt(XmlStream *stream, char *error, int error_size, int mode,
                             XmlContext *ctx, XmlConverter converter);
int32_t xmlReadFromStream(XmlStream *stream, char *error, int error_size, XmlContext *ctx,
                          XmlConverter converter);
int32_t xmlReadFromAlStreamExt(Stream *stream, char *error, int error_size, int mode,
                               XmlContext *ctx, XmlConverter converter);
int32_t xmlReadFromAlStream(Stream *stream, char *error, int error_size, XmlContext *ctx,
                            XmlConverter converter);
int32_t xmlRead(Stream *stream, char *error, int error_size, XmlContext *ctx);
int32_t xmlReadExt(Stream *stream, char *error, int error_size, int mode, XmlContext *ctx);
int32_t xmlReadBuffer(const char *buffer, int length, char *error, int error_size, XmlContext *ctx);
int32_t xmlReadBufferExt(const char *buffer, int length, char *error, int error_size, int mode,
                         XmlContext *ctx);

// ------------------------------------------------------------ characters
// Bytes of valid XML characters (UTF-8) before the first invalid one.
int xml_valid_utf8_prefix(const char *text, int length);
int xmlContainsValidLocalCharactersOnly(const char *text, XmlConverter converter);
int xmlContainsValidZssCharactersOnly(const char *text);
