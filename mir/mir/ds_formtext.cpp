// Screen text of forms and window sizes after resize events (see
// ds_formtext.h). A list that ends early (end of data) ends the drawing; the
// output is flushed in every case.
#include "mir/mir/ds_formtext.h"

#include <cstdint>

#include "headers/ds_proto.h"
#include "lib/al_1/stream.h"
#include "lib/ds_1/ds_text.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/process.h"

// Draws or skips the text records of a form's screen, reading the stream strictly forward, and
// answers size questions from the process's current event. The drawing loop and the skipping loop
// expect different record layouts, so each fits just its own kind of stream. Neither tells its
// caller that a list broke off. The two size functions share one checked lookup of a numbered
// event word.
void ds_decompress(Stream *stream, ProcessHeader *process, int window)
{
    if (stream && process) {
        for (;;) {
            unsigned char head[4];
            if (sread_blok(head, 4, stream) != 4 || head[3] == 0) break;
            // The length is one byte, so 255 text bytes and the closing zero just fill the buffer.
            char text[256];
            int n = head[3];
            if (sread_blok(text, n, stream) != n) break;
            text[n] = 0;
            ds_print_string(process->pid, window, head[0], head[1], text, int(head[2]) << 8);
        }
    }
    ds_flush();
}

void ds_decompress_skip(Stream *stream)
{
    if (!stream) return;
    for (;;) {
        if (sskip(stream, 3) != 0) return;
        int n = sgetc(stream);
        if (n <= 0) return;
        if (sskip(stream, 1 + int64_t(n)) != 0) return;
    }
}

static int ds_event_word(ProcessHeader *process, int window, int word)
{
    const auto *event = process ? static_cast<const int32_t *>(process->input_record) : nullptr;
    if (event && (event[0] == DsNresizeWindow || event[2] == window)) return event[word];
    _DsError(__FILE__, __LINE__, word == 3 ? "ds_get_width" : "ds_get_height", "wrong event type or window\n");
    return 0;
}

int ds_get_width(ProcessHeader *process, int window) { return ds_event_word(process, window, 3); }
int ds_get_height(ProcessHeader *process, int window) { return ds_event_word(process, window, 4); }
