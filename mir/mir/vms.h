// Messages and post boxes between the 4GL processes of one VM.
//
// The post box is a queue of texts (buckets) a process sends to another by
// id, with a blocking receive and a send-and-wait. The message system
// ("vms.") queues typed messages with optional data, an optional 12-word
// event and an optional mask name; a message goes to one process by id or
// to every holder of its mask, and a mask file names the 4GL object to
// start for a mask nobody holds.
//
// In a queued bucket the type word carries the sender's process id and the
// id word the message type. Queued buckets belong to the receiver's memory
// group and vanish with it.
//
// Invariants: texts through the built-ins are at most VMS_TEXT_MAX bytes,
// mask names at most VMS_MASK_MAX characters; a message with an event is
// queued only when the event could be posted to the receiver's event queue.
#pragma once

#include <cstdint>

struct ProcessHeader;

constexpr int VMS_TEXT_MAX = 16384;
constexpr int VMS_MASK_MAX = 31;
constexpr int VMS_EVENT_WORDS = 12;
// The message event type and the longest mask-file line.
constexpr int VMS_EVENT_MESSAGE = 18;
constexpr int VMS_MASK_LINE_MAX = 254;

// One send, while it lasts.
struct VmsMessage {
    const char *data;
    const char *mask;          // null: none
    void *event;               // display form of the event, null: none
    int delivered_to;          // id of the last receiver, 0: none
    int type;
    int length;                // -1: the data's text length
    ProcessHeader *sender;
};

// An entry of the mask file.
struct VmsMaskEntry {
    char mask[VMS_MASK_MAX + 1];
    char object[256];
    VmsMaskEntry *next;
    uint8_t add_mask;   // the started process holds the mask
    uint8_t boot;       // started at VM start and by "vms.init"
    uint8_t started;
};

// 4GL built-ins.
int send_bucket(int argc);          // send.bucket(pid, text)
int receive_bucket(int argc);       // receive.bucket$(sender variable)
int send_wait(int argc);            // send.wait(pid variable, text)
int vms_send(int argc);             // vms.send(data, type or event array, mask, pid [, length])
int vms_receive(int argc);          // vms.receive$([selector variable [, no wait [, mask variable]]])
int vms_receive_buffer(int argc);   // vms.receive.buffer(buffer, length [, selector, no wait, mask])
int vms_add_mask_4gl(int argc);     // vms.add.mask(mask [, pid])
int vms_delete_mask_4gl(int argc);  // vms.delete.mask(mask [, pid])
int vms_init_4gl(int argc);         // vms.init()

int send_vms(const char *data, int length, const int32_t *longs, int long_count, int type,
             const char *mask, int pid);
void handle_vms(ProcessHeader *process, VmsMessage *message);
int receive_vms(char *buffer, int size, int no_wait, int selector, int *sender, int *length,
                char *mask_buffer, int mask_size);
void vms_add_mask(ProcessHeader *process, const char *mask);
void vms_delete_mask(ProcessHeader *process, const char *mask);
int vms_holds_mask(const ProcessHeader *process, const char *mask);
VmsMaskEntry *vms_find_mask(const char *mask);
ProcessHeader *create_vms_proces(VmsMaskEntry *entry);
void vms_init(void);
void stop_vms(void);
void vms_send_startup(ProcessHeader *process, int to_parent);
void vms_send_exit(ProcessHeader *process, int to_parent);
void vms_try_to_send_shutdown(ProcessHeader *process);
// A process is destroyed: its masks no longer count as held.
void vms_drop_masks(ProcessHeader *process);
// A process is destroyed: the bucket its post box kept for reuse is freed
// (before its memory goes).
void vms_drop_post(ProcessHeader *process);
void vms_send_dll(const char *data, int length);

// The 12-word message event from up to 12 longs: words 1 and 2 become the
// message event type and the sender's id, missing words 0.
void vms_build_event(const int32_t *longs, int count, int sender, int32_t event[VMS_EVENT_WORDS]);
// One mask-file line: 1 and *entry filled when it is taken, else 0 (a
// comment, too few fields, an empty name, or a line over 254 characters).
int vms_parse_mask_line(const char *line, VmsMaskEntry *entry);
