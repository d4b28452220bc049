// Post-box built-ins: short text messages between 4GL processes of one VM,
// of several VMs and of other programs of the host, over the runtime's
// message slots (System V message queues named by a file path and an id).
//
// Invariants: the queues are those of the message slots, made for their
// owner only and refused when someone else made them; the own post-box file
// of a process ("<tmp>/PostB<pid>") is made exclusively and never through a
// link, and exists only while its queue is opened; a text longer than a
// slot message (4096 bytes) is refused, never cut.
#pragma once

// Longest path open.message takes.
constexpr int PBX_PATH_MAX = 1023;

int pbx_m_open(int argc);    // open.message(id, path, mode [, give queue id])
int pbx_m_send(int argc);    // send.message(reference, type, text [, reference is a queue id])
int pbx_m_recv(int argc);    // recv.message(reference, type, seconds, text [, reference is a queue id])
int pbx_m_close(int argc);   // close.message(reference [, reference is a queue id])
