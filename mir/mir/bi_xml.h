// The xml built-ins of the 4GL: building, reading, writing, searching and
// taking apart XML trees of the calling process's XmlContext. Nodes travel
// as 4GL longs holding node handles; an invalid handle gives the failure
// result, never a message.
#pragma once

// Start-up: installs the VM's printer as the XML trace function when
// -dbgxml came with a trace level (bit 0x2 of the VM's XML debug word).
void bx_install_tracer_if_asked(void);

int bx_write(int argc);
int bx_write_pretty(int argc);
int bx_write_to_string(int argc);
int bx_write_pretty_to_string(int argc);
int bx_get_string_length(int argc);
int bx_get_pretty_string_length(int argc);
int bx_string(int argc);
int bx_pretty_string(int argc);
int bx_alloc_string(int argc);
int bx_alloc_pretty_string(int argc);
int bx_read(int argc);
int bx_read_from_string(int argc);
int bx_contains_valid_characters_only(int argc);

int bx_new_node(int argc);
int bx_new_data_element(int argc);
int bx_rewrite_data_element(int argc);
int bx_set_name(int argc);
int bx_set_data(int argc);
int bx_set_attribute(int argc);
int bx_delete_attribute(int argc);

int bx_get_name(int argc);
int bx_get_name_length(int argc);
int bx_name(int argc);
int bx_alloc_name(int argc);
int bx_get_data(int argc);
int bx_get_data_length(int argc);
int bx_data(int argc);
int bx_alloc_data(int argc);
int bx_get_data_element(int argc);
int bx_get_data_element_length(int argc);
int bx_data_element(int argc);
int bx_alloc_data_element(int argc);
int bx_get_attribute(int argc);
int bx_get_attribute_length(int argc);
int bx_attribute(int argc);
int bx_alloc_attribute(int argc);
int bx_get_attribute_name(int argc);
int bx_get_attribute_name_length(int argc);
int bx_attribute_name(int argc);
int bx_alloc_attribute_name(int argc);

int bx_get_type(int argc);
int bx_get_parent(int argc);
int bx_get_first_child(int argc);
int bx_get_last_child(int argc);
int bx_get_right_sibling(int argc);
int bx_get_left_sibling(int argc);
int bx_get_num_attributes(int argc);
int bx_get_num_siblings(int argc);
int bx_get_num_left_siblings(int argc);
int bx_get_num_right_siblings(int argc);
int bx_get_num_childs(int argc);

int bx_delete(int argc);
int bx_unlink(int argc);
int bx_insert(int argc);
int bx_add(int argc);
int bx_append(int argc);
int bx_insert_in_childs(int argc);
int bx_append_to_childs(int argc);
int bx_duplicate(int argc);
int bx_duplicate_and_insert(int argc);
int bx_duplicate_and_add(int argc);
int bx_duplicate_and_append(int argc);
int bx_duplicate_and_insert_in_childs(int argc);
int bx_duplicate_and_append_to_childs(int argc);
int bx_duplicate_to_process(int argc);

int bx_find_first(int argc);
int bx_find_first_match(int argc);
int bx_find_match(int argc);
int bx_find_nodes(int argc);
int bx_find_set_of_sibling_nodes(int argc);

// The retired names: "Old style XML function not supported anymore", -1.
int bx_retired(int argc);
