// Graphics contexts, font sets and graphical parts of the display link.
//
// Graphics contexts (class 22) and font sets (class 28) are display
// objects with ids from DsAllocID; graphical parts are sub-objects of their
// graphic window with ids from the creating process's own counter
// (DsAllocPID). Attribute values travel as arrays indexed like the two
// tables below, selected by a mask; an operation uses at most as many
// entries as the caller's array holds. Part geometry is a list of 16-bit
// values whose meaning the part's sub-class fixes.
//
// Operations marked resumable use the reply wait with CPU_REPLY_WAIT as
// marker: 0 while waiting, then their result.
#pragma once

#include <cstdint>

constexpr int DS_GC_ATTRIBUTES = 11;     // mask 0x7FF
constexpr int DS_FONT_ATTRIBUTES = 9;    // mask 0x1FF
extern const int ds_gc_attributes[DS_GC_ATTRIBUTES];
extern const int ds_font_attributes[DS_FONT_ATTRIBUTES];

// Geometry kinds of ds_change_gpart_geometry and ds_get_gpart_geometry.
enum : int {
    DS_GPART_POSITION = 4,
    DS_GPART_GEOMETRY = 13,
    DS_GPART_TYPE_POSITION = 14,
    DS_GPART_BOX_POSITION = 22,
    DS_GPART_BOX = 23,
    DS_GPART_BOX_SIZE = 24,
};
// Sequence kinds of ds_get_gpart_sequence.
enum : int { DS_GPART_FIRST = 8, DS_GPART_LAST = 9, DS_GPART_NEXT = 10, DS_GPART_PREV = 11 };

// The geometry of a sub-class into the open request; 1, or 0 for an
// unknown sub-class (reported). The 32-bit copy of a point list lives in
// `points` until the request is sent.
int ds_set_geometry(int sub_class, int count, const int16_t *values, int32_t *points);
// Placeholders of the sub-class's geometry; 1 or 0.
int ds_query_geometry(int sub_class);
// The sub-class's geometry from the reply of `pid`: the number of values
// stored into `values` (at most `room`); a point list's values cut to 16 bits.
int ds_get_geometry(int pid, int sub_class, int16_t *values, int room);
// Placement of a new part: -1 on top, 0 at the bottom, else relative to that part.
void ds_set_sequence(int sequence);

int ds_create_gc(int pid, int parent, int mask, const int32_t *values, int count);
void ds_change_gc(int pid, int gc, int mask, const int32_t *values, int count);
int ds_get_gc(int pid, int gc, int *mask, int32_t *values, int count);   // resumable
void ds_destroy_gc(int pid, int gc);
// Resumable: the new font set id with its values read back into `out`
// (absent ones and the typeface 0), or 0 after an error reply.
int ds_load_font(int pid, int parent, int mask, int count, const int32_t *values, int out_count, int32_t *out);
int ds_query_font(int pid, int ignored, int font, int count, int32_t *values);   // resumable
void ds_free_font(int pid, int ignored, int font);
int ds_list_fonts(char ***list, int *count);   // -1: not offered
int ds_get_typeface(void);                     // 0: not offered
int ds_get_text_extends(int pid, int ignored, int object, const char *text, int *width, int *height);

int ds_create_gpart(int pid, int window, int sub_class, int gc, int sequence, int count, const int16_t *values);
int ds_create_gtext(int pid, int window, int gc, int sequence, int ignored, const int16_t *position,
                    const char *text);
int ds_create_image(int pid, int window, int sequence, int ignored, const int16_t *position, int pixmap);
int ds_create_composite(int pid, int window, int sequence, int count, const int32_t *parts);
void ds_change_gpart(int pid, int window, int sub_class, int part, int count, const int16_t *values);
void ds_change_gtext(int pid, int window, int part, int ignored, const int16_t *position, const char *text);
void ds_change_gtext_label(int pid, int window, int part, const char *text);
void ds_change_gpart_geometry(int pid, int window, int part, int kind, int ignored, const int16_t *two);
void ds_change_gpart_gc(int pid, int window, int part, int gc);
void ds_change_gpart_attr(int pid, int window, int part, int attribute);
void ds_get_gpart_gc(int pid, int window, int part, int gc);
void ds_shift_gpart(int pid, int window, int part, int reference);
void ds_destroy_gpart(int pid, int window, int part);
void ds_destroy_composite(int pid, int window, int composite);
// Resumable; the text into `text` of `size` bytes.
int ds_get_gtext_label(int pid, int window, int part, char *text, int size);
int ds_get_gpart_attr(int pid, int window, int part, int *attribute);
// Resumable: *count the member count, at most `room` ids into parts.
int ds_get_composite(int pid, int window, int composite, int *count, int32_t *parts, int room);
// Resumable. The values are copied per call into the caller's `values`
// (room for `room`), so that no caller's values change under another's.
int ds_get_gpart_geometry(int pid, int window, int part, int kind, int *sub_class, int *count, int16_t *values,
                          int room);
int ds_which_gpart(int pid, int window, int ignored, const int16_t *point);
int ds_which_gparts(int pid, int window, int ignored, const int16_t *rectangle, int maximum, int *count,
                    int32_t *parts, int parts_room, int32_t *states, int states_room);
int ds_get_gpart_sequence(int pid, int window, int kind, int reference);
