// The XML reader (on expat) and writer, their stream kinds and converters.
//
// Writer: one XmlSerializer per call, a buffer flushed to an optional
// sink; the first failure sets the error state and everything after it is
// skipped. Reader: one expat parser per call, an element stack of 255
// entries under a pseudo root, data runs gathered in a growing buffer.
// After the document element the reader's own scanner passes whitespace,
// comments and processing instructions and stops at a following "<?xml";
// the bytes it did not consume go back to the stream.
#include "lib/xml/xml_io.h"

#include <expat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/stream.h"
#include "lib/mb/zss_unicode.h"

// Holds the converter of the latest read call. It is shared by the whole process and overwritten
// on each call that reaches a reader, so the running parse uses its own copy in XmlParseState
// instead.
XmlConverter _Utf8ToLocalConverter = nullptr;
// The counterpart for writing, set on entry by the buffer and stream writers; the serializer works
// with the converter handed to it.
XmlConverter _LocalToUtf8Converter = nullptr;

// ----------------------------------------------------------- converters

int xmlUtf8ToZssConverter(char *destination, const char *source, int size)
{
    // The size is the room in the destination. The source length comes from its terminator, so a
    // zero byte inside the text would end it early.
    return ZSSutf8_n2zssmbs_n(destination, source, size, int(std::strlen(source)));
}

int xmlZssToUtf8Converter(char *destination, const char *source, int size)
{
    return ZSSzssmbs_n2utf8_n(destination, source, size, int(std::strlen(source)), 1);
}

// Converts src (n bytes, zero-terminated) into out; without a converter
// the bytes pass unchanged. Length, or -1.
static int xml_convert(XmlConverter converter, const char *src, size_t n, size_t room_per_byte,
                       std::string &out)
{
    // Without a converter the given length counts and embedded zeros survive; a converter sees
    // only a pointer and stops at the terminator.
    if (!converter) {
        out.assign(src, n);
        return int(n);
    }
    // The room follows the input (a converted text grows by at most
    // room_per_byte), so long names and values convert as well as short ones.
    size_t room = n * room_per_byte + 16;
    // The extra 16 bytes give an empty or very short text some room too: 5 bytes at 3 per byte get
    // 31.
    out.resize(room);
    int r = converter(out.data(), src, int(room));
    if (r < 0) return -1;
    // Cuts the string from the offered room down to the length the converter reported, so that
    // callers can rely on out.size().
    out.resize(size_t(r));
    return r;
}

// ----------------------------------------------------------- characters

int xml_valid_utf8_prefix(const char *text, int length)
{
    // Walks the text one character at a time and returns the index of the first byte that does not
    // pass, so a result equal to length means the whole text passed. The writer uses the index to
    // put out the good part before it reports the bad one.
    auto *p = reinterpret_cast<const unsigned char *>(text);
    int i = 0;
    while (i < length) {
        unsigned char b = p[i];
        int more;
        if (b < 0x80) {
            // Of the control characters XML 1.0 allows only tab, line feed and carriage return.
            if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D) return i;
            ++i;
            continue;
        }
        if (b >= 0xC0 && b <= 0xDF) more = 1;
        else if (b >= 0xE0 && b <= 0xEF) more = 2;
        else if (b >= 0xF0 && b <= 0xF7) more = 3;
        else return i;
        // The last continuation byte sits at i + more and must lie inside the text. For C3 A9 with
        // length 2 the test is 1 >= 2 and passes; with length 1 it is 1 >= 1 and the cut character
        // is refused.
        if (i + more >= length) return i;
        for (int k = 1; k <= more; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return i;
        // ED followed by A0 or higher would encode a surrogate, U+D800 to U+DFFF, which is no
        // character in XML.
        if (b == 0xED && p[i + 1] >= 0xA0) return i;
        // EF BF BE and EF BF BF are U+FFFE and U+FFFF, which XML excludes as well.
        if (b == 0xEF && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) return i;
        i += more + 1;
    }
    return i;
}

int xmlContainsValidLocalCharactersOnly(const char *text, XmlConverter converter)
{
    if (!text) return 0;
    std::string u;
    // A text that cannot be converted counts as invalid, the same answer as for a null pointer.
    if (xml_convert(converter, text, std::strlen(text), 3, u) < 0) return 0;
    return xml_valid_utf8_prefix(u.data(), int(u.size())) == int(u.size()) ? 1 : 0;
}

int xmlContainsValidZssCharactersOnly(const char *text)
{
    return xmlContainsValidLocalCharactersOnly(text, xmlZssToUtf8Converter);
}

// ----------------------------------------------------------- stream kinds

