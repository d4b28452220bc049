// Input formats of form fields (see datefmt.h).
//
// Named formats come from the user's date and currency tables; a date text is
// split into digit groups by its length alone, so the same table of lengths
// serves every order of the three letters.
#include "lib/al_1/datefmt.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/edit.h"
#include "lib/al_1/user.h"

// Room for a field of the user's format tables.
static constexpr int DATEFMT_FIELD = 8192;

static void datefmt_copy(char *out, const char *text, size_t len)
{
    // Capping at one less than the buffer keeps room for the terminator, so out must hold
    // DATEFMT_MASK_MAX bytes. The text itself need not end at len, which allows copying a slice.
    if (len > DATEFMT_MASK_MAX - 1)
        len = DATEFMT_MASK_MAX - 1;
    std::memcpy(out, text, len);
    out[len] = 0;
}

int cnv_output_to_input_format(const char *format, int *before, int *after, int company,
                               char *buf)
{
    *before = 0;
    *after = 0;
    if (format == nullptr)
        return 0;
    // Without a leading '%' the format is itself the edit mask. It is counted from a local copy,
    // and buf is left untouched.
    if (format[0] != '%') {
        char mask[DATEFMT_MASK_MAX];
        datefmt_copy(mask, format, std::strlen(format));
        return count_digits_edit_fmt(mask, before, after);
    }
    // Whichever comes first decides: '@' encloses a literal mask, while 'A' introduces a code to
    // look up in the currency tables.
    const char *p = std::strpbrk(format, "A@");
    if (p == nullptr)
        return 0;
    if (*p == '@') {
        const char *end = std::strchr(p + 1, '@');
        if (end == nullptr)
            return 0;
        datefmt_copy(buf, p + 1, size_t(end - p - 1));
    } else {
        // The key is up to three code characters followed by up to three currency characters, at
        // most 7 bytes with the terminator. "%A001,USD" gives "001USD"; without the comma the
        // company's default currency supplies the second half.
        char key[8];
        size_t code_len = strnlen(p + 1, 3);
        std::memcpy(key, p + 1, code_len);
        const char *after_code = p + 1 + code_len;
        if (*after_code == ',') {
            size_t cur_len = strnlen(after_code + 1, 3);
            std::memcpy(key + code_len, after_code + 1, cur_len);
            key[code_len + cur_len] = 0;
        } else {
            char currency[DATEFMT_FIELD];
            if (get_default_currency_code(currency, company) != 0)
                return 0;
            size_t cur_len = strnlen(currency, 3);
            std::memcpy(key + code_len, currency, cur_len);
            key[code_len + cur_len] = 0;
        }
        char mask[DATEFMT_FIELD];
        if (get_currency_format(key, 1, nullptr, mask, company) != 0)
            return 0;
        datefmt_copy(buf, mask, std::strlen(mask));
    }
    return count_digits_edit_fmt(buf, before, after);
}

char *cnv_date_output_to_input_format(const char *format, char *order_out, int company,
                                      char *layout_out)
{
    if (format == nullptr)
        return nullptr;
    // A format without '%' is taken as the input order itself, such as "DMY", and layout_out is
    // not written.
    if (format[0] != '%') {
        datefmt_copy(order_out, format, std::strlen(format));
        return order_out;
    }
    const char *d = std::strchr(format, 'D');
    if (d == nullptr)
        return nullptr;
    char key[8];
    size_t code_len = strnlen(d + 1, 3);
    std::memcpy(key, d + 1, code_len);
    const char *after_code = d + 1 + code_len;
    // One language character completes the key: "%D001,E" gives "001E". When the comma is absent
    // or ends the format, the user's own language is used.
    key[code_len] = *after_code == ',' && after_code[1] ? after_code[1] : user_info.language;
    key[code_len + 1] = 0;
    char order[DATEFMT_FIELD], layout[DATEFMT_FIELD];
    if (get_date_format(key, 1, order, layout, company) != 0 && order[0] == 0)
        return nullptr;
    if (layout_out)
        datefmt_copy(layout_out, layout, std::strlen(layout));
    datefmt_copy(order_out, order, std::strlen(order));
    return order_out;
}

