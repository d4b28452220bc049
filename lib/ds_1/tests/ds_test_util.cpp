// Helpers of the display library tests (see ds_test_util.h).
#include "lib/ds_1/tests/ds_test_util.h"

#include <memory>

namespace ds_test {

// Routes the display library's input, output and handler callbacks into memory held by file-level
// statics, so a test can script the bytes that go in and inspect the bytes and reports that come
// out. reset_link sets up the recorder, the output stream and an empty input in turn; a test may
// then call feed or capture_output again to replace just one stream.
static Reports the_reports;
static Stream *out_stream = nullptr;
static Stream *in_stream = nullptr;
static std::string in_bytes;

Reports &reports() { return the_reports; }

void record_reports()
{
    the_reports = Reports{};
    DsSetErrorHandler([](int level, const char *text, const char *report) {
        the_reports.errors.push_back(text);
        the_reports.reports.push_back(report);
        the_reports.levels.push_back(level);
    });
    DsSetMessageHandler([](const char *m) { the_reports.messages.push_back(m); });
    DsSetLogHandler(nullptr);
    DsSetFatalErrorHandler([](const char *t) { the_reports.fatals.push_back(t); });
}

void capture_output()
{
    if (out_stream) sclose(out_stream);
    out_stream = sopenVariableByteArray("w", 0, 0);
    ds_outstream = out_stream;
}

std::string output()
{
    unsigned char *start = nullptr;
    int length = 0;
    if (getByteArrayProperties(out_stream, &start, &length) < 0) return "";
    return std::string(reinterpret_cast<char *>(start), size_t(length));
}

void feed(const std::string &bytes)
{
    if (in_stream) sclose(in_stream);
    // Tests pass temporaries, so the bytes are copied into a static that outlives the call. The
    // old stream is closed first because it was opened on this same buffer.
    in_bytes = bytes;
    in_stream = sopenFixedByteArray(in_bytes.data(), int(in_bytes.size()), "r");
    ds_instream = in_stream;
    DsSetStreams(in_stream, ds_outstream);
}

void reset_link()
{
    DsCheckTables();
    ds_unicode = 0;
    ds_aborted = 0;
    ds_out.type = -1;
    _ds_print_message = _ds_print_event = _ds_auto_flush = _ds_synchronize = 0;
    record_reports();
    capture_output();
    feed("");
}

}  // namespace ds_test
