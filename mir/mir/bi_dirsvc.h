// Directory-service built-ins. This system has no directory service: the
// family answers with fixed results, so that 4GL code calling it loads and
// runs and learns that no service is there. Every entry ignores its
// arguments and touches none of them.
#pragma once

int dir_is_available(int argc);      // long 0
int dir_get_last_error(int argc);    // long 0
int dir_set_server(int argc);        // no result
// Objects, searches, elements and values: long -14 (no directory service).
int dir_init_object(int argc);
int dir_free_object(int argc);
int dir_clear_object(int argc);
int dir_create_object(int argc);
int dir_get_object(int argc);
int dir_remove_object(int argc);
int dir_update_object(int argc);
int dir_init_search(int argc);
int dir_free_search(int argc);
int dir_execute_search(int argc);
int dir_abandon_search(int argc);
int dir_get_first_row(int argc);
int dir_get_next_row(int argc);
int dir_get_prev_row(int argc);
int dir_get_element_count(int argc);
int dir_get_element_name(int argc);
int dir_get_element_type(int argc);
int dir_get_value_count(int argc);
int dir_add_element(int argc);
int dir_add_element_int(int argc);
int dir_add_element_str(int argc);
int dir_add_element_time(int argc);
int dir_remove_element(int argc);
int dir_find_element(int argc);
int dir_get_value_int(int argc);
int dir_get_value_str(int argc);
int dir_get_value_time(int argc);
int dir_get_value_named_str(int argc);
int dir_set_value_int(int argc);
int dir_set_value_str(int argc);
int dir_set_value_time(int argc);
int dir_set_value_named_str(int argc);
