// Pack archives (see pack.h).
//
// Packing walks each input into an element list first, so that the header
// can carry the entry count and the total size, then writes the entries.
// Unpacking resolves every entry name component by component from a
// descriptor of the target directory (openat with O_NOFOLLOW), so that
// neither a name in the archive nor a link made from an earlier entry can
// lead a write outside the target.
#include "lib/al_1/pack.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/args.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/path.h"
#include "lib/hal/hal.h"

namespace {

// The three values are separate bits, so any mix of them, such as 1 | 2 = 3, differs from each
// single action and pack_command can refuse it by plain comparison.
constexpr int PACK_ACTION_PACK = 1, PACK_ACTION_UNPACK = 2, PACK_ACTION_LIST = 4;
constexpr size_t PACK_CHUNK = 65536;
// Both line limits count the characters before the line feed. A numeric line of 127 characters is
// still read, one of 128 is a format error.
constexpr int PACK_NUMBER_LINE = 127;
constexpr int PACK_NAME_LINE = 4095;
// One more than PACK_NAME_LINE: the longest storable name has 4095 characters and needs the zero
// end byte behind it.
constexpr int PACK_NAME_MAX = 4096;
// 50 is 0x32, that is MAL_FLAG_OWN, MAL_FLAG_HEADER and MAL_FLAG_ZERO. Without the header flag the
// blocks could not be given to mal_free one by one.
constexpr int PACK_ALLOC = 50;   // freeable, zero-filled, id 50 of the runtime allocator
constexpr long PACK_SIZE_LIMIT = 0x7fffffffL;

// Module state: one command per process.
char **sInNames;
// Number of used slots in sInNames. The slots hold borrowed pointers to the argument texts, not
// copies, so only the array itself is freed.
int NumInputPaths;
// Empty when no -o was given: packing then stops with the usage text, unpacking falls back to the
// working directory.
char sOutName[PACK_NAME_MAX];
int32_t actions;
int32_t ForceOverwrite;

void pack_add_arg(const char *path) { AddArgToArray(path); }

// The -i option goes through a function because it may be repeated and each path is appended; the
// others store into one variable. The empty last record ends the table.
const ArgumentOption alvpack_args[] = {
    {.name = "i", .kind = ARG_FUNCTION_ARG, .target = (void *)pack_add_arg, .value = 0},
    {.name = "o", .kind = ARG_STRING, .target = sOutName, .value = sizeof sOutName},
    {.name = "u", .kind = ARG_FLAG, .target = &actions, .value = PACK_ACTION_UNPACK},
    {.name = "l", .kind = ARG_FLAG, .target = &actions, .value = PACK_ACTION_LIST},
    {.name = "p", .kind = ARG_FLAG, .target = &actions, .value = PACK_ACTION_PACK},
    {.name = "f", .kind = ARG_FLAG, .target = &ForceOverwrite, .value = 1},
    {},
};

// ---------------------------------------------------------------- archive I/O

struct Archive {
    FILE *file = nullptr;
    std::string name;
};

// A line of at most `limit` characters without its line feed; false at the
// end of the data or for a longer line (the reader cannot resynchronise).
bool pack_read_line(FILE *f, int limit, std::string *line, bool *too_long)
{
    line->clear();
    *too_long = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        if (c == '\n')
            return true;
        // Tested after the line feed check, so a line of exactly `limit` characters passes. The
        // character that broke the limit has already been consumed, which is why no caller may go
        // on reading after this failure.
        if (int(line->size()) >= limit) {
            *too_long = true;
            return false;
        }
        line->push_back(char(c));
    }
    // Data that ends without a line feed also lands here, with *too_long false. Callers therefore
    // report a cut last line as a read failure and not as a bad format.
    return false;
}

