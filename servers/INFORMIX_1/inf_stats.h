// Informix optimizer statistics of a table after its maintenance: the
// statements an administrator prescribes in the table's statistics file
// ($VSE/lib/informix/statistics/<table code>), or else a fixed set, the
// larger one for Level 2 (whose plans the database makes).
#pragma once

struct DbsCursor;

// Refreshes the statistics of the cursor's table on the current connection.
// 0 success, -1 failure (dbs_errno set), 1 when the statistics file has no
// line for the table's company.
int update_statistics(DbsCursor *cursor);