static int al_read(XmlStream *x, char *buffer, int count)
{
    Stream *s = reinterpret_cast<XmlAlStream *>(x)->stream;
    if (count <= 0) return 0;
    // These streams have no read window to work on, so the block read serves them directly.
    // al_put_back refuses them for the same reason, and the reader then has to reposition by
    // seeking.
    if (s->bufsize == 0 || (s->flags & STREAM_WRMODE)) return sread_blok(buffer, count, s);
    // Reads are served from the stream's own window so that bytes read past
    // a document can be handed back by moving the cursor.
    int avail = stream_avail(s);
    // _sfilbuf refills the window and returns its first byte with the cursor already past it. The
    // cursor is stepped back so that this byte is copied with the others. A negative answer means
    // end of data unless the error flag is set.
    if (avail == 0) {
        int c = _sfilbuf(s);
        if (c < 0) return (s->flags & STREAM_ERROR) ? -1 : 0;
        s->cursor--;
        avail = stream_avail(s);
    } else if (avail < count && s->base && (s->flags & STREAM_RDMODE) &&
               !(s->flags & STREAM_EOF)) {
        // Fewer bytes are left than wanted, so they move to the front and the buffer is topped up
        // behind them. With 10 bytes left, the read may add up to bufsize - 10, and old and new
        // bytes then form one contiguous window.
        std::memmove(s->base, s->cursor, size_t(avail));
        int n = s->fn.read(s->handle, s->base + avail, s->bufsize - avail);
        if (n > 0) s->position += n;
        s->cursor = s->base;
        // When the top-up brings nothing, the window still covers the bytes that were left, and
        // these are served before the end is reported.
        s->rend = s->base + avail + (n > 0 ? n : 0);
        s->wend = s->base;
        avail = stream_avail(s);
    }
    // May return fewer bytes than asked for; callers must go by the result, and 0 means the end.
    int n = avail < count ? avail : count;
    std::memcpy(buffer, s->cursor, size_t(n));
    s->cursor += n;
    return n;
}
static int al_write(XmlStream *x, const char *buffer, int count)
{
    int n = swrite_blok(buffer, count, reinterpret_cast<XmlAlStream *>(x)->stream);
    // A negative result becomes 0. The serializer compares the result with the number of bytes it
    // passed, so the failure is noticed there.
    return n < 0 ? 0 : n;
}
static int64_t al_tell(XmlStream *x) { return stream_stell(reinterpret_cast<XmlAlStream *>(x)->stream, 0); }
static int64_t al_seek(XmlStream *x, int64_t offset, int whence)
{
    return sseek(reinterpret_cast<XmlAlStream *>(x)->stream, offset, whence);
}
static int al_binary(XmlStream *x)
{
    Stream *s = reinterpret_cast<XmlAlStream *>(x)->stream;
    // Tells the reader whether it may jump to a byte offset: the stream must have a seek function,
    // must not be a connection and must know its position.
    return s->fn.lseek && !(s->flags & STREAM_CONNECTION) && stream_stell(s, 0) >= 0;
}
const XmlStreamFunctions gXmlAlStream_FunctionTable = {
    .Read = al_read, .Write = al_write, .Tell = al_tell, .Seek = al_seek, .IsBinaryModeCompatible = al_binary,
};

// Hands the last k bytes read back to a runtime stream; false when they no
// longer lie in its window.
static bool al_put_back(XmlStream *x, int64_t k)
{
    Stream *s = reinterpret_cast<XmlAlStream *>(x)->stream;
    if (s->bufsize == 0 || !s->base || !(s->flags & STREAM_RDMODE)) return false;
    // Only bytes between the window's base and the cursor can be given back. With the cursor 100
    // bytes past the base, k may be at most 100; anything older has been overwritten by a refill.
    if (k < 0 || k > s->cursor - s->base) return false;
    // At the end of the data the window was closed, but the bytes before
    // the cursor are still the last ones read: open it up to the cursor.
    unsigned char *end = s->rend > s->cursor ? s->rend : s->cursor;
    s->cursor -= k;
    s->rend = end;
    // An empty write window keeps the stream in its reading state.
    s->wend = s->base;
    // The end may already have been seen, but there are bytes to read again now.
    s->flags &= uint16_t(~STREAM_EOF);
    return true;
}

static int buf_read(XmlStream *x, char *buffer, int count)
{
    auto *b = reinterpret_cast<XmlBufferStream *>(x);
    // Copies at most what is left, so a request beyond the end gives a short count and the next
    // one gives 0.
    int64_t n = count < b->left ? count : b->left;
    if (n <= 0) return 0;
    std::memcpy(buffer, b->position, size_t(n));
    b->position += n;
    b->left -= n;
    return int(n);
}
static int buf_write(XmlStream *x, const char *buffer, int count)
{
    auto *b = reinterpret_cast<XmlBufferStream *>(x);
    // A full buffer accepts only part of the data. The short count is what a serializer writing
    // here takes as a failure. Reading and writing move the same position.
    int64_t n = count < b->left ? count : b->left;
    if (n <= 0) return 0;
    std::memcpy(b->position, buffer, size_t(n));
    b->position += n;
    b->left -= n;
    return int(n);
}
static int64_t buf_tell(XmlStream *x)
{
    auto *b = reinterpret_cast<XmlBufferStream *>(x);
    return b->position - b->start;
}
static int64_t buf_seek(XmlStream *x, int64_t offset, int whence)
{
    auto *b = reinterpret_cast<XmlBufferStream *>(x);
    int64_t pos;
    // Negative offsets count as 0, and the target is kept within the buffer. With size 100 and
    // position 30, offset 50 from the start gives 50, offset 90 from the position gives 100, and
    // offset 10 from the end gives 90, since that offset is counted backwards.
    if (offset < 0) offset = 0;
    switch (whence) {
    case 0: pos = offset < b->size ? offset : b->size; break;
    case 1: pos = (b->position - b->start) + (offset < b->left ? offset : b->left); break;
    case 2: pos = b->size - (offset < b->size ? offset : b->size); break;
    default: pos = 0; break;
    }
    // Both fields change together, because position - start + left must stay equal to size for the
    // limits in buf_read and buf_write to hold.
    b->position = b->start + pos;
    b->left = b->size - pos;
    // An unknown whence has rewound the buffer to its start and answers 0.
    return whence >= 0 && whence <= 2 ? pos : 0;
}
static int buf_binary(XmlStream *) { return 1; }
const XmlStreamFunctions gXmlBufferStream_FunctionTable = {
    .Read = buf_read, .Write = buf_write, .Tell = buf_tell, .Seek = buf_seek, .IsBinaryModeCompatible = buf_binary,
};

static int smart_read(XmlStream *x, char *buffer, int count)
{
    int n = buf_read(x, buffer, count);
    reinterpret_cast<XmlSmartBufferStream *>(x)->count += n;
    return n;
}
static int smart_write(XmlStream *x, const char *buffer, int count)
{
    // Stores what fits but counts and acknowledges everything, so the serializer runs to the end
    // and the full length becomes known. With room for 100 bytes and a document of 250, the first
    // 100 are stored and the count is 250. Without a buffer it only measures.
    if (reinterpret_cast<XmlBufferStream *>(x)->start) buf_write(x, buffer, count);
    reinterpret_cast<XmlSmartBufferStream *>(x)->count += count;
    return count;
}
// After writing, this is the length the data needed, which can lie beyond the end of the buffer.
static int64_t smart_tell(XmlStream *x) { return reinterpret_cast<XmlSmartBufferStream *>(x)->count; }
static int64_t smart_seek(XmlStream *x, int64_t offset, int whence)
{
    int64_t pos = buf_seek(x, offset, whence);
    // Seeking replaces the running count with the position reached, which is limited to the buffer
    // size.
    reinterpret_cast<XmlSmartBufferStream *>(x)->count = pos;
    return pos;
}
const XmlStreamFunctions gXmlSmartBufferStream_FunctionTable = {
    .Read = smart_read, .Write = smart_write, .Tell = smart_tell, .Seek = smart_seek, .IsBinaryModeCompatible = buf_binary,
};