// A numeric line as a signed decimal number: 0 with *value set, else the code.
int pack_read_number(FILE *f, long long *value)
{
    std::string line;
    bool too_long;
    if (!pack_read_line(f, PACK_NUMBER_LINE, &line, &too_long))
        return too_long ? PACK_BAD_FORMAT : PACK_READ_FAILED;
    errno = 0;
    // Only the leading number of the line is converted, and a line without one gives 0. Checking
    // the range is left to the callers, as each field has its own.
    long long v = std::strtoll(line.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return PACK_BAD_FORMAT;
    *value = v;
    return 0;
}

int pack_read_name(FILE *f, std::string *name)
{
    // Trims blanks from the end of the line, so a name ending in a blank would come back changed;
    // pack_check_storable refuses such names when packing. A line of blanks only yields an empty
    // name, which pack_safe_name rejects on unpacking.
    bool too_long;
    if (!pack_read_line(f, PACK_NAME_LINE, name, &too_long))
        return too_long ? PACK_BAD_FORMAT : PACK_READ_FAILED;
    while (!name->empty() && (name->back() == ' ' || name->back() == '\n'))
        name->pop_back();
    return 0;
}

int WriteArchiveHeader(FILE *f, uint32_t total, uint32_t count)
{
    // Three lines in the order that ReadArchiveHeader expects: version, total size, entry count.
    // They go out before any entry, so both figures must be final by now.
    if (std::fprintf(f, "%d\n%lu\n%lu\n", PACK_VERSION, (unsigned long)total,
                     (unsigned long)count) < 0) {
        PrintError(PACK_WRITE_FAILED, 2, nullptr);
        return PACK_WRITE_FAILED;
    }
    return 0;
}

int ReadArchiveHeader(FILE *f, int *version, long long *count)
{
    // The total must be read to reach the count behind it, but it is not compared with anything,
    // since the packer lets it wrap at 32 bits.
    long long v, total;
    int rc = pack_read_number(f, &v);
    if (rc == 0)
        rc = pack_read_number(f, &total);
    if (rc == 0)
        rc = pack_read_number(f, count);
    // The count must lie between 1 and INT_MAX, so an archive announcing no entries is refused.
    // The version matters later: unpack_archive counts entries differently for 1 and 2.
    if (rc == 0 && (v < 1 || v > 2 || *count <= 0 || *count > INT_MAX))
        rc = PACK_BAD_FORMAT;
    if (rc != 0) {
        PrintError(rc, 2, nullptr);
        return rc;
    }
    *version = int(v);
    return 0;
}

// One entry as read from the archive. The type is 1 for a directory, 2 for a file and 3 for a
// symbolic link; target is filled for type 3 only.
struct EntryHeader {
    std::string name, target;
    long long size = 0;
    int type = 0;
};

// Reads the lines in the order WriteEntryHeader puts them: name, size, type, and for a link its
// target. On success the stream stands at the first content byte of a file, or at the next entry.
// The fields may be used only when the result is 0.
int ReadEntryHeader(FILE *f, EntryHeader *e)
{
    int rc = pack_read_name(f, &e->name);
    if (rc != 0) {
        PrintError(rc, 1, nullptr);
        return rc;
    }
    long long type = 0;
    rc = pack_read_number(f, &e->size);
    if (rc == 0)
        rc = pack_read_number(f, &type);
    // Sizes are 32-bit signed values: a larger or negative one is no size
    // this format can hold.
    if (rc == 0 && (e->size < 0 || e->size > PACK_SIZE_LIMIT || type < 1 || type > 3))
        rc = PACK_BAD_FORMAT;
    // The narrowing loses nothing on success, because the type has been limited to 1 to 3. After a
    // failure the value is not used, as the next test looks at rc first.
    e->type = int(type);
    if (rc == 0 && e->type == 3)
        rc = pack_read_name(f, &e->target);
    if (rc != 0)
        PrintError(rc, 1, e->name.c_str());
    return rc;
}

// A file's content must follow at once and be exactly `size` bytes long, since nothing else marks
// where the next entry starts. Directories and links are written with size 0 and have no content.
int WriteEntryHeader(FILE *f, const char *name, uint32_t size, int type, const char *target)
{
    int n = std::fprintf(f, "%s\n%lu\n%d\n", name, (unsigned long)size, type);
    if (n >= 0 && type == 3)
        n = std::fprintf(f, "%s\n", target);
    if (n < 0) {
        PrintError(PACK_WRITE_FAILED, 1, nullptr);
        return PACK_WRITE_FAILED;
    }
    return 0;
}

// ------------------------------------------------------------------- packing

struct ElementList {
    // The array and every element in it, with its path, are owned by the list and released by
    // FreeCountedElements. count is the used part of room.
    PackElement **items = nullptr;
    int count = 0, room = 0;
};

// Why a text cannot stand in a name or link-target line as it is, or null:
// a line feed would end the line and start another entry, a blank at the
// end is trimmed by the reader, and a longer line is refused by it.
const char *pack_unstorable(const char *text)
{
    size_t n = std::strlen(text);
    if (std::memchr(text, '\n', n))
        return "holds a line feed";
    if (n > 0 && text[n - 1] == ' ')
        return "ends in a blank";
    if (n > size_t(PACK_NAME_LINE))
        return "is longer than 4095 characters";
    return nullptr;
}

// 0 when the archive keeps the entry's name (and a link's target) as they
// are; else the refusal, after a message naming the entry.
int pack_check_storable(const char *path, const char *target)
{
    // The name is judged first. A null target means that the entry is no link or that its target
    // is not known yet, and then the name alone decides.
    const char *why = pack_unstorable(path);
    if (why == nullptr && target == nullptr)
        return 0;
    std::fflush(stdout);
    if (why) {
        std::fprintf(stderr, "Error: the name \"%s\" %s: a pack archive cannot store it\n", path, why);
        return PACK_BAD_ARGUMENTS;
    }
    why = pack_unstorable(target);
    if (why == nullptr)
        return 0;
    std::fprintf(stderr, "Error: the target \"%s\" of symbolic link \"%s\" %s: a pack archive cannot store it\n",
                 target, path, why);
    return PACK_BAD_ARGUMENTS;
}

// Appends a copy of the path, because callers pass texts that do not last, such as the parent
// string built in CountElements. When it fails the list is still consistent and can be freed as
// usual.
int pack_add_element(ElementList *list, const char *path, uint32_t size, char kind)
{
    if (int rc = pack_check_storable(path, nullptr))
        return rc;
    // The list is full, or empty at the start. It grows in steps of 128 pointers: the first
    // element makes room for 128, the 129th for 256.
    if (list->count == list->room) {
        int room = list->room + 128;
        auto **items = static_cast<PackElement **>(
            mal_allocater(long(sizeof(PackElement *)) * room, PACK_ALLOC, 0));
        if (items == nullptr)
            return PACK_NO_MEMORY;
        if (list->items) {
            // Only the pointers move to the new array; the elements stay where they are, so their
            // addresses remain valid while the list grows.
            std::memcpy(items, list->items, sizeof(PackElement *) * size_t(list->count));
            mal_free(list->items);
        }
        list->items = items;
        list->room = room;
    }
    auto *e = static_cast<PackElement *>(mal_allocater(sizeof(PackElement), PACK_ALLOC, 0));
    if (e == nullptr)
        return PACK_NO_MEMORY;
    size_t len = std::strlen(path);
    // 18 is 0x12: the same kind of freeable block as PACK_ALLOC but without zero filling, as the
    // copy below writes every byte including the end byte.
    e->path = static_cast<char *>(mal_allocater(long(len) + 1, 18, 0));
    if (e->path == nullptr) {
        mal_free(e);
        return PACK_NO_MEMORY;
    }
    std::memcpy(e->path, path, len + 1);
    e->size = size;
    e->kind = kind;
    // Counted last, when both the element and its path exist, so FreeCountedElements meets no
    // half-made element.
    list->items[list->count++] = e;
    return 0;
}

// Also resets the list to its empty state, so that freeing it a second time finds nothing to
// release.
void FreeCountedElements(ElementList *list)
{
    for (int i = 0; i < list->count; i++) {
        mal_free(list->items[i]->path);
        mal_free(list->items[i]);
    }
    if (list->items)
        mal_free(list->items);
    *list = ElementList{};
}

void pack_perror(const char *format, const char *path)
{
    // The 64 extra bytes leave room for the words of the format around the longest name; snprintf
    // cuts whatever is longer still. The format must hold exactly one %s.
    char text[PACK_NAME_MAX + 64];
    std::snprintf(text, sizeof text, format, path);
    // Pending progress output goes out first, so that the message on the error stream appears
    // behind the entry it concerns.
    std::fflush(stdout);
    std::perror(text);
}

// A file's size as a 32-bit size of the format, or the refusal.
int pack_file_size(const char *path, int64_t size, uint32_t *out)
{
    // A file of 2147483647 bytes is the largest taken. The reader applies the same limit in
    // ReadEntryHeader, so a larger size would make an archive that cannot be read back.
    if (size > PACK_SIZE_LIMIT) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: file \"%s\" is too large to pack (2 GiB or more)\n", path);
        return PACK_BAD_ARGUMENTS;
    }
    *out = uint32_t(size);
    return 0;
}

