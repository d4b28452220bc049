// The graphical built-ins: argument lists and generic display objects,
// class information and event attributes, displays, main windows and
// pixmaps, graphics contexts, fonts and graphical parts.
//
// Every built-in reads its arguments through the value interface, calls one
// operation of the display link (or of the image codec) and gives back a
// long or nothing. Built-ins that wait for a reply use the resumable reply
// wait: while no reply has arrived the process yields and the call repeats
// without reading its arguments or sending again.
#pragma once

#include <cstdint>

struct DsHashTable;
struct VmValueCell;

// One item of an argument list. 64-bit: referred data and variables are
// native pointers; 4GL longs stay 32-bit; up to 32 bytes of data are kept
// in the item itself.
constexpr int GFX_INLINE_BYTES = 32;
struct GfxArgItem {
    uint32_t attribute;   // the key
    GfxArgItem *hash_next, *hash_prev;
    int32_t kind;         // value kind flags: 1 long, 2 double, 4 string, 8 reference, 16 array
    int32_t size;         // bytes of the stored data; -1 when the item refers to a variable
    int32_t dims;
    int32_t by_reference;
    int32_t capacity;     // bytes the block can hold (0 while the data is inline)
    union {
        int32_t l;
        void *address;             // referred data (a long or double on the VM stack)
        VmValueCell *variable;     // referred variable
        char *block;               // data of more than 32 bytes
        alignas(8) unsigned char bytes[GFX_INLINE_BYTES];
    } value;
};

// One argument list of a process.
struct GfxArgList {
    uint32_t id;
    GfxArgList *hash_next, *hash_prev;
    DsHashTable *items;   // 23 buckets, keyed by attribute id
};

// Internal operations of the generic object built-ins.
int gfx_set_attributes(int first, int argc);
int gfx_query_attributes(int first, int argc);
int gfx_receive_attributes(int first, int argc, int from_event);
int gfx_set_arglist_item(GfxArgItem *item);
int gfx_query_single_attr(GfxArgItem *item);
int gfx_receive_single_attr(VmValueCell *cell, GfxArgItem *item, int id, int from_event);
void gfx_free_arglist_item(void *item);
void MrPrintArgListItem(const GfxArgItem *item);

// Argument lists.
int gfx_create_arglist(int argc);
int gfx_add_const_arg(int argc);
int gfx_add_ref_arg(int argc);
int gfx_delete_arg(int argc);
int gfx_print_arglist(int argc);
int gfx_destroy_arglist(int argc);

// Generic objects.
int gfx_create_object(int argc);
int gfx_change_object(int argc);
int gfx_get_object(int argc);
int gfx_query_object(int argc);
int gfx_destroy_object(int argc);
int gfx_create_sub_object(int argc);
int gfx_create_sub_object_by_id(int argc);
int gfx_change_sub_object(int argc);
int gfx_get_sub_object(int argc);
int gfx_query_sub_object(int argc);
int gfx_destroy_sub_object(int argc);

// Class information, event attributes and the application class name.
int gfx_get_object_class_list(int argc);
int gfx_get_object_class(int argc);
int gfx_get_sub_object_class(int argc);
int gfx_get_resource_class(int argc);
int gfx_get_event_class(int argc);
int gfx_get_event_attribute(int argc);
int gfx_get_event_attribute_size(int argc);
int gfx_get_class_name(int argc);

// Graphics contexts, font sets and graphical parts.
int gfx_create_gc(int argc);
int gfx_change_gc(int argc);
int gfx_get_gc(int argc);
int gfx_destroy_gc(int argc);
int gfx_load_font(int argc);
int gfx_query_font(int argc);
int gfx_free_font(int argc);
int gfx_text_extends(int argc);
int gfx_get_typeface(int argc);
int gfx_list_fonts(int argc);
int gfx_create_line(int argc);
int gfx_change_line(int argc);
int gfx_get_line(int argc);
int gfx_create_rectangle(int argc);
int gfx_change_rectangle(int argc);
int gfx_get_rectangle(int argc);
int gfx_create_arc(int argc);
int gfx_change_arc(int argc);
int gfx_get_arc(int argc);
int gfx_create_pie(int argc);
int gfx_change_pie(int argc);
int gfx_get_pie(int argc);
int gfx_create_polygon(int argc);
int gfx_change_polygon(int argc);
int gfx_get_polygon(int argc);
int gfx_create_polyline(int argc);
int gfx_change_polyline(int argc);
int gfx_get_polyline(int argc);
int gfx_get_text(int argc);
int gfx_get_image(int argc);
int gfx_create_text(int argc);
int gfx_change_text(int argc);
int gfx_change_text_label(int argc);
int gfx_get_text_label(int argc);
int gfx_create_image(int argc);
int gfx_create_composite(int argc);
int gfx_get_composite(int argc);
int gfx_destroy_composite(int argc);
int gfx_move_part(int argc);
int gfx_move_gpart_box(int argc);
int gfx_resize_gpart_box(int argc);
int gfx_shift_part(int argc);
int gfx_get_part(int argc);
int gfx_get_gpart_box(int argc);
int gfx_change_part_gc(int argc);
int gfx_get_part_gc(int argc);
int gfx_change_part_attr(int argc);
int gfx_get_part_attr(int argc);
int gfx_destroy_part(int argc);
int gfx_first_part(int argc);
int gfx_last_part(int argc);
int gfx_next_part(int argc);
int gfx_prev_part(int argc);
int gfx_which_part(int argc);
int gfx_which_parts(int argc);

// Displays, main windows, dialogs and pixmaps.
int gfx_open_display(int argc);
int gfx_link_display(int argc);
int gfx_link_keyboard(int argc);
int gfx_unlink_keyboard(int argc);
int gfx_close_display(int argc);
int gfx_current_display(int argc);
int gfx_change_display(int argc);
int gfx_get_display_data(int argc);
int gfx_sync_server(int argc);
int gfx_inherit_object(int argc);
int gfx_create_mwindow(int argc);
int gfx_current_mwindow(int argc);
int gfx_change_mwindow(int argc);
int gfx_set_mwindow_title(int argc);
int gfx_set_mwindow_size(int argc);
int gfx_set_mwindow_mode(int argc);
int gfx_get_mwindow_mode(int argc);
int gfx_get_mwindow_size(int argc);
int gfx_get_mwindow_attr(int argc);
int gfx_get_window_attr(int argc);
int gfx_destroy_mwindow(int argc);
int gfx_dialog(int argc);
int gfx_get_pixmap_info(int argc);
int gfx_compress_pixmap(int argc);
int gfx_decompress_pixmap(int argc);
