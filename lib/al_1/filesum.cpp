// Checksumming writers, block and line readers, Fletcher checksums and the
// lookup of compiled objects by name.
#include "lib/al_1/path.h"

#include "lib/al_1/lfn.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// --- checksumming writers ------------------------------------------------------

int write_string(Stream *stream, const char *text)
{
    // Bytes count as signed here, so 0xE4 adds -28, whereas write_blok adds bytes as unsigned. The
    // terminator is written too but adds nothing.
    int total = 0;
    for (const char *p = text; *p; p++) {
        sputc(static_cast<unsigned char>(*p), stream);
        total += static_cast<signed char>(*p);
    }
    sputc(0, stream);
    return total;
}

int write_short(Stream *stream, int value)
{
    // The high byte goes first whatever the machine's byte order: 0x1234 is written as 0x12, 0x34
    // and returns 18 + 52 = 70.
    unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    sputc(b[0], stream);
    sputc(b[1], stream);
    return b[0] + b[1];
}

int write_long(Stream *stream, long value)
{
    // Only the low 32 bits are written, high byte first, even where long is wider.
    uint32_t v = static_cast<uint32_t>(value);
    int total = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned char b = static_cast<unsigned char>(v >> shift);
        sputc(b, stream);
        total += b;
    }
    return total;
}

int write_blok(Stream *stream, const void *data, int count)
{
    // The sum covers only as many bytes as swrite_blok returns; a result of 0 or less gives 0.
    int written = swrite_blok(data, count, stream);
    int total = 0;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (int i = 0; i < written; i++)
        total += p[i];
    return total;
}

// --- readers --------------------------------------------------------------------

char *read_str(char *buffer, int size, FILE *file)
{
    if (!buffer || size <= 0 || !file || feof(file) || ferror(file))
        return nullptr;
    int n = 0;
    bool newline = false;
    while (n < size - 1) {
        int c = getc(file);
        if (c == EOF)
            break;
        if (c == '\n') {
            newline = true;
            break;
        }
        buffer[n++] = static_cast<char>(c);
    }
    // An empty line returns "" and only the end or an error gives null. A last line without a
    // newline is still returned, and a line longer than size - 1 comes in pieces over several
    // calls.
    if (n == 0 && !newline && size > 1)
        return nullptr;  // the end or an error before any character
    buffer[n] = '\0';
    return buffer;
}

int read_all(int fd, void *buffer, int count)
{
    char *p = static_cast<char *>(buffer);
    int total = 0;
    while (total < count) {
        int piece = count - total > 32767 ? 32767 : count - total;
        ssize_t n = read(fd, p + total, static_cast<size_t>(piece));
        if (n < 0 && errno == EINTR)
            continue;
        // An error discards the count even if earlier pieces are already in buffer. End of file
        // instead returns the shorter total.
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        total += static_cast<int>(n);
    }
    return total;
}

// --- Fletcher checksums -----------------------------------------------------------

unsigned fsum16(const void *data, size_t length)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    unsigned sum1 = 0;
    unsigned long long sum2 = 0;
    for (size_t i = 0; i < length; i++) {
        sum1 += p[i];
        // One subtraction is enough: sum1 is at most 254 before the addition, so at most 509 after
        // it.
        if (sum1 > 254)
            sum1 -= 255;
        sum2 += sum1;
    }
    // The low byte is the plain sum, the high byte the order-dependent one. For "ab" sum1 is 97,
    // then 195, and sum2 is 292, which leaves 37, so the result is 0x25C3.
    return sum1 | (static_cast<unsigned>(sum2 % 255) << 8);
}

// The part of a path that identifies a file: its name, or for the layout of
// compiled objects ("ordent2/oent2") the last directory and the name, since
// the name alone omits the first characters of the object's name.
unsigned fname_sum(const char *path)
{
    if (!path)
        return 0;
    const char *name = std::strrchr(path, '/');
    if (!name)
        return static_cast<unsigned>(fsum16(path, std::strlen(path)));
    name++;
    const char *dir_end = name - 1;
    const char *dir = dir_end;
    while (dir > path && dir[-1] != '/')
        dir--;
    size_t dir_len = static_cast<size_t>(dir_end - dir);
    // For "ordent2/oent2" the first letters agree and "ent" matches the directory from its fourth
    // character, so "ordent2/oent2" is summed whatever precedes it. For "src/main" only "main" is.
    // The length test keeps dir + 3 inside the directory name.
    if ((dir_len == 6 || dir_len == 7) && name[0] == dir[0] && std::strncmp(name + 1, dir + 3, 3) == 0)
        return fsum16(dir, std::strlen(dir));
    return fsum16(name, std::strlen(name));
}

// --- compiled objects ------------------------------------------------------------

int al_full_object_name(const char *name, char *out, size_t size)
{
    if (out && size > 0)
        out[0] = '\0';
    if (!name || !user_info.pacc[0])
        return 0;
    char logical[EXPLODE_PATH_MAX];
    int n = std::snprintf(logical, sizeof logical, "F_OBJ:%s", name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof logical)
        return 0;
    // state carries the search from one _explode_fname call to the next, so the same object must
    // serve the whole loop.
    ExplodeState state{};
    char candidate[EXPLODE_PATH_MAX];
    while (_explode_fname("_find_object", logical, candidate, 0, &state)) {
        Stream *s = sopen(candidate, "r");
        if (!s)
            continue;
        sclose(s);
        // The path handed out is last_exploded_fname, not candidate, so it must be copied after
        // this call. A path longer than size - 1 is cut, and the result is still 1.
        _explode_fname("_find_object", logical, candidate, 1, &state);
        if (out && size > 0) {
            std::strncpy(out, last_exploded_fname, size - 1);
            out[size - 1] = '\0';
        }
        return 1;
    }
    return 0;
}

int al_object_avail(const char *name)
{
    char path[EXPLODE_PATH_MAX];
    return al_full_object_name(name, path, sizeof path);
}