// Lets "./a.vpk" and "a.vpk" compare equal when CountElements looks for the archive among its own
// inputs.
const char *pack_without_dot(const char *name) { return name[0] == '.' && name[1] ? name + 2 : name; }

// Fills the list in the order the entries will be written: for each input its parent directories,
// the input itself, then what lies below it. On failure the list keeps what was collected so far,
// and the caller must still free it.
int CountElements(const char *archive, char **inputs, int n, ElementList *list, uint32_t *total,
                  uint32_t *count)
{
    *total = 0;
    for (int i = 0; i < n; i++) {
        const char *path = inputs[i];
        // Parents first, so that unpacking finds each directory made.
        const char *rest = path;
        // A leading "./" is left out of the search for separators, so that "." does not become a
        // parent entry. The parents are still cut from the full path and keep the prefix.
        if (rest[0] == '.' && (rest[1] == '/' || rest[1] == '\\'))
            rest += 2;
        else if (rest[0] == '.' && rest[1] == '.' && (rest[2] == '/' || rest[2] == '\\'))
            rest += 3;
        char sep = std::strchr(rest, '/') ? '/' : '\\';
        // For "./src/lib/a.c" this adds "./src" and then "./src/lib". Inputs that share a parent
        // add it more than once, which does no harm because unpacking accepts a directory that
        // already exists.
        for (const char *p = std::strchr(rest, sep); p; p = std::strchr(p + 1, sep)) {
            std::string parent(path, size_t(p - path));
            if (int rc = pack_add_element(list, parent.c_str(), 0, 'd'))
                return rc;
        }
        struct stat st;
        // stat follows links, so an input that is itself a symbolic link is packed as the file or
        // directory it points to. Links met inside a directory are stored as links.
        if (stat(path, &st) != 0) {
            pack_perror("Could not access '%s'", path);
            return PACK_CANNOT_ACCESS;
        }
        if (!S_ISDIR(st.st_mode)) {
            uint32_t size;
            if (int rc = pack_file_size(path, st.st_size, &size))
                return rc;
            if (int rc = pack_add_element(list, path, size, 'f'))
                return rc;
            *total += size;
            continue;
        }
        if (int rc = pack_add_element(list, path, 0, 'd'))
            return rc;
        int handle = HAL_opentreeExt(path, nullptr, 0, HAL_DIR | HAL_FILE | HAL_LINK);
        if (handle < 0) {
            pack_perror("Could not open directory: %s\n", path);
            return PACK_CANNOT_ACCESS;
        }
        // Errors inside the loop are kept here and leave by break instead of return, so that the
        // handle is closed on every path.
        int rc = 0;
        while (HalDirEntry *e = HAL_readdir(handle, 0)) {
            char kind;
            uint32_t size = 0;
            if (e->type == HAL_DIR) {
                kind = 'd';
            } else if (e->type == HAL_LINK) {
                kind = 's';
                char target[PACK_NAME_MAX];
                // The target is read now only to refuse an unstorable one before the archive
                // header is written. If it cannot be read, the link is listed all the same and
                // ResolvSymLink reports the failure when its turn comes.
                int n = HAL_readlink(e->name, target, PACK_NAME_MAX);
                if (n >= 0 && n < PACK_NAME_MAX) {
                    target[n] = 0;
                    if ((rc = pack_check_storable(e->name, target)) != 0)
                        break;
                }
            } else if (e->type == HAL_FILE) {
                // The archive is already open for writing at this point and may lie inside a
                // packed directory; without this test it would be packed into itself.
                if (std::strcmp(pack_without_dot(e->name), pack_without_dot(archive)) == 0)
                    continue;
                kind = 'f';
                if ((rc = pack_file_size(e->name, e->size, &size)) != 0)
                    break;
                *total += size;   // the header's total is informative; it wraps
            } else {
                continue;
            }
            if ((rc = pack_add_element(list, e->name, size, kind)) != 0)
                break;
        }
        HAL_closedir(handle);
        if (rc)
            return rc;
    }
    *count = uint32_t(list->count);
    return 0;
}

