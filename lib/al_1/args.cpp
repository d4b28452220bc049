// Command-line options and argument lists (see args.h).
//
// parse_arguments reports every error once, on standard error under the
// keyword "arg", and stops there: what was stored before stays. A value that
// goes into a caller's fixed buffer (kind 8) is bounded by the size the
// table gives. The list functions share one splitter, which also counts the
// elements, so the array a list gets always fits what the splitter stores.
#include "lib/al_1/args.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"

const ArgumentOption al_args[] = {
    {.name = "set", .kind = ARG_SETENV, .target = nullptr, .value = 0},
    {.name = nullptr, .kind = 0, .target = nullptr, .value = 0},
};

static constexpr int ARG_SETENV_MAX = 4096;

#define ARG_ERROR(...) log_mesg(__FILE__, __LINE__, "arg", LOG_DEST_STDERR, __VA_ARGS__)

static const ArgumentOption *arg_lookup(const ArgumentOption *table, const char *name)
{
    for (const ArgumentOption *e = table; e && e->name; ++e)
        if (std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

static bool arg_takes_value(int kind)
{
    return kind != ARG_FLAG && kind != ARG_FUNCTION;
}

static bool arg_may_be_negative(int kind)
{
    return kind == ARG_SHORT || kind == ARG_INT || kind == ARG_LONG;
}

// Converts the whole of `value` as a number; false (after the message) when
// characters are left over.
static bool arg_convert(const char *option, const char *value, bool is_signed, long long *out)
{
    char *end = nullptr;
    errno = 0;
    if (is_signed)
        *out = std::strtoll(value, &end, 0);
    else
        *out = static_cast<long long>(std::strtoull(value, &end, 0));
    if (end == value || *end != 0) {
        ARG_ERROR("Can't convert '%s' part of value after argument '%s'", end, option);
        return false;
    }
    return true;
}

// Kind 13: NAME=TEXT, where a quote right after the '=' lets the text run
// over the following arguments up to the matching quote. Returns the number
// of extra arguments consumed, or -1 after an error message.
static int arg_setenv(int argc, char **argv, int at)
{
    char *value = argv[at];
    char *eq = std::strchr(value, '=');
    if (eq == nullptr) {
        ARG_ERROR("'%s': VAR=VALUE expected", value);
        return -1;
    }
    char quote = eq[1];
    if (quote != '\'' && quote != '"') {
        putenv(value);   // argv lives as long as the process
        return 0;
    }

    char *block = static_cast<char *>(mal_allocater(ARG_SETENV_MAX, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    size_t used = 0;
    auto append = [&](const char *text, size_t len) {
        if (used + len >= ARG_SETENV_MAX)
            return false;
        std::memcpy(block + used, text, len);
        used += len;
        block[used] = 0;
        return true;
    };
    size_t name_len = static_cast<size_t>(eq - value) + 1;   // with the '='
    bool fits = append(value, name_len) && append(eq + 2, std::strlen(eq + 2));
    int extra = 0;
    while (fits && std::strchr(block + name_len, quote) == nullptr) {
        if (at + extra + 1 >= argc) {
            ARG_ERROR("Quoted argument not terminated properly: %s", value);
            mal_free(block);
            return -1;
        }
        ++extra;
        fits = append(" ", 1) && append(argv[at + extra], std::strlen(argv[at + extra]));
    }
    if (!fits) {
        ARG_ERROR("Value after argument '%s' longer than %d characters", value,
                  ARG_SETENV_MAX - 1);
        mal_free(block);
        return -1;
    }
    char *last = std::strrchr(block + name_len, quote);
    std::memmove(last, last + 1, std::strlen(last + 1) + 1);
    putenv(block);   // the environment keeps the block
    return extra;
}

// Acts on one entry; `value` is null for kinds without one. Returns the
// number of extra arguments consumed beyond the value, or -1 on error.
static int arg_apply(const ArgumentOption *e, const char *option, char *value, int argc,
                     char **argv, int value_index)
{
    long long number = 0;
    switch (e->kind) {
    case ARG_CHAR:
        *static_cast<char *>(e->target) = value[0];
        return 0;
    case ARG_SHORT:
    case ARG_INT:
    case ARG_LONG:
        if (!arg_convert(option, value, true, &number))
            return -1;
        if (e->kind == ARG_SHORT)
            *static_cast<int16_t *>(e->target) = static_cast<int16_t>(number);
        else
            *static_cast<int32_t *>(e->target) = static_cast<int32_t>(number);
        return 0;
    case ARG_USHORT:
    case ARG_UINT:
    case ARG_ULONG:
        if (!arg_convert(option, value, false, &number))
            return -1;
        if (e->kind == ARG_USHORT)
            *static_cast<uint16_t *>(e->target) = static_cast<uint16_t>(number);
        else
            *static_cast<uint32_t *>(e->target) = static_cast<uint32_t>(number);
        return 0;
    case ARG_STRING: {
        if (e->value <= 0) {
            ARG_ERROR("Program error: no buffer size for argument '%s'", option);
            return -1;
        }
        size_t len = std::strlen(value);
        if (len >= static_cast<size_t>(e->value)) {
            ARG_ERROR("Value after argument '%s' longer than %ld characters", option,
                      e->value - 1);
            return -1;
        }
        std::memcpy(e->target, value, len + 1);
        return 0;
    }
    case ARG_POINTER:
        *static_cast<char **>(e->target) = value;
        return 0;
    case ARG_FLAG:
        *static_cast<int32_t *>(e->target) |= static_cast<int32_t>(e->value);
        return 0;
    case ARG_FUNCTION:
        reinterpret_cast<void (*)(void)>(e->target)();
        if (e->value)
            std::exit(0);
        return 0;
    case ARG_FUNCTION_ARG:
        reinterpret_cast<void (*)(const char *)>(e->target)(value);
        if (e->value)
            std::exit(0);
        return 0;
    case ARG_SETENV:
        return arg_setenv(argc, argv, value_index);
    default:
        return 0;   // takes a value and ignores it
    }
}

int parse_arguments(int argc, char **argv, const ArgumentOption *table)
{
    int i = 1;
    while (i < argc && argv[i] && argv[i][0] == '-' && argv[i][1] != '-') {
        const char *option = argv[i];
        const ArgumentOption *e = arg_lookup(table, option + 1);
        if (e == nullptr)
            e = arg_lookup(al_args, option + 1);
        if (e == nullptr) {
            ARG_ERROR("Unknown argument: %s", option);
            return -1;
        }
        char *value = nullptr;
        if (arg_takes_value(e->kind)) {
            ++i;
            if (i >= argc || argv[i] == nullptr ||
                (argv[i][0] == '-' && !arg_may_be_negative(e->kind))) {
                ARG_ERROR("Argument expected after '%s'", option);
                return -1;
            }
            value = argv[i];
        }
        int extra = arg_apply(e, option, value, argc, argv, i);
        if (extra < 0)
            return -1;
        i += 1 + extra;
    }
    return i;
}

int string2argv(char *text, int max, char **argv, int *count)
{
    int n = 0;
    char *p = text;
    if (count)
        *count = 0;
    while (p && *p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p == 0)
            break;
        if (n >= max)
            return -1;
        argv[n++] = p;
        char quote = 0;
        while (*p && (quote || (*p != ' ' && *p != '\t'))) {
            if (quote) {
                if (*p == quote)
                    quote = 0;
            } else if (*p == '\'' || *p == '"') {
                quote = *p;
            }
            ++p;
        }
        if (quote)
            return -1;
        if (*p)
            *p++ = 0;
        if (count)
            *count = n;
    }
    if (n < max)
        argv[n] = nullptr;
    if (count)
        *count = n;
    return 0;
}

int count_nel(const char *text, const char *separators, int *length, int collapse)
{
    int len = text ? static_cast<int>(std::strlen(text)) : 0;
    if (length)
        *length = len;
    if (len == 0)
        return 0;
    int elements = 1;
    bool in_run = false;
    for (int i = 0; i < len; ++i) {
        bool sep = std::strchr(separators, text[i]) != nullptr;
        if (!sep) {
            in_run = false;
            continue;
        }
        if (!collapse || !in_run)
            ++elements;
        in_run = true;
    }
    if (collapse && in_run)
        --elements;   // a run at the very end adds no element
    return elements;
}

namespace {

struct ArgSplit {
    const char *separators;
    const char *trims;
    bool collapse;
    bool quotes;   // double quotes group (split_string)
};

}  // namespace

// The one splitter. With `array` null it only counts and leaves `text`
// alone; otherwise it ends the elements with zero bytes written into `text`
// and stores them (and a final null) in `array`. Returns the element count.
static int arg_split(char *text, const ArgSplit &how, char **array)
{
    auto is_sep = [&](char c) { return c && std::strchr(how.separators, c) != nullptr; };
    auto is_trim = [&](char c) { return c && std::strchr(how.trims, c) != nullptr; };

    int count = 0;
    int begin = -1, stop = -1;        // the current element's text [begin, stop)
    bool quoting = false, quote_opened = false, frozen = false;
    bool after_separator = false;

    auto finish = [&](int at) {
        if (begin < 0)
            begin = stop = at;
        if (array) {
            array[count] = text + begin;
            text[stop] = 0;
        }
        ++count;
        begin = stop = -1;
        quoting = quote_opened = frozen = false;
    };

    int i = 0;
    while (text[i]) {
        char c = text[i];
        if (how.quotes && c == '"') {
            if (quoting) {
                quoting = false;
                if (quote_opened) {
                    stop = i;
                    frozen = true;   // the closing quote ends the element's text
                } else {
                    stop = i + 1;
                }
            } else if (begin < 0) {
                quoting = quote_opened = true;
                begin = stop = i + 1;
            } else if (!frozen) {
                quoting = true;
                stop = i + 1;
            }
            after_separator = false;
            ++i;
            continue;
        }
        if (quoting) {
            stop = i + 1;
            ++i;
            continue;
        }
        bool sep = is_sep(c), trim = is_trim(c);
        if (sep && trim) {
            finish(i);
            ++i;
            while (is_sep(text[i]) && is_trim(text[i]))
                ++i;
            after_separator = true;
            continue;
        }
        if (sep) {
            finish(i);
            ++i;
            after_separator = true;
            continue;
        }
        if (!trim && !frozen) {
            if (begin < 0)
                begin = i;
            stop = i + 1;
            after_separator = false;
        }
        ++i;
    }
    // The end: a pending element with text is always stored; an empty one
    // only when the text did not end on separators in collapse mode.
    if (begin >= 0 || !(after_separator && how.collapse))
        finish(i);
    if (array)
        array[count] = nullptr;
    return count;
}

static ArgList arg_make(const char *text, const ArgSplit &how)
{
    if (text == nullptr || *text == 0)
        return nullptr;
    size_t len = std::strlen(text);
    int n = arg_split(const_cast<char *>(text), how, nullptr);
    size_t pointers = (static_cast<size_t>(n) + 1) * sizeof(char *);
    char **list = static_cast<char **>(mal_allocater(static_cast<long>(pointers + len + 1), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    if (list == nullptr)
        return nullptr;
    char *copy = reinterpret_cast<char *>(list) + pointers;
    std::memcpy(copy, text, len + 1);
    arg_split(copy, how, list);
    return list;
}

void copy_to_arglist(char **array, char *text, const char *separators, const char *trims)
{
    // An empty text has no elements (count_nel gives 0): only the final null.
    if (text == nullptr || *text == 0) {
        array[0] = nullptr;
        return;
    }
    arg_split(text, ArgSplit{separators, trims, false, false}, array);
}

ArgList make_arglist(const char *text, const char *separators, const char *trims, int collapse)
{
    return arg_make(text, ArgSplit{separators, trims, collapse != 0, false});
}

ArgList fill_arglist(char **array, int max, char *buffer, int size, char *text,
                     const char *separators, const char *trims, int collapse)
{
    if (text == nullptr || *text == 0 || array == nullptr)
        return nullptr;
    ArgSplit how{separators, trims, collapse != 0, false};
    if (arg_split(text, how, nullptr) > max)
        return nullptr;
    if (buffer) {
        size_t len = std::strlen(text);
        if (size < 0 || len + 1 > static_cast<size_t>(size))
            return nullptr;
        std::memmove(buffer, text, len + 1);
        text = buffer;
    }
    arg_split(text, how, array);
    return array;
}

ArgList modify_arglist(char **array, int max, char *text, const char *separators,
                       const char *trims, int collapse)
{
    return fill_arglist(array, max, nullptr, 0, text, separators, trims, collapse);
}

ArgList split_string(const char *text)
{
    return arg_make(text, ArgSplit{" ", " ", true, true});
}

void destroy_arglist(ArgList list)
{
    mal_free(list);
}