void xmlInitAlStream(XmlAlStream *s, Stream *stream)
{
    s->base.functions = &gXmlAlStream_FunctionTable;
    // The runtime stream is only referred to: the wrapper neither closes nor frees it, and it must
    // outlive the wrapper.
    s->stream = stream;
}
void xmlInitBufferStream(XmlBufferStream *s, char *buffer, int64_t size)
{
    s->base.functions = &gXmlBufferStream_FunctionTable;
    s->position = s->start = buffer;
    // A null buffer gets size 0 whatever the caller passed, so the read and write functions return
    // before they touch it.
    s->left = s->size = buffer ? size : 0;
}
void xmlInitSmartBufferStream(XmlSmartBufferStream *s, char *buffer, int64_t size)
{
    xmlInitBufferStream(&s->buffer, buffer, size);
    // Must come after the plain initialization, which installs the table of the plain buffer
    // stream.
    s->buffer.base.functions = &gXmlSmartBufferStream_FunctionTable;
    s->count = 0;
}

// ----------------------------------------------------------- writer

namespace {

// Collects output between start and position; position - start + free_bytes equals size between
// calls. With a sink the buffer is a staging area that is emptied again and again. Without one it
// is the caller's own memory and is never reset. The error is -1 for a failed write or conversion
// and -2 for an invalid character.
struct XmlSerializer {
    char *position;
    char *start;
    int64_t free_bytes;
    int64_t size;
    int error;
    XmlStream *sink;
    // Bytes the sink has accepted, or without a sink the bytes used at the last flush.
    int64_t delivered;
    XmlConverter converter;
    bool pretty;
    // Shared by name() and escaped(): each conversion overwrites it, so its contents must be
    // written out before the next one.
    std::string scratch;