// Copies exactly the number of bytes announced in the entry header, whatever the file has become
// since it was listed. buf must hold at least PACK_CHUNK bytes.
int PutFileToArchive(FILE *out, const PackElement *e, std::vector<char> &buf)
{
    int fd = open(e->path, O_RDONLY);
    if (fd < 0) {
        PrintError(PACK_CANNOT_CREATE, 1, e->path);
        return PACK_CANNOT_CREATE;
    }
    uint32_t left = e->size;
    int rc = 0;
    while (left > 0) {
        size_t want = left < PACK_CHUNK ? left : PACK_CHUNK;
        ssize_t got = read(fd, buf.data(), want);
        // An end of file here means that the file has shrunk since it was listed. That is an
        // error, because the header already promises more bytes and the reader would take the next
        // entry for content. A file that has grown is cut at the listed size.
        if (got <= 0) {
            rc = PACK_READ_FAILED;
            break;
        }
        if (std::fwrite(buf.data(), 1, size_t(got), out) != size_t(got)) {
            rc = PACK_CONTENT_FAILED;
            break;
        }
        left -= uint32_t(got);
    }
    close(fd);
    if (rc)
        PrintError(rc, 1, e->path);
    return rc;
}

int ResolvSymLink(const char *path, char *target)
{
    int n = HAL_readlink(path, target, PACK_NAME_MAX);
    // A result that fills the whole buffer may be a cut target, so it counts as a failure. What
    // passes is at most 4095 long and leaves room for the end byte, which readlink does not
    // supply.
    if (n < 0 || n >= PACK_NAME_MAX) {
        PrintError(PACK_LINK_FAILED, 1, path);
        return PACK_LINK_FAILED;
    }
    target[n] = 0;
    return 0;
}

