// Status bar and dictionary choice options for a session without display
// and without database (see ui_status.h): nothing to send, nothing to read.
#include "mir/ds_link/ui_status.h"

void set_status_bar(void) {}
void restore_status_fields(ProcessHeader *) {}
// The VM holds the options file reader when it is linked.
__attribute__((weak)) void read_from_dd(void) {}
