// The time-zone and UTC built-ins of the 4GL: conversions between UTC times
// and the local dates and times of the running process's own zone, calendar
// arithmetic on UTC times, and the process's zone itself.
#pragma once

int local_to_utc(int argc);
int utc_to_local(int argc);
int utc_add(int argc);
int set_time_zone(int argc);
int get_time_zone(int argc);