int pack_archive(Archive &a)
{
    ElementList list;
    uint32_t total = 0, count = 0;
    // The whole list is built before the first byte is written, so a missing input or an
    // unstorable name stops the command with no entry in the archive.
    int rc = CountElements(a.name.c_str(), sInNames, NumInputPaths, &list, &total, &count);
    if (rc == 0)
        rc = WriteArchiveHeader(a.file, total, count);
    std::vector<char> buf(PACK_CHUNK);
    for (int i = 0; rc == 0 && i < list.count; i++) {
        const PackElement *e = list.items[i];
        if (e->kind == 'd') {
            rc = WriteEntryHeader(a.file, e->path, 0, 1, nullptr);
        } else if (e->kind == 'f') {
            std::printf("%-40s", e->path);
            rc = WriteEntryHeader(a.file, e->path, e->size, 2, nullptr);
            if (rc == 0)
                rc = PutFileToArchive(a.file, e, buf);
            if (rc == 0)
                std::printf(" packed\n");
        } else {
            std::printf("%-40s", e->path);
            char target[PACK_NAME_MAX];
            rc = ResolvSymLink(e->path, target);
            if (rc == 0)
                rc = WriteEntryHeader(a.file, e->path, 0, 3, target);
            if (rc == 0)
                std::printf(" symbolic link to %s\n", target);
        }
        if (rc) {
            std::fflush(stdout);
            std::fprintf(stderr, "Error: failure packing archive %s\n", a.name.c_str());
        }
    }
    // The stream has a large buffer, so a full disk may show only when the rest is flushed.
    if (rc == 0 && std::fflush(a.file) != 0) {
        PrintError(PACK_WRITE_FAILED, 1, a.name.c_str());
        rc = PACK_WRITE_FAILED;
    }
    // Reached after every outcome, also when CountElements stopped with a partly filled list.
    FreeCountedElements(&list);
    return rc;
}

// ----------------------------------------------------------------- unpacking

// An entry name the unpacker will write: relative, no ".." component, no
// backslash form, no empty name.
bool pack_safe_name(const std::string &name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
        (name.size() > 1 && name[1] == ':'))
        return false;
    // Compares whole components, so "a..b" passes while "a/../b" does not. The loop runs up to and
    // including the end of the name: for "a/.." the second round starts at 2, takes the last two
    // characters and refuses the name.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Splits a name into its components, dropping empty ones and ".".
std::vector<std::string> pack_components(const std::string &name)
{
    // "./src//lib/" gives "src" and "lib". A name such as "." gives no component at all, which
    // callers needing a last component must check for.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Opens (making when missing) the directories of parts[0, n) below base: a
// descriptor, or -1 with errno set; a component that is a symbolic link or
// no directory fails (ELOOP, ENOTDIR).
int pack_open_dirs(int base, const std::vector<std::string> &parts, size_t n)
{
    // Working on a duplicate leaves base open for the next entry. With n = 0 the duplicate itself
    // is returned, so the caller closes the result in every case.
    int fd = dup(base);
    for (size_t i = 0; fd >= 0 && i < n; i++) {
        // O_NOFOLLOW guards only the last component of a path, which is why the name is opened one
        // component at a time and not as a whole.
        int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is no failure: something made the name in the meantime, and the second openat
            // decides whether it is a real directory.
            if (mkdirat(fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
                close(fd);
                return -1;
            }
            next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // Closing the parent could overwrite errno, which the caller needs to report why the
        // component failed to open.
        int err = errno;
        close(fd);
        errno = err;
        fd = next;
    }
    return fd;
}

// State shared by all entries of one run. Files are reached through target_fd, which is -1 while
// listing; the target text serves only for messages.
struct Unpacker {
    int target_fd;
    std::string target;
    std::vector<char> buf = std::vector<char>(PACK_CHUNK);
};

int pack_unpack_dir(Unpacker &u, const EntryHeader &e)
{
    // Every component is a directory here, so the walk covers them all and does the making itself.
    // An entry named "." has none and simply opens the target.
    std::vector<std::string> parts = pack_components(e.name);
    int fd = pack_open_dirs(u.target_fd, parts, parts.size());
    if (fd < 0) {
        pack_perror("Error: Failed to create directory %s", (u.target + "/" + e.name).c_str());
        return PACK_CANNOT_ACCESS;
    }
    close(fd);
    return 0;
}

// Makes room for a new entry at dir/leaf: 0 when nothing is there (or -f
// removed what was), else the code.
int pack_clear_leaf(int dir, const char *leaf, const std::string &path)
{
    struct stat st;
    // Looks at the name itself, so a link pointing nowhere still counts as present. Any failure is
    // taken as nothing there; if that is wrong, the exclusive create or symlinkat of the caller
    // fails.
    if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!ForceOverwrite) {
        PrintError(PACK_WOULD_OVERWRITE, 1, path.c_str());
        return PACK_WOULD_OVERWRITE;
    }
    // Replaced, never written through: a link there is removed, not followed.
    if (S_ISDIR(st.st_mode) || unlinkat(dir, leaf, 0) != 0) {
        // A directory in the way is refused even with -f; only files, links and the like are
        // replaced.
        PrintError(PACK_CANNOT_CREATE, 1, path.c_str());
        return PACK_CANNOT_CREATE;
    }
    return 0;
}

int GetFileFromArchive(Unpacker &u, FILE *in, const EntryHeader &e)
{
    std::string path = u.target + "/" + e.name;
    std::vector<std::string> parts = pack_components(e.name);
    if (parts.empty())
        return PACK_BAD_FORMAT;
    int dir = pack_open_dirs(u.target_fd, parts, parts.size() - 1);
    if (dir < 0) {
        PrintError(PACK_CANNOT_CREATE, 1, path.c_str());
        return PACK_CANNOT_CREATE;
    }
    // Points into parts, which must stay unchanged until the last use of leaf.
    const char *leaf = parts.back().c_str();
    int rc = pack_clear_leaf(dir, leaf, path);
    int fd = -1;
    if (rc == 0) {
        // O_EXCL makes this fail if something took the name after pack_clear_leaf looked. The
        // archive holds no permissions, so the file gets 0666 less the process's umask.
        fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            PrintError(PACK_CANNOT_CREATE, 1, path.c_str());
            rc = PACK_CANNOT_CREATE;
        }
    }
    close(dir);
    if (rc)
        return rc;
    long long left = e.size;
    while (left > 0) {
        size_t want = left < (long long)PACK_CHUNK ? size_t(left) : PACK_CHUNK;
        size_t got = std::fread(u.buf.data(), 1, want, in);
        // On a short read the bytes that did arrive are still written below before the loop ends.
        // If that write fails too, its code replaces this one.
        if (got != want) {
            rc = PACK_READ_FAILED;
        }
        if (got > 0 && write(fd, u.buf.data(), got) != ssize_t(got))
            rc = PACK_WRITE_FAILED;
        if (rc)
            break;
        left -= (long long)got;
    }
    // Some file systems report a failed write only on close, so its result counts unless an
    // earlier error is already known.
    if (close(fd) != 0 && rc == 0)
        rc = PACK_WRITE_FAILED;
    if (rc)
        PrintError(rc, 1, path.c_str());
    return rc;
}

