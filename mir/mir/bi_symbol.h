// Dynamic symbols and array packing: 4GL variables created at run time by
// name, array shapes and byte sizes, and string arrays or parallel arrays
// packed into one text or binary buffer.
#pragma once

int create_new_symbol(int argc);
int array_info(int argc);
int vis_buffer_size(int argc);
int array_to_string(int argc);
int many_to_string(int argc);
