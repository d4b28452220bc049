// Date and time layouts of the print engine: the small `%` languages that
// show a day number, the local date of a UTC time or its local time of day,
// the day and month names they use, and the zero-filled digit routine the
// engine shares.
//
// Invariants: every routine writes at most `room` bytes including the
// closing zero (room >= 1); the name tables are process-wide and belong to
// the language they were last loaded for.
#pragma once

#include <cstdint>

// Bytes of one name slot (59 characters and the zero).
constexpr int LAYOUT_NAME_SIZE = 60;

// What split_daynumber makes of one date.
struct SplitDate {
    int32_t month;
    int32_t week;          // without the year correction
    int32_t week_year_nr;  // with the year correction
    int32_t day;
    int32_t weekday;       // 1..7 from the runtime's first day of the week
    int32_t yday;
    int32_t year2;
    int32_t year;
    int32_t week_year2;
    int32_t week_year;
    const char *month_abbr;
    const char *month_name;
    const char *day_abbr;
    const char *day_name;
};

// Decimal digits of |value| left-filled with '0' up to min_digits (-1: none);
// *negative gets the sign. out holds at least 12 bytes (more for a larger
// minimum, which is honoured up to room - 1). Returns the digit count.
int _prtl10(int32_t value, char *out, int min_digits, int *negative, int room = 12);

// Reads the layout code at *position (three characters and an optional
// ",L"), advancing past them also on failure; kind 1 date, 2 UTC. The
// layout text goes to layout (room bytes). 1 found, 0 not.
int GetDatecurrFormat(char *code, const char **position, char *layout, int room, int kind);

// mode 1: value is a day number; mode 2: a UTC time shown as its local date.
int format_daynr(int32_t value, char *out, int room, const char *layout, char language, int mode);
// The local time of day of a UTC time.
int format_utc_time(int32_t value, char *out, int room, const char *layout, char language);

void split_daynumber(int32_t daynr, SplitDate *split, char language);
void read_day_month_descs(char language);