int CreateSymLink(Unpacker &u, const EntryHeader &e)
{
    std::string path = u.target + "/" + e.name;
    std::vector<std::string> parts = pack_components(e.name);
    if (parts.empty())
        return PACK_BAD_FORMAT;
    int dir = pack_open_dirs(u.target_fd, parts, parts.size() - 1);
    if (dir < 0) {
        PrintError(PACK_LINK_FAILED, 1, path.c_str());
        return PACK_LINK_FAILED;
    }
    // symlinkat does not replace an existing name, so the place has to be cleared first, under the
    // same -f rule as for files.
    int rc = pack_clear_leaf(dir, parts.back().c_str(), path);
    if (rc == 0 && symlinkat(e.target.c_str(), dir, parts.back().c_str()) != 0) {
        PrintError(PACK_LINK_FAILED, 1, path.c_str());
        rc = PACK_LINK_FAILED;
    }
    close(dir);
    return rc;
}

// Reads entries in sequence and either unpacks or lists them; target is used only when unpacking.
// The first failure ends the run, as the position of the next entry is then unknown.
int unpack_archive(Archive &a, bool unpack, const char *target)
{
    int version;
    long long count;
    int rc = ReadArchiveHeader(a.file, &version, &count);
    if (rc)
        return rc;
    Unpacker u{-1, target ? target : ""};
    if (unpack) {
        u.target_fd = open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (u.target_fd < 0) {
            pack_perror("Could not access '%s'", target);
            return PACK_CANNOT_ACCESS;
        }
    }
    // Counts toward the header's figure, which is not the number of entries read in a version 1
    // archive.
    long long counted = 0;
    while (rc == 0 && counted < count) {
        EntryHeader e;
        rc = ReadEntryHeader(a.file, &e);
        if (rc == 0) {
            std::printf("%-40s", e.name.c_str());
            if (unpack && !pack_safe_name(e.name)) {
                std::fflush(stdout);
                std::fprintf(stderr, "\nError: entry name \"%s\" leads outside the target", e.name.c_str());
                rc = PACK_BAD_FORMAT;
            } else if (unpack) {
                rc = e.type == 1 ? pack_unpack_dir(u, e)
                     : e.type == 2 ? GetFileFromArchive(u, a.file, e)
                                   : CreateSymLink(u, e);
            } else if (e.size > 0 && fseeko(a.file, off_t(e.size), SEEK_CUR) != 0) {
                PrintError(PACK_READ_FAILED, 1, e.name.c_str());
                rc = PACK_READ_FAILED;
            }
        }
        if (rc) {
            std::fflush(stdout);
            std::fprintf(stderr, "Error: failure %s archive %s\n", unpack ? "unpacking" : "reading",
                         a.name.c_str());
            break;
        }
        if (e.type == 3)
            std::printf(" symbolic link to %s\n", e.target.c_str());
        else
            std::printf(unpack ? " unpacked\n" : "\n");
        // Version 2 counts every entry, version 1 only files. With version 1 and a count of 2, a
        // directory followed by two files takes three rounds, and the loop ends after the second
        // file.
        if (version == 2 || e.type == 2)
            counted++;
    }
    // A listing that seeks past the end finds it only when the next entry
    // fails to read; a cut last file shows at once.
    if (rc == 0 && !unpack && std::ferror(a.file))
        rc = PACK_READ_FAILED;
    if (u.target_fd >= 0)
        close(u.target_fd);
    return rc;
}