    void write(const char *data, int64_t n)
    {
        if (error || n <= 0) return;
        // Data that does not fit is split. With 10 bytes free and 25 to write, 10 fill the buffer,
        // the flush empties it and the other 15 are copied at the end. If the buffer is empty and
        // there is a sink, filling it first would gain nothing, so that step is skipped.
        if (n > free_bytes) {
            if (position != start || !sink) {
                int64_t part = free_bytes;
                std::memcpy(position, data, size_t(part));
                position += part;
                free_bytes = 0;
                data += part;
                n -= part;
                flush();
                if (error) return;
            }
            // What remains is larger than the whole buffer and goes straight to the sink. The
            // buffer has just been flushed or was empty, so the order of the bytes is kept.
            // Without a sink there is nowhere to put it.
            if (n > free_bytes) {
                if (!sink || sink->functions->Write(sink, data, int(n)) != n) {
                    error = -1;
                    sink = nullptr;
                    return;
                }
                delivered += n;
                return;
            }
        }
        std::memcpy(position, data, size_t(n));
        position += n;
        free_bytes -= n;
    }
    void write(const char *text) { write(text, int64_t(std::strlen(text))); }
    void flush()
    {
        int64_t used = position - start;
        if (!sink) {
            // A buffer filled to its last byte counts as overflow even if the output ended exactly
            // there, so the caller needs at least one spare byte: 99 bytes of output in a buffer
            // of 100 succeed, 100 bytes fail.
            if (free_bytes == 0 && used == size && used > 0 && error == 0) {
                // A full caller buffer without a sink cannot take more.
                delivered = used;
                error = -1;
                return;
            }
            delivered = used;
            return;
        }
        if (used == 0) return;
        if (sink->functions->Write(sink, start, int(used)) != used) {
            error = -1;
            sink = nullptr;
            return;
        }
        delivered += used;
        // The buffer is reused only after the sink has taken all of it.
        position = start;
        free_bytes = size;
    }
    void line_end(int depth)
    {
        // Without pretty printing no whitespace is added. Otherwise depth 2 gives a line feed and
        // two tabs.
        if (!pretty) return;
        write("\n", 1);
        for (int i = 0; i < depth && !error; ++i) write("\t", 1);
    }
    // A name: converted and written as it is.
    bool name(const char *text)
    {
        if (xml_convert(converter, text, std::strlen(text), 3, scratch) < 0) {
            error = -1;
            return false;
        }
        write(scratch.data(), int64_t(scratch.size()));
        return error == 0;
    }
    // A text: converted, checked for valid characters and escaped. In an
    // attribute value tab, line feed and carriage return are written as
    // character references too: a reader turns them into blanks otherwise.
    // A processing instruction's text is checked but not escaped: it knows
    // no references.
    enum Escape { ESCAPE_DATA, ESCAPE_ATTRIBUTE, ESCAPE_NONE };
    bool escaped(const char *text, Escape how = ESCAPE_DATA)
    {
        const bool attribute = how == ESCAPE_ATTRIBUTE;
        if (xml_convert(converter, text, std::strlen(text), 3, scratch) < 0) {
            error = -1;
            return false;
        }
        int n = int(scratch.size());
        // Validity is checked after the conversion, because the rules apply to the bytes that go
        // into the document.
        int valid = xml_valid_utf8_prefix(scratch.data(), n);
        // Unchanged stretches are written in one piece. For "a<b" the loop writes "a", then
        // "&lt;", and moves run to "b", which the write after the loop puts out.
        const char *p = scratch.data(), *run = p;
        for (int i = 0; i < valid && how != ESCAPE_NONE; ++i) {
            const char *rep = nullptr;
            switch (p[i]) {
            case '"': rep = "&quot;"; break;
            case '&': rep = "&amp;"; break;
            case '\'': rep = "&apos;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '\t': rep = attribute ? "&#9;" : nullptr; break;
            case '\n': rep = attribute ? "&#10;" : nullptr; break;
            case '\r': rep = attribute ? "&#13;" : nullptr; break;
            default: continue;
            }
            // Outside attribute values the three whitespace characters have no replacement and
            // stay part of the current run.
            if (!rep) continue;
            write(run, p + i - run);
            write(rep);
            run = p + i + 1;
        }
        write(run, p + valid - run);
        // The valid part is already written when the error is set. An earlier write failure keeps
        // its own code.
        if (valid < n && error == 0) error = -2;
        return error == 0;
    }
    void node(const XmlNode *n, int depth, bool inside_element);
};

// Writes one node and its subtree by recursion. The depth serves only for indentation, and
// inside_element decides whether data is escaped. Each call checks the error state through the
// write functions, so the recursion unwinds soon after a failure.
void XmlSerializer::node(const XmlNode *n, int depth, bool inside_element)
{
    switch (n->kind) {
    case XML_ELEMENT: {
        line_end(depth);
        write("<", 1);
        if (!name(n->text)) return;
        for (const XmlAttribute *a = n->attributes; a; a = a->next) {
            if (pretty) {
                // Pretty printing gives each attribute a line of its own, one tab deeper than its
                // element. An element a with k="1" at depth 0 becomes a line "<a", an indented
                // line with the attribute and a line "/>".
                line_end(depth + 1);
            } else {
                write(" ", 1);
            }
            if (!name(a->name)) return;
            write("=\"", 2);
            if (!escaped(a->value, ESCAPE_ATTRIBUTE)) return;
            write("\"", 1);
        }
        if (!n->firstChild) {
            if (pretty && n->attributes) line_end(depth);
            write("/>", 2);
            return;
        }
        write(">", 1);
        for (const XmlNode *c = n->firstChild; c && !error; c = c->next) node(c, depth + 1, true);
        // After data the end tag must follow directly: a line break in front of it would become
        // part of the text when the document is read again.
        if (pretty && n->lastChild->kind != XML_DATA) line_end(depth);
        write("</", 2);
        if (!name(n->text)) return;
        write(">", 1);
        return;
    }
    case XML_DATA:
        // Data inside an element is text and gets escaped. At the top level or within a document
        // type it is put out as it stands after conversion, so that markup held there stays
        // markup.
        if (inside_element) {
            escaped(n->text);
        } else if (xml_convert(converter, n->text, std::strlen(n->text), 3, scratch) < 0) {
            error = -1;
        } else {
            write(scratch.data(), int64_t(scratch.size()));
        }
        return;
    case XML_PI:
        line_end(depth);
        // "<?target data?>" as it was read: a processing instruction knows
        // no escapes, and "<? " is no processing instruction to a reader.
        write("<?", 2);
        if (!escaped(n->text, ESCAPE_NONE)) return;
        write("?>", 2);
        return;
    case XML_DTD: {
        line_end(depth);
        write("<!DOCTYPE ", 10);
        if (!name(n->text)) return;
        const XmlAttribute *url = nullptr, *pub = nullptr;
        for (const XmlAttribute *a = n->attributes; a; a = a->next) {
            // Only the first attribute of each name counts. A public id is written only together
            // with a URL, since the PUBLIC form needs both.
            if (!url && std::strcmp(a->name, "NAMEURL") == 0) url = a;
            if (!pub && std::strcmp(a->name, "NAMEPUBLICID") == 0) pub = a;
        }
        if (url) {
            if (pub) {
                write(" PUBLIC \"");
                write(pub->value);
                write("\" \"");
                write(url->value);
                write("\"");
            } else {
                write(" SYSTEM \"");
                write(url->value);
                write("\"");
            }
        }
        if (n->firstChild) {
            write(" [", 2);
            for (const XmlNode *c = n->firstChild; c && !error; c = c->next) {
                line_end(depth + 1);
                // The children form the internal subset. They are passed as being outside an
                // element, which keeps their data unescaped.
                node(c, depth + 1, false);
            }
            line_end(depth);
            write("]", 1);
        }
        write(">", 1);
        return;
    }
    default: return;
    }
}

// Resolves the list of a writer; null first when it names none.
bool xml_writer_list(int32_t first, int32_t last, XmlNode **f, XmlNode **l)
{
    bool f1, f2;
    *f = xml_check(first, "xmlWriteTo*", &f1);
    *l = xml_check(last, "xmlWriteTo*", &f2);
    // Either flag raised by the handle check refuses the whole list, and the writers then return
    // -1 without any output.
    if (f1 || f2) return false;
    *f = xml_list_first(*f, *l);
    return *f != nullptr;
}

int xml_serialize(XmlSerializer &w, XmlNode *first, XmlNode *last)
{
    w.write("<?xml version=\"1.0\"?>", 21);
    // A failure in the declaration has a code of its own, -2. A buffer of fewer than 21 bytes ends
    // here.
    if (w.error) return -2;
    for (XmlNode *n = first; n && !w.error; n = n->next) {
        w.node(n, 0, false);
        // The last node is included. If it is not met, the loop runs to the end of the sibling
        // chain.
        if (n == last) break;
    }
    if (!w.error) w.line_end(0);
    // Output still waiting in the buffer reaches the sink only here, and this is also where
    // delivered gets its final value, so the result must be read after it.
    if (!w.error) w.flush();
    // Moves the internal codes clear of -1 and -2: a failed write or conversion returns -3, an
    // invalid character -4.
    if (w.error) return w.error - 2;
    // The count is kept in 64 bits and is limited to the largest int for the result.
    return w.delivered > 0x7fffffff ? 0x7fffffff : int(w.delivered);
}

constexpr int XML_WRITER_BUFFER = 32768;

int xml_write_stream(XmlStream *sink, int32_t first, int32_t last, int pretty, XmlConverter converter)
{
    _LocalToUtf8Converter = converter;
    XmlNode *f, *l;
    if (!xml_writer_list(first, last, &f, &l)) return -1;
    std::vector<char> buffer(XML_WRITER_BUFFER);
    XmlSerializer w{buffer.data(), buffer.data(), XML_WRITER_BUFFER, XML_WRITER_BUFFER, 0, sink, 0,
                    converter, pretty != 0, {}};
    return xml_serialize(w, f, l);
}

}  // namespace

