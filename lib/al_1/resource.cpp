// Resources: registered arrays of named settings, resource files, the
// environment as override and export target, run-time command strings.
//
// The module owns the table of registered arrays (at most RES_MAX_ARRAYS)
// and the table of undefined resources, whose last entry is always empty so
// that it ends the table like any array. A bad line or command item is
// logged and skipped; it never stops a load.
#include "lib/al_1/resource.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/altext.h"
#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/decimal.h"
#include "lib/al_1/env.h"
#include "lib/al_1/escape.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"

// Turns setting texts into typed values stored at the address named in each resource descriptor.
// Arrays enter through al_add_resources, which applies their default texts; resource files arrive
// line by line through al_load_specified_res and res_apply_line. Both paths end in al_setres,
// which lets the environment override the text, stores it and may export it back. Command strings
// go through res_command instead, which looks resources up by environment name, demands
// RES_MUTABLE and changes integers in place. All paths share res_table without any locking, and an
// array must be registered, or passed in by the caller, before a file or command can reach its
// entries.
static ResourceTable res_table;
// The pointer slots behind the undefined resources, 32 per block; entry k
// uses slot k % 32 of block k / 32.
static std::vector<char **> res_undef_slots;

// Both the descriptor table and the pointer slots grow by this step, and res_add_undefined derives
// block and slot numbers from it, so the two must keep growing together.
static constexpr int RES_UNDEF_STEP = 32;
static constexpr int RES_LINE_MAX = 1023;
static constexpr uint32_t RES_TRACE_BIT = 0x800;

// The do-while wrapper makes the macro a single statement, so it can stand unbraced under an if,
// as the loaders use it.
#define RES_TRACE(...)                                   \
    do {                                                 \
        if (DEBUG_LEVEL & RES_TRACE_BIT)                 \
            std::fprintf(stderr, __VA_ARGS__);           \
    } while (0)

// Message texts of the runtime's text table, with the defaults as fallback
// while the table is not initialised.
static const char *res_text(const char *variable, const char *fallback)
{
    return variable ? variable : fallback;
}

// Every scan of an array stops here, so each array needs a closing entry with a null or empty
// name. A reserved slot must therefore carry some non-empty name, or it would cut off the entries
// behind it.
static bool res_is_end(const ResourceDescriptor *d)
{
    return d->name == nullptr || d->name[0] == 0;
}

static bool res_is_reserved(const ResourceDescriptor *d)
{
    return (d->flags & RES_RESERVED) != 0;
}

static uint32_t res_type(const ResourceDescriptor *d)
{
    return d->flags & RES_TYPE_MASK;
}

static bool res_is_integer(uint32_t type)
{
    return type == RES_SHORT || type == RES_INT || type == RES_LONG;
}