// ------------------------------------------------------------ the command

int pack_check_inputs(bool packing)
{
    for (int i = 0; i < NumInputPaths; i++) {
        const char *path = sInNames[i];
        int rc = 0;
        struct stat st;
        if (std::strpbrk(path, "?*")) {
            std::fprintf(stderr, "Error: wildcards are not allowed\n");
            rc = PACK_BAD_ARGUMENTS;
        } else if (stat(path, &st) != 0) {
            pack_perror("Could not access '%s'", path);
            rc = PACK_CANNOT_ACCESS;
        }
        // Tested apart from the checks above, so one path can draw two messages, and this code
        // then wins. It applies to packing only: an archive to unpack may have an absolute path,
        // but pack_safe_name would refuse such an entry name.
        if (packing && (path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':'))) {
            std::fprintf(stderr, "Error: absolute paths (%s) are not allowed\n", path);
            rc = PACK_BAD_ARGUMENTS;
        }
        if (rc)
            return rc;
    }
    return 0;
}

bool pack_has_extension(const char *name)
{
    size_t n = std::strlen(name);
    // The comparison is case-sensitive, and the length test keeps the pointer from starting before
    // the name.
    return n >= 4 && std::strcmp(name + n - 4, ".vpk") == 0;
}

void pack_usage(const char *program)
{
    const char *name = program ? al_basename(program) : "vpack";
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Usage: %s [-p] -i path [-i path ...] -o archive.vpk [-f]\n"
                 "       %s -u -i archive.vpk [-o directory] [-f]\n"
                 "       %s -l -i archive.vpk\n\n"
                 "\t-p: pack the files and directories (at most %d) into the archive (default)\n"
                 "\t-u: unpack the archive into the directory (default: the working directory)\n"
                 "\t-l: list the archive\n"
                 "\t-f: overwrite an existing archive or existing files\n",
                 name, name, name, PACK_MAX_INPUTS);
}

int pack_command(int argc, char **argv)
{
    int first = parse_arguments(argc, argv, alvpack_args);
    if (actions == 0)
        actions = PACK_ACTION_PACK;
    if (actions != PACK_ACTION_PACK && actions != PACK_ACTION_UNPACK && actions != PACK_ACTION_LIST) {
        std::fprintf(stderr, "Error: Conflicting arguments provided.\n");
        return PACK_BAD_ARGUMENTS;
    }
    const bool packing = actions == PACK_ACTION_PACK;
    // A negative result is a parse failure, and one below argc means that arguments were left
    // over. Both end in the usage text, as does a missing input or, for packing, a missing output.
    if (first < 0 || first < argc || NumInputPaths == 0 || (packing && sOutName[0] == 0)) {
        pack_usage(argc > 0 ? argv[0] : nullptr);
        return PACK_BAD_ARGUMENTS;
    }
    if (!packing && NumInputPaths > 1) {
        std::fprintf(stderr, "Error: more that one input file specified\n");
        return PACK_BAD_ARGUMENTS;
    }
    if (int rc = pack_check_inputs(packing))
        return rc;

    char target[PACK_NAME_MAX] = "";
    if (!packing) {
        struct stat st;
        if (stat(sInNames[0], &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "Error: \"%s\" is not a file.\n", sInNames[0]);
            return PACK_BAD_ARGUMENTS;
        }
    }
    if (actions == PACK_ACTION_UNPACK) {
        // Both buffers have PACK_NAME_MAX bytes, so the copy is never cut.
        if (sOutName[0]) {
            std::snprintf(target, sizeof target, "%s", sOutName);
        } else if (!HAL_getcwd(target, sizeof target)) {
            std::fprintf(stderr, "Error: Unable to get current working directory\n");
            return PACK_NO_CWD;
        }
        struct stat st;
        if (stat(target, &st) != 0) {
            pack_perror("Could not access '%s'", target);
            return PACK_CANNOT_ACCESS;
        }
        if (!S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "Error: Could not unpack to file.\n");
            return PACK_BAD_ARGUMENTS;
        }
    }
    // Has to come before the fopen below, whose "wb" mode empties an existing file at once. The
    // check of the extension stands before it for the same reason.
    if (packing && !ForceOverwrite && access(sOutName, R_OK | W_OK) == 0) {
        std::fprintf(stderr, "File \"%s\" already exists.\n", sOutName);
        return PACK_WOULD_OVERWRITE;
    }
    Archive a;
    a.name = packing ? sOutName : sInNames[0];
    if (!pack_has_extension(a.name.c_str())) {
        std::fprintf(stderr, "Error: File \"%s\" should have .vpk extension\n", a.name.c_str());
        return PACK_BAD_ARGUMENTS;
    }
    a.file = std::fopen(a.name.c_str(), packing ? "wb" : "rb");
    if (a.file == nullptr) {
        std::fprintf(stderr, "Could not open \"%s\"\n", a.name.c_str());
        return PACK_CANNOT_ACCESS;
    }
    std::vector<char> iobuf(1 << 20);
    // The buffer must be set before the first read or write and must live until fclose, so iobuf
    // belongs to this scope and not to a helper.
    setvbuf(a.file, iobuf.data(), _IOFBF, iobuf.size());
    int rc = packing ? pack_archive(a) : unpack_archive(a, actions == PACK_ACTION_UNPACK, target);
    // fclose writes out what is still buffered, so its failure means an incomplete archive when
    // packing. After reading there is nothing to lose, and the result is ignored.
    if (std::fclose(a.file) != 0 && rc == 0 && packing) {
        PrintError(PACK_WRITE_FAILED, 1, a.name.c_str());
        rc = PACK_WRITE_FAILED;
    }
    return rc;
}

}  // namespace