int xmlWriteToBuffer(char *buffer, int size, int32_t first, int32_t last, int pretty, XmlConverter converter)
{
    _LocalToUtf8Converter = converter;
    XmlNode *f, *l;
    if (!xml_writer_list(first, last, &f, &l)) return -1;
    // An unusable buffer is treated as one without room, so the declaration fails and the result
    // is -2.
    if (!buffer || size < 0) size = 0;
    XmlSerializer w{buffer, buffer, size, size, 0, nullptr, 0, converter, pretty != 0, {}};
    // The output gets no terminating zero; the caller has to use the returned length.
    return xml_serialize(w, f, l);
}

int xmlWriteToBufferExt(char *buffer, int size, int32_t first, int32_t last, int pretty, XmlConverter converter)
{
    // Unlike xmlWriteToBuffer, a short buffer is no error here: the result is the full length, and
    // a value above size tells the caller that the stored text was cut.
    XmlSmartBufferStream sink;
    xmlInitSmartBufferStream(&sink, buffer, buffer ? size : 0);
    return xml_write_stream(&sink.buffer.base, first, last, pretty, converter);
}

int xmlWriteToStream(XmlStream *stream, int32_t first, int32_t last, int pretty, XmlConverter converter)
{
    if (!stream) return -1;
    return xml_write_stream(stream, first, last, pretty, converter);
}

int xmlWriteToAlStream(Stream *stream, int32_t first, int32_t last, int pretty, XmlConverter converter)
{
    if (!stream) return -1;
    XmlAlStream s;
    xmlInitAlStream(&s, stream);
    int r = xml_write_stream(&s.base, first, last, pretty, converter);
    // The data may still sit in the runtime stream's buffer, so success is reported only after
    // that is flushed. A failed flush gives the same -3 as a failed write.
    if (r >= 0 && sflush(stream) < 0) return -3;
    return r;
}

int xmlWrite(Stream *stream, int32_t first, int32_t last, int pretty)
{
    return xmlWriteToAlStream(stream, first, last, pretty, xmlZssToUtf8Converter);
}
int xmlWriteBuffer(char *buffer, int size, int32_t first, int32_t last, int pretty)
{
    return xmlWriteToBuffer(buffer, size, first, last, pretty, xmlZssToUtf8Converter);
}
int xmlWriteBufferExt(char *buffer, int size, int32_t first, int32_t last, int pretty)
{
    return xmlWriteToBufferExt(buffer, size, first, last, pretty, xmlZssToUtf8Converter);
}

// ----------------------------------------------------------- reader

namespace {

// Entry 0 belongs to the pseudo root, which leaves 254 levels for nested elements.
constexpr int XML_STACK_ENTRIES = 255;
constexpr int XML_CHUNK = 4096;

// Remembers the whitespace mode that was in force before an element's xml:space attribute changed
// it, so that the element's end can restore it.
struct XmlSpaceEntry {
    XmlNode *element;
    int previous_mode;
};

// The state shared by the parser callbacks and the tail scanner. New nodes go below stack[top].
// Text collects until the next markup closes the run, which is why the callbacks for elements and
// instructions begin with finish_data().
struct XmlParseState {
    XmlContext *ctx;
    XML_Parser parser;
    XmlNode *stack[XML_STACK_ENTRIES];
    int top;           // index of the top entry
    // Counts open elements without a node, so that their end tags are not taken for those of
    // elements on the stack.
    int ignored;       // elements left out beyond the stack's depth
    XmlNode *data;     // open data node, or null
    std::string text;  // gathered data bytes (UTF-8)
    std::string error; // callback error text, the last one wins
    // With 0 a line feed that arrives alone ends the data node and is dropped, with 1 all
    // whitespace is kept, and with 2 runs of whitespace shrink to one blank.
    int mode;
    std::vector<XmlSpaceEntry> space;
    XmlConverter converter;
    std::string scratch;
    bool done;         // the document element has ended
    int64_t done_at;   // absolute byte index just past it

    // The result stays in scratch until the next conversion; a caller that needs two results must
    // copy the first.
    bool convert(const char *src, size_t n)
    {
        if (xml_convert(converter, src, n, 2, scratch) < 0) {
            error = "Conversion to LOCAL failed";
            return false;
        }
        return true;
    }
    void finish_data()
    {
        // Without an open node the text was only whitespace, and the clearing below discards it.
        // That is how the indentation between elements disappears.
        if (data) {
            if (mode == 2) collapse();
            if (convert(text.data(), text.size())) xml_set_node_text(data, scratch.data(), scratch.size());
            data = nullptr;
        }
        text.clear();
    }
    void collapse()
    {
        std::string out;
        bool blank = false;
        for (char c : text) {
            bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
            if (ws) {
                // A blank is only noted here and written when another character follows, which
                // drops whitespace at both ends: "  a \n b " becomes "a b".
                blank = !out.empty();
                continue;
            }
            if (blank) out.push_back(' ');
            blank = false;
            out.push_back(c);
        }
        text.swap(out);
    }
};

bool xml_all_space(const char *s, int n)
{
    for (int i = 0; i < n; ++i) {
        char c = s[i];
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) return false;
    }
    return true;
}

void XMLCALL xml_on_start(void *user, const XML_Char *name, const XML_Char **atts)
{
    auto *st = static_cast<XmlParseState *>(user);
    st->finish_data();
    // Once an element is left out, its whole subtree is too, because a child would otherwise be
    // attached to the wrong parent. Each such start is counted and matched by one end.
    if (st->ignored || st->top + 1 >= XML_STACK_ENTRIES) {
        st->error = "No more stack entries available";
        st->ignored++;
        return;
    }
    if (!st->convert(name, std::strlen(name))) {
        st->ignored++;
        return;
    }
    XmlNode *e = xml_new_node(st->ctx, XML_ELEMENT, st->scratch.c_str(), -1, st->stack[st->top]);
    if (!e) {
        st->ignored++;
        return;
    }
    st->stack[++st->top] = e;
    // Expat passes names and values alternately and ends the array with a null pointer.
    for (int i = 0; atts[i]; i += 2) {
        if (!atts[i + 1]) {
            st->error = "No attribute value supplied";
            break;
        }
        if (!st->convert(atts[i], std::strlen(atts[i]))) break;
        // Copied because converting the value overwrites scratch.
        std::string aname = st->scratch;
        if (!st->convert(atts[i + 1], std::strlen(atts[i + 1]))) break;
        // Looked up before the attribute is set. A mode is saved only for a new attribute, so the
        // entry for this element keeps the mode from outside it.
        bool existed = xmlGetAttributeValue(e->handle, aname.c_str()) != nullptr;
        xmlSetAttribute(e->handle, aname.c_str(), st->scratch.c_str(), st->ctx);
        // Mode 0 ignores xml:space. In the other modes "preserve" selects 1 and any other value
        // selects 2. Text before this element was already finished under the old mode at the top
        // of the function.
        if (st->mode != 0 && aname == "xml:space") {
            if (!existed) st->space.push_back({e, st->mode});
            st->mode = st->scratch == "preserve" ? 1 : 2;
        }
    }
}

