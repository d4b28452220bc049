// Built-ins of the display session: handing a main window to a process
// group and starting the user's session file once per VM.
#pragma once

// grab.mwindow(window, group): no value.
int bi_grab_mwindow(int argc);
// user.sessions.init(): no value; only the first call of a VM acts.
int bi_user_sessions_init(int argc);