int AddArgToArray(const char *path)
{
    // The array must have been allocated by parse_vpack_arguments before the first path arrives. A
    // refused path leaves the list as it was.
    if (NumInputPaths >= PACK_MAX_INPUTS) {
        std::fprintf(stderr, "Error: Maximum number (%d) of input files/directories reached\n",
                     PACK_MAX_INPUTS);
        return -1;
    }
    if (NumInputPaths > 0 && std::strcmp(sInNames[NumInputPaths - 1], path) == 0) {
        std::fprintf(stderr, "Error: Duplicate entry (%s) specified in input list\n", path);
        return -1;
    }
    sInNames[NumInputPaths++] = const_cast<char *>(path);
    return 0;
}

// Bit 1 of flags puts a line feed before the message, to leave the open progress line of an entry;
// bit 2 puts one behind it. A negative code only flushes. For example PACK_READ_FAILED with flags
// 1 and path a.txt prints, on a new line, Error: failure during read from file "'a.txt'."
void PrintError(int code, int flags, const char *path)
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (code < 0)
        return;
    std::string shown = path ? std::string("'") + path + "'." : "";
    if (flags & 1)
        std::fputc('\n', stderr);
    switch (code) {
    case PACK_BAD_FORMAT:
        std::fprintf(stderr, "Error: Unrecognized format of input file \"%s\"", shown.c_str());
        break;
    case PACK_READ_FAILED:
        std::fprintf(stderr, "Error: failure during read from file \"%s\"", shown.c_str());
        break;
    case PACK_WRITE_FAILED:
        std::fprintf(stderr, "Error: failure during write to file \"%s\"", shown.c_str());
        break;
    case PACK_CANNOT_CREATE:
        std::fprintf(stderr, "Error: failed to open output file \"%s\"", shown.c_str());
        break;
    case PACK_WOULD_OVERWRITE:
        std::fprintf(stderr, "Error: Could not overwrite existent file \"%s\"", shown.c_str());
        break;
    case PACK_NO_MEMORY:
        std::fprintf(stderr, "Error: Out of memory.");
        break;
    case PACK_LINK_FAILED:
        std::fprintf(stderr, "Error: Could not resolve symbolic link \"%s\"", shown.c_str());
        break;
    case PACK_CONTENT_FAILED:
        std::fprintf(stderr, "Error: failed to write file \"%s\" to archive", shown.c_str());
        break;
    default:
        std::fprintf(stderr, "Error: unknown error (errno=%d).\n", errno);
        break;
    }
    if (flags & 2)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

int parse_vpack_arguments(int argc, char **argv)
{
    // One slot more than there are arguments, so the request is never of size zero. This function
    // owns the array for the length of the command.
    sInNames = static_cast<char **>(mal_allocater(long(sizeof(char *)) * (argc + 1), PACK_ALLOC, 0));
    if (sInNames == nullptr)
        return PACK_NO_MEMORY;
    // All the work sits in one call, so its many early returns still pass through the cleanup
    // below.
    int rc = pack_command(argc, argv);
    std::fflush(stdout);
    mal_free(sInNames);
    sInNames = nullptr;
    // Reset together with the array, since a count left over would refer to freed slots. The
    // action, the output name and the -f flag keep their values, in line with one command per
    // process.
    NumInputPaths = 0;
    return rc;
}