void XMLCALL xml_on_end(void *user, const XML_Char *)
{
    auto *st = static_cast<XmlParseState *>(user);
    // Must precede the mode change below, so that the element's last text is still treated by the
    // element's own mode.
    st->finish_data();
    if (st->ignored) {
        st->ignored--;
    } else if (st->top > 0) {
        XmlNode *e = st->stack[st->top--];
        if (!st->space.empty() && st->space.back().element == e) {
            st->mode = st->space.back().previous_mode;
            st->space.pop_back();
        }
    }
    if (st->top == 0 && st->ignored == 0) {
        // The document element has ended: stop before whatever follows.
        st->done = true;
        // The start of the current event plus its length is the first byte after the document
        // element, counted from the start of the input over all chunks.
        st->done_at = XML_GetCurrentByteIndex(st->parser) + XML_GetCurrentByteCount(st->parser);
        // This stop is final, and XML_Parse then reports an error status; parse() excuses it
        // because done is set.
        XML_StopParser(st->parser, XML_FALSE);
    }
}

void XMLCALL xml_on_text(void *user, const XML_Char *s, int len)
{
    auto *st = static_cast<XmlParseState *>(user);
    if (st->ignored) return;
    // A line feed delivered as a run of its own splits the text in mode 0: "a", line feed, "b"
    // become two data nodes, and the line feed is stored in neither.
    if (st->mode == 0 && len == 1 && s[0] == '\n') {
        st->finish_data();
        return;
    }
    // Whitespace alone opens a node only in mode 1. It is still gathered below, so blanks in front
    // of a later word belong to that word's node.
    if (!st->data && (st->mode == 1 || !xml_all_space(s, len))) {
        st->data = xml_new_node(st->ctx, XML_DATA, "", 0, st->stack[st->top]);
        if (st->data) xml_trace("ParserCharData", st->data->handle, st->ctx);
    }
    st->text.append(s, size_t(len));
}

void xml_add_pi(XmlParseState *st, const char *target, const char *data)
{
    st->finish_data();
    // Target and data are kept as one text with a single blank between them, the form the writer
    // puts between "<?" and "?>".
    std::string joined = target;
    if (data && *data) {
        joined += ' ';
        joined += data;
    }
    if (st->convert(joined.data(), joined.size()))
        xml_new_node(st->ctx, XML_PI, st->scratch.c_str(), -1, st->stack[st->top]);
}

void XMLCALL xml_on_pi(void *user, const XML_Char *target, const XML_Char *data)
{
    auto *st = static_cast<XmlParseState *>(user);
    if (st->ignored) return;
    xml_add_pi(st, target, data);
}

// Copies a message into the caller's error buffer, cut to its size.
void xml_set_error(char *error, int error_size, const std::string &text)
{
    if (!error || error_size <= 0) return;
    // snprintf cuts a long message and still terminates it.
    std::snprintf(error, size_t(error_size), "%s", text.c_str());
}

std::string xml_parser_message(XML_Parser p)
{
    XML_Error code = XML_GetErrorCode(p);
    const XML_LChar *text = XML_ErrorString(code);
    char buf[512];
    if (text) {
        std::snprintf(buf, sizeof buf, "Line: %d;Col: %ld; %s", int(XML_GetCurrentLineNumber(p)),
                      long(XML_GetCurrentColumnNumber(p)), text);
    } else {
        std::snprintf(buf, sizeof buf, "unknown parser error message %d", int(code));
    }
    return buf;
}

// What follows the document element. The scanner passes whitespace,
// comments and processing instructions (which become nodes) and stops in
// front of a following XML declaration.
enum class TailResult { NeedMore, Next, Junk };

// Keeps the bytes between calls, since a comment or instruction may be spread over several reads.
// Each scan starts at the first byte not yet consumed, and incomplete markup stays in pending as a
// whole.
struct XmlTailScanner {
    std::string pending;  // bytes not yet consumed
    int line = 1;         // lines passed since the document element, for messages
    std::string pi;       // processing instruction being read

