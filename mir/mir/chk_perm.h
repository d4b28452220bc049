// The session start's permission step and record: whether the user may
// start a session, and the session's record read into the process.
#pragma once

// 0 when the session (or object "o...", report "r...") may start in the
// current process, with the process's session code and session record set;
// -1 for an empty name, 1 when the user's session roles refuse it or its
// session record is corrupt.
int check_perm(const char *session);