// The environment name of a resource: the given one, the name in upper case
// when none is given, or empty when the given one is empty.
static std::string res_env_name(const ResourceDescriptor *d)
{
    // An empty given name is returned as it is, and al_setres then neither reads nor writes the
    // environment. Only a null one falls back to the resource name, so "trace_dir" gives
    // "TRACE_DIR".
    if (d->env_name)
        return d->env_name;
    std::string upper = d->name ? d->name : "";
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// "yes"/"true" become "1", "no"/"false" become "0", without regard to case.
static const char *res_boolean_word(const char *text)
{
    // The result is either a literal or the argument itself, so it lives at least as long as the
    // argument and needs no freeing.
    if (strcasecmp(text, "yes") == 0 || strcasecmp(text, "true") == 0)
        return "1";
    if (strcasecmp(text, "no") == 0 || strcasecmp(text, "false") == 0)
        return "0";
    return text;
}

static int res_integer_base(const ResourceDescriptor *d)
{
    // Octal wins when both base flags are set.
    if (d->flags & RES_OCTAL)
        return 8;
    if (d->flags & RES_HEX)
        return 16;
    return 10;
}

static long res_to_integer(const ResourceDescriptor *d, const char *text)
{
    // Conversion stops at the first character that is no digit of the base, and a text without
    // digits gives 0. With RES_OCTAL "17" becomes 15; with RES_HEX both "1F" and "0x1F" become 31.
    return std::strtol(text, nullptr, res_integer_base(d));
}

// The address must not be null here; res_store and res_command check it before they call.
static void res_store_integer(const ResourceDescriptor *d, long value)
{
    switch (res_type(d)) {
    case RES_SHORT: *static_cast<int16_t *>(d->address) = static_cast<int16_t>(value); break;
    // RES_LONG variables are 32 bits wide here just like RES_INT ones, so a variable behind either
    // type must be an int32_t, not a platform long.
    case RES_INT:
    case RES_LONG: *static_cast<int32_t *>(d->address) = static_cast<int32_t>(value); break;
    default: break;
    }
}

static long res_load_integer(const ResourceDescriptor *d)
{
    switch (res_type(d)) {
    case RES_SHORT: return *static_cast<int16_t *>(d->address);
    case RES_INT:
    case RES_LONG: return *static_cast<int32_t *>(d->address);
    default: return 0;
    }
}

// The text after escape decoding (unless the resource is raw).
static std::string res_decoded(const ResourceDescriptor *d, const char *text)
{
    if (d->flags & RES_RAW)
        return text;
    // The buffer has the length of the raw text plus its null, which relies on make_string never
    // producing more characters than it reads.
    std::string out(std::strlen(text) + 1, '\0');
    make_string(text, out.data());
    // The string is cut at the first null byte, so the length matches what C string readers of the
    // value will see.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Converts the text by type and stores it; -1 for an unknown type.
static int res_store(ResourceDescriptor *d, const char *text)
{
    uint32_t type = res_type(d);
    // Type 0 is let through so that it reaches the default case and is logged as a bad type; a
    // known type without a variable fails silently.
    if (d->address == nullptr && type != 0) {
        return -1;
    }
    switch (type) {
    case RES_CHAR:
        *static_cast<char *>(d->address) = res_decoded(d, text).c_str()[0];
        return 0;
    case RES_SHORT:
    case RES_INT:
    case RES_LONG:
        res_store_integer(d, res_to_integer(d, text));
        return 0;
    // Floating-point texts go through vorn_atof and not strtod, so what counts as a number is
    // decided there.
    case RES_FLOAT:
        *static_cast<float *>(d->address) = static_cast<float>(vorn_atof(text));
        return 0;
    case RES_DOUBLE:
        *static_cast<double *>(d->address) = vorn_atof(text);
        return 0;
    case RES_ARRAY: {
        if (d->size <= 0)
            return -1;
        std::string value = res_decoded(d, text);
        // At most size - 1 bytes are copied so that the closing null fits: with size 8, a text of
        // 10 characters is stored as its first 7. Truncation is not reported.
        size_t n = value.size() < static_cast<size_t>(d->size - 1) ? value.size()
                                                                    : static_cast<size_t>(d->size - 1);
        char *target = static_cast<char *>(d->address);
        std::memcpy(target, value.data(), n);
        target[n] = 0;
        return 0;
    }
    case RES_STRING:
        // The previous copy may still be referenced by its reader: keep it.
        *static_cast<char **>(d->address) = mal_strsave(res_decoded(d, text).c_str(), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
        return 0;
    // The base flags have no effect on bytes; the text is read as decimal and only its low eight
    // bits are kept, so "300" is stored as 44.
    case RES_BYTE:
        *static_cast<unsigned char *>(d->address) =
            static_cast<unsigned char>(std::strtol(text, nullptr, 10));
        return 0;
    default:
        log_mesg(__FILE__, __LINE__, "resource", 0,
                 res_text(AL_BADRESTYPE, "Bad resource type for '%s'\n"), d->name);
        return -1;
    }
}

// Order matters: the environment is consulted first, then the text is normalised, stored and
// finally exported. With functions 0 the set function is bypassed, so a set function may call back
// with 0 and reach res_store instead of itself. Returns 0, or -1 when there is no text, or when
// storing or exporting fails.
int al_setres(ResourceDescriptor *d, const char *text, int functions)
{
    if (d == nullptr || res_is_end(d))
        return -1;
    std::string env = res_env_name(d);
    bool env_usable = (d->flags & RES_ENV) && !env.empty();

    // The environment may override the resource.
    if (env_usable && !(d->flags & RES_EXPORTED_DEFAULT)) {
        // A non-empty variable replaces whatever the caller passed, a value from a file included;
        // an empty one counts as unset. RES_EXPORTED_DEFAULT blocks this because the variable then
        // holds our own export: a default "5" exported earlier would otherwise defeat a later
        // setting to "7".
        const char *value = std::getenv(env.c_str());
        if (value && *value)
            text = value;
    }
    // Checked only after the environment, which can supply a value even when the caller has none.
    if (text == nullptr)
        return -1;
    // This compares pointers and has to come before the boolean words are replaced: a default
    // "yes" turns into the literal "1" below and would no longer be recognised as the default.
    bool is_default = text == d->default_text;

    // Boolean words for every type but texts.
    uint32_t type = res_type(d);
    if (type != RES_ARRAY && type != RES_STRING)
        text = res_boolean_word(text);

    RES_TRACE("Setting resource '%s' to '%s'\n", d->name, text);

    // The same stored default counts as default; an equal copy does not.
    if (!is_default)
        d->flags |= RES_CHANGED;

    // Store, through the set function when one is allowed.
    int rc;
    if (functions && (d->flags & RES_SETFUN) && d->set_function)
        rc = d->set_function(d, text) < 0 ? -1 : 0;
    else
        rc = res_store(d, text);
    if (rc < 0)
        return -1;

    // Export to the environment.
    bool export_now = (d->flags & RES_EXPORT) ||
                      ((d->flags & RES_EXPORT_CHANGED) && (d->flags & RES_CHANGED));
    if ((d->flags & RES_ENV) && !env.empty() && export_now) {
        // What is exported is the text after boolean replacement and escape decoding, so an
        // integer resource set to "yes" appears as NAME=1.
        std::string effective = res_decoded(d, text);
        size_t len = env.size() + 1 + effective.size() + 1;
        char *block = static_cast<char *>(mal_allocater(static_cast<long>(len), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
        std::snprintf(block, len, "%s=%s", env.c_str(), effective.c_str());
        // putenv puts the block itself into the environment instead of a copy, so after success it
        // must stay allocated and unchanged; it is freed only when the call fails.
        if (putenv(block) != 0) {
            mal_free(block);
            log_mesg(__FILE__, __LINE__, "resource", 0,
                     "Variable %s could not be added to environment", env.c_str());
            return -1;
        }
        // Remembers that the variable now holds an unchanged default, so the next al_setres does
        // not take it for an override by the user.
        if (!(d->flags & RES_CHANGED))
            d->flags |= RES_EXPORTED_DEFAULT;
    }
    return 0;
}

// Finds a resource by name in `array`, or in every registered array when it
// is null; reserved slots are skipped.
static ResourceDescriptor *res_find_in(ResourceDescriptor *array, const char *name)
{
    for (ResourceDescriptor *d = array; d && !res_is_end(d); ++d)
        if (!res_is_reserved(d) && std::strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}

static ResourceDescriptor *res_find_registered(const char *name)
{
    // Arrays are searched in slot order, so when two of them hold the same name the one in the
    // lower slot wins. Null slots are passed over by res_find_in.
    for (ResourceDescriptor *array : res_table.added_resources)
        if (ResourceDescriptor *d = res_find_in(array, name))
            return d;
    return nullptr;
}

static ResourceDescriptor *res_find_undefined(const char *name)
{
    return res_find_in(res_table.undef_resources, name);
}

// A new undefined resource (type 0x80, variable one pointer slot). The
// table grows whenever the next free entry would be its last one.
static ResourceDescriptor *res_add_undefined(const char *name)
{
    ResourceTable &t = res_table;
    if (t.undef_resources == nullptr) {
        // The zero flag matters: an entry with a null name is the end mark, so a fresh table is
        // already a valid empty array.
        t.undef_resources = static_cast<ResourceDescriptor *>(
            mal_allocater(RES_UNDEF_STEP * sizeof(ResourceDescriptor), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
        t.undef_capacity = RES_UNDEF_STEP;
        res_undef_slots.push_back(
            static_cast<char **>(mal_allocater(RES_UNDEF_STEP * sizeof(char *), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0)));
    }
    int k = 0;
    while (!res_is_end(&t.undef_resources[k]))
        ++k;
    // Keeps the last entry free as the end mark. With capacity 32, entry 31 triggers growth to 64
    // and is then used, leaving entries 32 to 63 empty.
    if (k == t.undef_capacity - 1) {
        int grown = t.undef_capacity + RES_UNDEF_STEP;
        // The table may move here, so descriptor pointers obtained earlier for undefined resources
        // must not be kept across an insertion. The pointer slots sit in separate blocks that
        // never move, so the address fields stay valid.
        t.undef_resources = static_cast<ResourceDescriptor *>(
            mal_realloc(t.undef_resources, static_cast<long>(grown * sizeof(ResourceDescriptor))));
        // The added part of the table has to be cleared by hand, since the end mark is looked for
        // in it.
        for (int i = t.undef_capacity; i < grown; ++i)
            t.undef_resources[i] = ResourceDescriptor{};
        t.undef_capacity = grown;
        res_undef_slots.push_back(
            static_cast<char **>(mal_allocater(RES_UNDEF_STEP * sizeof(char *), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0)));
    }
    ResourceDescriptor *d = &t.undef_resources[k];
    *d = ResourceDescriptor{};
    d->name = mal_strsave(name, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    // Entry 33, for example, uses slot 1 of block 1. The slot is still null until a value is
    // stored, which al_getres_by_name reads as an empty text.
    d->address = &res_undef_slots[static_cast<size_t>(k / RES_UNDEF_STEP)][k % RES_UNDEF_STEP];
    d->flags = RES_STRING;
    // Empty rather than null, so that res_env_name does not derive an environment name from the
    // resource name.
    d->env_name = "";
    return d;
}

// Registered arrays take precedence; an undefined resource is looked up or created only while
// AllowUndefResources is set, and otherwise an unknown name gives -1.
int al_setres_by_name(const char *name, const char *text, int functions)
{
    if (name == nullptr || *name == 0)
        return -1;
    if (ResourceDescriptor *d = res_find_registered(name))
        return al_setres(d, text, functions);
    if (!res_table.AllowUndefResources)
        return -1;
    ResourceDescriptor *d = res_find_undefined(name);
    if (d == nullptr) {
        d = res_add_undefined(name);
        RES_TRACE("Inserted undefined resource '%s'\n", name);
    }
    return al_setres(d, text, functions);
}

// Adding the same array again succeeds without applying its defaults a second time. The array is
// stored by pointer and written to later, so it must outlive its registration.
int al_add_resources(ResourceDescriptor *array)
{
    if (array == nullptr)
        return -1;
    int free_slot = -1;
    // The loop runs through all slots even after a free one is found, because the array may
    // already stand in a later slot.
    for (int i = 0; i < RES_MAX_ARRAYS; ++i) {
        if (res_table.added_resources[i] == array)
            return 0;
        if (res_table.added_resources[i] == nullptr && free_slot < 0)
            free_slot = i;
    }
    if (free_slot < 0) {
        log_mesg(__FILE__, __LINE__, "resource", 0,
                 res_text(AL_MAXRES, "Can't add more resources. Limit is %d arrays\n"),
                 RES_MAX_ARRAYS);
        return -1;
    }
    res_table.added_resources[free_slot] = array;
    // Entries already marked changed keep their value. A default that cannot be stored does not
    // undo the registration, since the result of al_setres is not looked at.
    for (ResourceDescriptor *d = array; !res_is_end(d); ++d)
        if (!res_is_reserved(d) && d->default_text && !(d->flags & RES_CHANGED))
            al_setres(d, d->default_text, 1);
    return 0;
}

int al_addres_reserved(const ResourceDescriptor *descriptor, ResourceDescriptor *array)
{
    if (descriptor == nullptr || res_is_end(descriptor))
        return -1;
    // Takes the first reserved slot in order and overwrites it with the descriptor. An entry of
    // the same name met before that slot ends the search too and counts as success, leaving the
    // existing entry untouched.
    auto place = [&](ResourceDescriptor *a, int &rc) {
        for (ResourceDescriptor *d = a; d && !res_is_end(d); ++d) {
            if (res_is_reserved(d)) {
                *d = *descriptor;
                // The copy must not stay reserved, or lookups would skip it and the next call
                // would overwrite it.
                d->flags &= ~static_cast<uint32_t>(RES_RESERVED);
                rc = 0;
                return true;
            }
            if (std::strcmp(d->name, descriptor->name) == 0) {
                log_mesg(__FILE__, __LINE__, "add resource", 0,
                         "Resource '%s' already exists (ignored)", descriptor->name);
                rc = 0;
                return true;
            }
        }
        return false;
    };
    int rc = -1;
    if (array) {
        if (place(array, rc))
            return rc;
    } else {
        for (ResourceDescriptor *a : res_table.added_resources)
            if (a && place(a, rc))
                return rc;
    }
    log_mesg(__FILE__, __LINE__, "add resource", 0,
             "Resource '%s' could not be added (no reserved entries available)", descriptor->name);
    return -1;
}

// Marks a resource as changeable by command strings; without this flag, set here or in the
// descriptor itself, res_command refuses it. The function may be null, in which case nothing is
// called after a change. Undefined resources are not searched.
int al_setres_mutfun(const char *name, ResourceChangeFunction function, ResourceDescriptor *array)
{
    ResourceDescriptor *d = nullptr;
    if (name)
        d = array ? res_find_in(array, name) : res_find_registered(name);
    if (d == nullptr) {
        log_mesg(__FILE__, __LINE__, "change resource", 0,
                 res_text(AL_RESNOTFND, "Resource '%s' not found\n"), name ? name : "");
        return -1;
    }
    d->flags |= RES_MUTABLE;
    d->change_function = function;
    return 0;
}

// Dots and stars are dropped because they separate class and name in a resource line, so a class
// containing them could never match: "My.Prog" becomes "myprog". The out buffer needs room for the
// program name and its null.
char *cvt_class_name(char *out, const char *program)
{
    char *o = out;
    for (const char *p = program; p && *p; ++p) {
        if (*p == '.' || *p == '*')
            continue;
        *o++ = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    *o = 0;
    return out;
}

static const char *res_progname()
{
    const char *name = BasePrognameGet();
    return name && *name ? name : nullptr;
}

static std::string res_class()
{
    const char *program = res_progname();
    std::string out(program ? std::strlen(program) + 1 : 1, '\0');
    cvt_class_name(out.data(), program ? program : "");
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Registers only `array` while it lives; the other arrays come back after.
class ResOnlyArray {
public:
    explicit ResOnlyArray(ResourceDescriptor *array) : active_(array != nullptr)
    {
        if (!active_)
            return;
        // The whole table is set aside and only slot 0 filled, so name lookups see this array
        // alone. Anything registered while the object lives is lost when the destructor copies the
        // old table back.
        std::memcpy(saved_, res_table.added_resources, sizeof saved_);
        std::memset(res_table.added_resources, 0, sizeof saved_);
        res_table.added_resources[0] = array;
        saved_allow_ = res_table.AllowUndefResources;
        // Names missing from the array must fail instead of becoming undefined resources.
        res_table.AllowUndefResources = 0;
    }
    ~ResOnlyArray()
    {
        if (!active_)
            return;
        std::memcpy(res_table.added_resources, saved_, sizeof saved_);
        res_table.AllowUndefResources = saved_allow_;
    }
    ResOnlyArray(const ResOnlyArray &) = delete;
    ResOnlyArray &operator=(const ResOnlyArray &) = delete;

private:
    bool active_;
    int saved_allow_ = 0;
    ResourceDescriptor *saved_[RES_MAX_ARRAYS] = {};
};

// Owns an open stream and closes it on every way out of the loader; copying is forbidden because
// two owners would close it twice.
class ResStream {
public:
    explicit ResStream(Stream *s) : s_(s) {}
    ~ResStream()
    {
        if (s_)
            sclose(s_);
    }
    ResStream(const ResStream &) = delete;
    ResStream &operator=(const ResStream &) = delete;
    Stream *get() const { return s_; }

private:
    Stream *s_;
};

// Reads one line (without its line end) into `line`; false at the end.
// `too_long` is set when the line had more than RES_LINE_MAX characters
// (the rest of it is consumed).
static bool res_read_line(Stream *s, std::string &line, bool &too_long)
{
    line.clear();
    too_long = false;
    int c = sgetc(s);
    if (c < 0)
        return false;
    while (c >= 0 && c != '\n') {
        // One character beyond the limit is kept, both to tell an overlong line and to leave room
        // for a carriage return: 1023 characters followed by "\r\n" still fit after the return is
        // removed. Further characters are read but dropped, so the next call starts on a new line.
        if (line.size() < RES_LINE_MAX + 1)
            line.push_back(static_cast<char>(c));
        c = sgetc(s);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > RES_LINE_MAX)
        too_long = true;
    return true;
}

static bool res_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Splits and applies one line; returns 1 when a value was set.
static int res_apply_line(std::string &line, int number, const char *file,
                          const std::string &program_class)
{
    size_t p = 0;
    while (p < line.size() && res_blank(line[p]))
        ++p;
    if (p == line.size() || line[p] == '#' || line[p] == '!' || line[p] == '\n')
        return 0;
    // One leading star or dot is a wildcard without a class, so "*name: value" applies to every
    // program.
    if (line[p] == '*' || line[p] == '.')
        ++p;
    size_t colon = line.find(':', p);
    if (colon == std::string::npos) {
        log_mesg(__FILE__, __LINE__, "resource", 0, "Missing ':' at line %d of %s\n", number, file);
        return 0;
    }
    size_t separator = line.find_first_of("*.", p);
    std::string line_class;
    // A separator counts only in front of the colon. In "path: a.b" the dot belongs to the value
    // and the line has no class, while "prog.path: a.b" has the class "prog".
    bool has_class = separator != std::string::npos && separator < colon;
    if (has_class) {
        line_class = line.substr(p, separator - p);
        // Lowered to match program_class, which cvt_class_name has already lowered.
        for (char &c : line_class)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        p = separator + 1;
    }
    std::string name = line.substr(p, colon - p);
    size_t v = colon + 1;
    while (v < line.size() && res_blank(line[v]))
        ++v;
    size_t end = line.size();
    while (end > v && res_blank(line[end - 1]))
        --end;
    // This check precedes the class comparison, so a line without a value is logged even when it
    // is meant for another program.
    if (end == v) {
        log_mesg(__FILE__, __LINE__, "resource", 0,
                 res_text(AL_UNEXEOL, "Unexpected end of line at line %d in file %s\n"), number,
                 file);
        return 0;
    }
    if (has_class && line_class != program_class) {
        RES_TRACE("Skip %s.%s\n", line_class.c_str(), name.c_str());
        return 0;
    }
    std::string value = line.substr(v, end - v);
    return al_setres_by_name(name.c_str(), value.c_str(), 1) == 0 ? 1 : 0;
}

int al_load_specified_res(const char *path, ResourceDescriptor *array)
{
    // Without a program name there is no class to compare the lines with, so nothing is loaded. On
    // success the result is the number of values set, and 0 is not an error.
    if (res_progname() == nullptr) {
        log_mesg(__FILE__, __LINE__, "user", 0, "Program error: progname unknown");
        return -1;
    }
    if (path == nullptr || *path == 0)
        return -1;
    // A leading '@' hands the rest of the path to sopen directly. Otherwise the path is passed as
    // an argument to "%s", so percent signs in it are not taken as formats.
    ResStream stream(path[0] == '@' ? sopen(path + 1, "rt") : open_vse_file("%s", path));
    if (stream.get() == nullptr)
        return -1;
    std::string file = get_last_exploded_fname_ptr() ? get_last_exploded_fname_ptr() : path;

    ResOnlyArray only(array);
    if (array)
        RES_TRACE("Loading a specified resource\n");
    std::string program_class = res_class();
    RES_TRACE("Loading resource file %s (class = %s)\n", file.c_str(), program_class.c_str());

    int set = 0, number = 0;
    std::string line;
    bool too_long = false;
    while (res_read_line(stream.get(), line, too_long)) {
        ++number;
        if (too_long) {
            log_mesg(__FILE__, __LINE__, "resource", 0,
                     "Line %d of %s longer than %d characters (ignored)\n", number, file.c_str(),
                     RES_LINE_MAX);
            continue;
        }
        set += res_apply_line(line, number, file.c_str(), program_class);
    }
    return set;
}

int al_loadres(const char *path)
{
    int saved = res_table.AllowUndefResources;
    // Loading without a specific array also accepts names nobody registered, which become
    // undefined resources. The earlier setting is put back afterwards whatever the result.
    res_table.AllowUndefResources = 1;
    int rc = al_load_specified_res(path, nullptr);
    res_table.AllowUndefResources = saved;
    return rc;
}

// Writes the current value as text and returns 1, not 0, on success. The out buffer has to hold
// the longest text the resource can have plus its null. Integers are printed in decimal even when
// they are read as octal or hexadecimal.
int al_getres_by_name(const char *name, char *out)
{
    if (name == nullptr || out == nullptr)
        return -1;
    ResourceDescriptor *d = res_find_registered(name);
    if (d == nullptr)
        d = res_find_undefined(name);
    if (d == nullptr || d->address == nullptr)
        return -1;
    switch (res_type(d)) {
    case RES_CHAR: std::sprintf(out, "%c", *static_cast<char *>(d->address)); break;
    case RES_SHORT:
    case RES_INT:
    case RES_LONG: std::sprintf(out, "%ld", res_load_integer(d)); break;
    case RES_FLOAT: std::sprintf(out, "%f", static_cast<double>(*static_cast<float *>(d->address))); break;
    case RES_DOUBLE: std::sprintf(out, "%f", *static_cast<double *>(d->address)); break;
    case RES_ARRAY: std::strcpy(out, static_cast<char *>(d->address)); break;
    case RES_STRING: {
        const char *text = *static_cast<char **>(d->address);
        std::strcpy(out, text ? text : "");
        break;
    }
    case RES_BYTE: std::sprintf(out, "%d", *static_cast<unsigned char *>(d->address)); break;
    default: return -1;
    }
    return 1;
}

// Finds a resource for a command by its environment name (only resources
// that have one; reserved slots skipped).
static ResourceDescriptor *res_find_by_env(const char *name)
{
    // Commands name a resource by its environment name, so "TRACE_DIR" finds one called
    // "trace_dir" that has RES_ENV and no name of its own. The comparison is case-sensitive.
    for (ResourceDescriptor *array : res_table.added_resources)
        for (ResourceDescriptor *d = array; d && !res_is_end(d); ++d)
            if (!res_is_reserved(d) && (d->flags & RES_ENV) && res_env_name(d) == name)
                return d;
    return nullptr;
}

// Applies one well-formed command item; false when it failed.
static bool res_command(const std::string &name, char op, const std::string &raw_value)
{
    ResourceDescriptor *d = res_find_by_env(name.c_str());
    if (d == nullptr) {
        log_mesg(__FILE__, __LINE__, "resource update", LOG_KIND_WARNING,
                 "WARNING: Resource '%s' was not found (ignored)\n", name.c_str());
        return false;
    }
    // Being found is not enough: resources are fixed at run time unless marked mutable.
    if (!(d->flags & RES_MUTABLE)) {
        log_mesg(__FILE__, __LINE__, "resource update", LOG_KIND_WARNING,
                 "WARNING: Resource '%s' cannot be changed at run time (ignored)\n", name.c_str());
        return false;
    }
    uint32_t type = res_type(d);
    const char *value = raw_value.c_str();
    if (type != RES_ARRAY && type != RES_STRING)
        value = res_boolean_word(value);
    RES_TRACE("Updating resource '%s' ('%c''%s')\n", name.c_str(), op, value);

    if ((d->flags & RES_SETFUN) && d->set_function) {
        RES_TRACE("Starting resource conversion function for resource '%s'\n", d->name);
        if (d->set_function(d, value) < 0)
            return false;
    } else {
        if (res_is_integer(type)) {
            if (d->address == nullptr)
                return false;
            if ((d->flags & (RES_OCTAL | RES_HEX)) && !(d->flags & RES_CHANGED))
                res_store_integer(d, 0);
        } else if (op != '=') {
            log_mesg(__FILE__, __LINE__, "change resource", LOG_KIND_WARNING,
                     "WARNING: No bitwise operators possible for %s (ignored)\n", name.c_str());
            return false;
        }
        if (res_is_integer(type)) {
            long n = res_to_integer(d, value);
            long current = res_load_integer(d);
            // Plus and minus set and clear bits and do no arithmetic. With a current decimal value
            // of 12, "+3" gives 15, "+4" leaves 12 because that bit is already set, and "-4" gives
            // 8.
            switch (op) {
            case '=': res_store_integer(d, n); break;
            case '+': res_store_integer(d, current | n); break;
            case '-': res_store_integer(d, current & ~n); break;
            default: break;
            }
        } else {
            // Held off the environment: it neither overrides nor receives the value.
            uint32_t saved = d->flags & RES_ENV;
            d->flags &= ~static_cast<uint32_t>(RES_ENV);
            int rc = al_setres(d, value, 0);
            d->flags |= saved;
            if (rc < 0)
                return false;
        }
    }
    // Runs after the new value is in place, so the function can read it from the variable. A
    // negative result reports the command as failed but does not restore the old value.
    if (d->change_function && d->change_function() < 0)
        return false;
    return true;
}

static bool res_is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static bool res_is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Takes items of the form name, one operator character and value, separated by white space, such
// as LEVEL+4 DIR='a b'. Returns -1 if a well-formed item fails, yet carries on with the rest;
// malformed items are logged without affecting the result.
int al_updreses_by_comstring(const char *commands, ResourceDescriptor *array)
{
    if (commands == nullptr)
        return -1;
    ResOnlyArray only(array);
    if (array)
        RES_TRACE("Updating resources with command '%s'\n", commands);

    int result = 0;
    const char *p = commands;
    for (;;) {
        while (*p && res_is_space(*p))
            ++p;
        if (*p == 0)
            break;
        std::string name;
        while (res_is_name_char(*p))
            name.push_back(*p++);
        // The character after the name is consumed whatever it is, so even an item with an empty
        // name moves forward and the loop ends.
        char op = *p;
        if (op)
            ++p;
        std::string value;
        if (op && (*p == '\'' || *p == '"')) {
            char quote = *p++;
            // Quotes allow white space inside a value. If the closing quote is missing, the value
            // runs to the end of the string.
            while (*p && *p != quote)
                value.push_back(*p++);
            if (*p == quote)
                ++p;
        } else if (op) {
            while (*p && !res_is_space(*p))
                value.push_back(*p++);
        }
        // An empty quoted value is rejected here as well, so a command cannot set a text to empty.
        if (name.empty() || op == 0 || value.empty()) {
            log_mesg(__FILE__, __LINE__, "resource update", 0,
                     "Command \"%s%c%s\" not correct. (ignored)", name.c_str(), op ? op : ' ',
                     value.c_str());
            RES_TRACE("Command \"%s%c%s\" ignored.\n", name.c_str(), op ? op : ' ', value.c_str());
            continue;
        }
        if (!res_command(name, op, value)) {
            log_mesg(__FILE__, __LINE__, "resource update", 0, "Command \"%s%c%s\" failed. (ignored)",
                     name.c_str(), op, value.c_str());
            RES_TRACE("Command \"%s%c%s\" failed.\n", name.c_str(), op, value.c_str());
            result = -1;
        }
    }
    return result;
}

void al_dump_res(void)
{
    if (res_progname() == nullptr) {
        log_mesg(__FILE__, __LINE__, "user", 0, "Program error: progname unknown");
        return;
    }
    // Prints each registered entry with its default text, not the current value of its variable;
    // undefined resources are not listed.
    std::string program_class = res_class();
    for (ResourceDescriptor *array : res_table.added_resources)
        for (ResourceDescriptor *d = array; d && !res_is_end(d); ++d) {
            if (res_is_reserved(d))
                continue;
            std::string full = program_class + "." + d->name;
            std::fprintf(stderr, "%-29s: %s\n", full.c_str(), d->default_text ? d->default_text : "");
        }
}