    // Consumes what it can of pending; at_end: no more bytes will come.
    TailResult scan(XmlParseState *st, bool at_end)
    {
        size_t i = 0;
        TailResult r = TailResult::NeedMore;
        while (i < pending.size()) {
            char c = pending[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
                continue;
            }
            if (c == '\n') {
                ++line;
                ++i;
                continue;
            }
            if (c != '<') {
                r = TailResult::Junk;
                break;
            }
            size_t left = pending.size() - i;
            const char *p = pending.data() + i;
            // Six bytes are needed to tell "<?xml" and a blank from other markup. At the end of
            // the input a shorter rest is judged as it is.
            if (left < 6 && !at_end) break;  // too short to tell yet
            // The blank matters: "<?xml-stylesheet" also begins with these five characters but is
            // an ordinary instruction.
            if (left >= 6 && std::memcmp(p, "<?xml", 5) == 0 &&
                (p[5] == ' ' || p[5] == '\t' || p[5] == '\n' || p[5] == '\r')) {
                r = TailResult::Next;
                break;
            }
            if (left >= 4 && std::memcmp(p, "<!--", 4) == 0) {
                // The search begins behind the opening, so that the dashes of "<!-->" do not count
                // as the closing ones as well.
                size_t end = pending.find("-->", i + 4);
                if (end == std::string::npos) break;
                // Lines are counted only once the end has been found; a comment that has to be
                // scanned again is not counted twice.
                for (size_t k = i; k < end; ++k) line += pending[k] == '\n';
                i = end + 3;
                continue;
            }
            if (left >= 2 && p[1] == '?') {
                size_t end = pending.find("?>", i + 2);
                if (end == std::string::npos) break;
                // Splits the instruction at its first whitespace: from "<?a  b c?>" come the
                // target "a" and the data "b c". Without whitespace the whole body is the target.
                std::string body = pending.substr(i + 2, end - i - 2);
                for (char b : body) line += b == '\n';
                size_t sp = body.find_first_of(" \t\r\n");
                std::string target = body.substr(0, sp);
                std::string data;
                if (sp != std::string::npos) {
                    size_t d = body.find_first_not_of(" \t\r\n", sp);
                    if (d != std::string::npos) data = body.substr(d);
                }
                // The name xml is reserved for the declaration, and a real one with a blank after
                // it was recognized above.
                if (target.empty() || target == "xml") {
                    r = TailResult::Junk;
                    break;
                }
                xml_add_pi(st, target.c_str(), data.c_str());
                i = end + 2;
                continue;
            }
            r = TailResult::Junk;
            break;
        }
        // Drops what was passed. From a line feed, a blank and an unfinished "<!-- x" only the
        // comment's beginning stays, and line has grown by one.
        pending.erase(0, i);
        // With no more bytes to come, an empty rest is a proper end, while a rest that was never
        // completed is junk.
        if (r == TailResult::NeedMore && at_end) {
            r = pending.empty() ? TailResult::Next : TailResult::Junk;
        }
        return r;
    }
};

// Owns the expat parser and the pseudo root for one read. Nodes hang below the root while the
// document is parsed, so leaving a reader function early deletes a partial tree through the
// destructor.
struct XmlReader {
    XmlParseState st{};
    XmlNode *root = nullptr;

    XmlReader(XmlContext *ctx, int mode, XmlConverter converter)
    {
        st.ctx = ctx;
        // An unknown mode is treated as 0.
        st.mode = mode >= 0 && mode <= 2 ? mode : 0;
        st.converter = converter;
        st.parser = XML_ParserCreate(nullptr);
        root = xml_new_node(ctx, XML_ELEMENT, "NULL", -1, nullptr);
        st.stack[0] = root;
        if (st.parser) {
            // Expat keeps this address for the callbacks, so the reader must stay where it was
            // constructed.
            XML_SetUserData(st.parser, &st);
            XML_SetElementHandler(st.parser, xml_on_start, xml_on_end);
            XML_SetCharacterDataHandler(st.parser, xml_on_text);
            XML_SetProcessingInstructionHandler(st.parser, xml_on_pi);
        }
    }
    ~XmlReader()
    {
        if (st.parser) XML_ParserFree(st.parser);
        if (root) xml_delete_nodes(root, root);
    }
    bool ready() const { return st.parser && root; }

    // Parses a chunk: false on a parser error (message in st.error).
    bool parse(const char *p, int n, bool final)
    {
        // The callback that ends the document stops the parser, which looks like an error here;
        // done tells the two apart.
        if (XML_Parse(st.parser, p, n, final) == XML_STATUS_ERROR && !st.done) {
            st.error = xml_parser_message(st.parser);
            return false;
        }
        return true;
    }
    std::string junk_message(const XmlTailScanner &t) const
    {
        char buf[256];
        std::snprintf(buf, sizeof buf, "Line: %d;Col: %ld; %s",
                      int(XML_GetCurrentLineNumber(st.parser)) + t.line - 1, 0L,
                      XML_ErrorString(XML_ERROR_JUNK_AFTER_DOC_ELEMENT));
        return buf;
    }
    int32_t result(char *error, int error_size)
    {
        st.finish_data();
        // The callbacks record their errors without stopping expat, so a parse that succeeded can
        // still fail here.
        if (!st.error.empty()) {
            xml_set_error(error, error_size, st.error);
            return 0;
        }
        XmlNode *first = root->firstChild;
        if (!first) return 0;
        // Takes the node out of the pseudo root before the destructor deletes that root with what
        // is below it.
        xml_place(first, nullptr, nullptr, XML_PLACE_DETACH);
        return first->handle;
    }
};

}  // namespace

int32_t xmlReadFromBufferExt(const char *buffer, int length, char *error, int error_size, int mode,
                             XmlContext *ctx, XmlConverter converter)
{
    _Utf8ToLocalConverter = converter;
    // The caller's message is emptied first, so invalid arguments return 0 with an empty text
    // instead of an old one.
    xml_set_error(error, error_size, "");
    if (!buffer || length < 0 || !ctx) return 0;
    XmlReader r(ctx, mode, converter);
    if (!r.ready()) return 0;
    // The whole input goes in as the final chunk, so a document that breaks off is reported as a
    // parser error.
    if (!r.parse(buffer, length, true)) {
        xml_set_error(error, error_size, r.st.error);
        return 0;
    }
    if (r.st.done) {
        XmlTailScanner t;
        int64_t at = r.st.done_at < length ? r.st.done_at : length;
        t.pending.assign(buffer + at, size_t(length - at));
        // A following "<?xml" is simply left alone; only the first document is returned. An error
        // from a callback is kept in preference to the junk message.
        if (t.scan(&r.st, true) == TailResult::Junk && r.st.error.empty()) r.st.error = r.junk_message(t);
    }
    return r.result(error, error_size);
}

int32_t xmlReadFromBuffer(const char *buffer, int length, char *error, int error_size, XmlContext *ctx,
                          XmlConverter converter)
{
    return xmlReadFromBufferExt(buffer, length, error, error_size, 0, ctx, converter);
}