namespace {

// Digits of the day, the month or week, and the year, by text length.
struct DigitCounts {
    int day, middle, year;
};

bool datefmt_counts(size_t length, bool week, DigitCounts *c)
{
    // The index is half the length minus one. Each row adds up to its text length, so the reader
    // consumes exactly the typed digits; a date text grows from the day alone to day, month and
    // year.
    static const DigitCounts date_counts[] = {{2, 0, 0}, {2, 2, 0}, {2, 2, 2}, {2, 2, 4}};
    // Weekdays take one digit, so the parity of the length tells whether one was typed: four
    // digits are week and short year, five add the weekday.
    static const DigitCounts week_counts[] = {{1, 0, 0}, {0, 2, 0}, {1, 2, 0}, {0, 2, 2},
                                              {1, 2, 2}, {0, 2, 4}, {1, 2, 4}};
    if (week) {
        if (length < 1 || length > 7)
            return false;
        *c = week_counts[length - 1];
        return true;
    }
    if (length < 2 || length > 8 || length % 2 != 0)
        return false;
    *c = date_counts[length / 2 - 1];
    return true;
}

// Advances the caller's pointer, so successive calls read neighbouring groups. It does no checking
// of its own and relies on the digit test in input_str_to_daynr.
int datefmt_take(const char *&p, int digits)
{
    int v = 0;
    for (int i = 0; i < digits; i++)
        v = v * 10 + (*p++ - '0');
    return v;
}

// The decimal number after a relative sign, clamped to the range of days.
long datefmt_days(const char *text)
{
    errno = 0;
    long n = std::strtol(text, nullptr, 10);
    // Clamping before the narrowing to DateNumber keeps today plus or minus n within 32 bits, even
    // when strtol saturates. A sign without a number gives 0 and so means today.
    if (n > DATE_MAX)
        n = DATE_MAX;
    if (n < -DATE_MAX)
        n = -DATE_MAX;
    return n;
}

}  // namespace

DateNumber input_str_to_daynr(const char *text, const char *format, int company)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ')
        text++;
    // Relative input is handled before the format is looked at, so it works even where no order
    // can be derived.
    if (*text == '+' || *text == '-') {
        long n = datefmt_days(text + 1);
        return DateNumber(date_num() + (*text == '+' ? n : -n));
    }
    char order[DATEFMT_MASK_MAX];
    if (!cnv_date_output_to_input_format(format, order, company, nullptr))
        return 0;
    if (*text == 0 || std::strcmp(text, "0") == 0 || std::strlen(order) != 3)
        return 0;
    // Trailing blanks count as non-digits and make the text invalid; only leading ones were
    // skipped above.
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return -1;

    const bool week = std::strchr(order, 'W') != nullptr;
    DigitCounts counts;
    if (!datefmt_counts(std::strlen(text), week, &counts))
        return -1;

    // Parts that were not typed keep today's values, so "15" in a day-month-year order is the 15th
    // of this month.
    int day, middle, year;
    if (week) {
        int yday;
        // Asking for the year matters: it makes num_to_week return a week and year that belong
        // together around New Year, as week_to_num expects below.
        num_to_week(date_num(), nullptr, &day, &yday, &middle, &year);
    } else {
        struct tm *now = al_getdate();
        day = now->tm_mday;
        middle = now->tm_mon;
        year = now->tm_year + 1900;
    }

    const char *p = text;
    // The lengths fix how many digits each part has, and the order fixes where they stand: "0503"
    // is 5 March under DMY but 3 May under MDY. A part with count 0 consumes nothing.
    for (const char *letter = order; *letter; letter++) {
        switch (*letter) {
        case 'D':
            if (counts.day)
                day = datefmt_take(p, counts.day);
            break;
        case 'M':
        case 'W':
            if (counts.middle)
                middle = datefmt_take(p, counts.middle);
            break;
        case 'Y':
            if (counts.year == 2) {
                int yy = datefmt_take(p, 2);
                year = yy < 50 ? 2000 + yy : 1900 + yy;
            } else if (counts.year == 4) {
                year = datefmt_take(p, 4);
            }
            break;
        default:
            break;
        }
    }
    // Impossible combinations are caught here, as date_to_num returns -1 for 31 February.
    return week ? week_to_num(middle, year, day) : date_to_num(year, middle, day);
}

int daynr_to_input_str(DateNumber daynr, const char *format, char *out, int width, int company)
{
    char order[DATEFMT_MASK_MAX];
    if (!cnv_date_output_to_input_format(format, order, company, nullptr))
        return -1;
    out[0] = 0;
    const bool week = std::strchr(order, 'W') != nullptr;
    int day, middle, year;
    int rc;
    if (week) {
        int yday;
        rc = num_to_week(daynr, nullptr, &day, &yday, &middle, &year);
    } else {
        rc = num_to_date(daynr, &year, &middle, &day);
    }
    if (rc != 0 || std::strlen(order) != 3)
        return 0;
    // The thresholds are the full lengths with a four-digit year: 2 + 2 + 4 for a date and 1 + 2 +
    // 4 for a week. A narrower field loses the century, so 1949 is written as 49 and would be read
    // back as 2049.
    const bool long_year = width >= (week ? 7 : 8);
    int n = 0;
    for (const char *letter = order; *letter; letter++) {
        switch (*letter) {
        case 'D':
            // The weekday is written with one digit and the day of the month with two, matching
            // the groups datefmt_counts expects when the text is read again.
            n += std::snprintf(out + n, 16 - size_t(n), week ? "%1d" : "%02d", day);
            break;
        case 'M':
        case 'W':
            n += std::snprintf(out + n, 16 - size_t(n), "%02d", middle);
            break;
        case 'Y':
            n += std::snprintf(out + n, 16 - size_t(n), long_year ? "%04d" : "%02d",
                               long_year ? year : year % 100);
            break;
        default:
            break;
        }
    }
    return n;
}