int32_t xmlReadFromStreamExt(XmlStream *stream, char *error, int error_size, int mode, XmlContext *ctx,
                             XmlConverter converter)
{
    _Utf8ToLocalConverter = converter;
    xml_set_error(error, error_size, "");
    if (!stream || !ctx) return 0;
    XmlReader r(ctx, mode, converter);
    if (!r.ready()) return 0;
    const XmlStreamFunctions *fn = stream->functions;
    // Taken before the first read, because the stream may have to be set back relative to this
    // position.
    const int64_t start = fn->Tell(stream);
    int64_t total = 0;      // bytes read
    int64_t consumed = 0;   // bytes that belong to this document
    char chunk[XML_CHUNK];
    bool failed = false;
    XmlTailScanner tail;

    // The document up to the end of its element.
    while (!r.st.done) {
        int n = fn->Read(stream, chunk, XML_CHUNK);
        if (n < 0) {
            failed = true;
            break;
        }
        total += n;
        // An empty read is passed on as the final chunk, which makes expat complain about an
        // unfinished document. An error recorded by a callback ends the reading here after the
        // current chunk.
        if (!r.parse(chunk, n, n == 0) || !r.st.error.empty()) {
            failed = true;
            break;
        }
        if (n == 0) break;
        if (r.st.done) {
            // Turns the absolute end into an index within this chunk. With done_at 5000, total
            // 8192 and n 4096 the chunk began at 4096, so the document ends at index 904 and the
            // rest goes to the tail scanner.
            int64_t in_chunk = r.st.done_at - (total - n);
            if (in_chunk < 0) in_chunk = 0;
            if (in_chunk > n) in_chunk = n;
            tail.pending.assign(chunk + in_chunk, size_t(n - in_chunk));
        }
    }
    // If the document itself failed, everything read counts as consumed and the stream is not
    // moved back.
    consumed = total;
    if (!failed && r.st.done) {
        // What follows it, read in small pieces so that what is left over
        // stays within the last piece.
        for (;;) {
            TailResult t = tail.scan(&r.st, false);
            if (t == TailResult::Junk) {
                failed = true;
                if (r.st.error.empty()) r.st.error = r.junk_message(tail);
                break;
            }
            // The next document's declaration remains in pending and is therefore counted as
            // unread below.
            if (t == TailResult::Next) break;
            // Hand the pending bytes back so the next piece reads them again.
            int64_t k = int64_t(tail.pending.size());
            if (k && fn == &gXmlAlStream_FunctionTable && al_put_back(stream, k)) {
                total -= k;
                tail.pending.clear();
            }
            int n = fn->Read(stream, chunk, 64 + int(tail.pending.size()));
            if (n <= 0) {
                // No more bytes will come, so the rest is judged once more: a half-finished
                // comment that was waiting for more data is junk now.
                if (tail.scan(&r.st, true) == TailResult::Junk) {
                    failed = true;
                    if (r.st.error.empty()) r.st.error = r.junk_message(tail);
                }
                break;
            }
            total += n;
            tail.pending.append(chunk, size_t(n));
        }
        // Applies after junk as well, so the stream is then left in front of the bytes that did
        // not belong.
        consumed = total - int64_t(tail.pending.size());
    }
    if (failed && r.st.error.empty()) r.st.error = "";
    // Leave the stream at the first byte not consumed.
    int64_t unread = total - consumed;
    if (unread > 0) {
        if (fn == &gXmlAlStream_FunctionTable && al_put_back(stream, unread)) {
            // back in the runtime stream's buffer
        } else if (fn->IsBinaryModeCompatible(stream) && start >= 0) {
            // Used when the bytes are no longer in the window or the stream is of another kind;
            // the target is counted from where this read began.
            fn->Seek(stream, start + consumed, 0);
        } else {
            // Without usable byte positions the stream is rewound and read forward over the same
            // number of bytes.
            fn->Seek(stream, 0, 0);
            for (int64_t left = start + consumed; left > 0;) {
                int n = fn->Read(stream, chunk, int(left < XML_CHUNK ? left : XML_CHUNK));
                if (n <= 0) break;
                left -= n;
            }
        }
    }
    if (failed) {
        xml_set_error(error, error_size, r.st.error);
        return 0;
    }
    return r.result(error, error_size);
}

int32_t xmlReadFromStream(XmlStream *stream, char *error, int error_size, XmlContext *ctx,
                          XmlConverter converter)
{
    return xmlReadFromStreamExt(stream, error, error_size, 0, ctx, converter);
}

int32_t xmlReadFromAlStreamExt(Stream *stream, char *error, int error_size, int mode, XmlContext *ctx,
                               XmlConverter converter)
{
    if (!stream) {
        // Gives the same outcome as invalid arguments elsewhere: an empty message and a result of
        // 0.
        xml_set_error(error, error_size, "");
        return 0;
    }
    // The wrapper lives only for this call. The reading position stays in the runtime stream, so
    // the next call continues with the document that follows.
    XmlAlStream s;
    xmlInitAlStream(&s, stream);
    return xmlReadFromStreamExt(&s.base, error, error_size, mode, ctx, converter);
}

int32_t xmlReadFromAlStream(Stream *stream, char *error, int error_size, XmlContext *ctx,
                            XmlConverter converter)
{
    return xmlReadFromAlStreamExt(stream, error, error_size, 0, ctx, converter);
}

int32_t xmlRead(Stream *stream, char *error, int error_size, XmlContext *ctx)
{
    // Reads with whitespace mode 0, in which xml:space has no effect; xmlReadExt lets the caller
    // choose the mode.
    return xmlReadFromAlStreamExt(stream, error, error_size, 0, ctx, xmlUtf8ToZssConverter);
}
int32_t xmlReadExt(Stream *stream, char *error, int error_size, int mode, XmlContext *ctx)
{
    return xmlReadFromAlStreamExt(stream, error, error_size, mode, ctx, xmlUtf8ToZssConverter);
}
int32_t xmlReadBuffer(const char *buffer, int length, char *error, int error_size, XmlContext *ctx)
{
    // The text is converted from UTF-8 as in xmlRead, and length decides where the input ends, so
    // no terminator is needed.
    return xmlReadFromBufferExt(buffer, length, error, error_size, 0, ctx, xmlUtf8ToZssConverter);
}
int32_t xmlReadBufferExt(const char *buffer, int length, char *error, int error_size, int mode,
                         XmlContext *ctx)
{
    return xmlReadFromBufferExt(buffer, length, error, error_size, mode, ctx, xmlUtf8ToZssConverter);
}
