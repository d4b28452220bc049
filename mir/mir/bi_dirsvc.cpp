// The fixed results of the directory-service family.
#include "mir/mir/bi_dirsvc.h"

#include "mir/mir/value.h"

namespace {

// The result of every object, search, element and value call.
constexpr int32_t DIR_NOT_AVAILABLE = -14;

// Sets the VM's long result and returns 1, the code for a long; both steps belong together, so
// entries with a value go through here.
int dir_long(int32_t v)
{
    vm_result_long(v);
    return 1;
}

}  // namespace

int dir_is_available(int) { return dir_long(0); }
// Stays 0 even right after a call that answered -14, because no entry records its result anywhere.
int dir_get_last_error(int) { return dir_long(0); }
// Returns 5 without setting a result, unlike the entries that go through dir_long.
int dir_set_server(int) { return 5; }

int dir_init_object(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_free_object(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_clear_object(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_create_object(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_get_object(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_remove_object(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_update_object(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_init_search(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_free_search(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_execute_search(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_abandon_search(int) { return dir_long(DIR_NOT_AVAILABLE); }
// The row calls fail from the first one on, so a 4GL loop that runs while the result is 0 or more
// ends before its body.
int dir_get_first_row(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_get_next_row(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_get_prev_row(int) { return dir_long(DIR_NOT_AVAILABLE); }
// A count is -14 here and not 0: a loop from 1 to the count does not run, but a test for exactly 0
// does not match either.
int dir_get_element_count(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_get_element_name(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_get_element_type(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_get_value_count(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_add_element(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_add_element_int(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_add_element_str(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_add_element_time(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_remove_element(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_find_element(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_get_value_int(int) { return dir_long(DIR_NOT_AVAILABLE); }
// The string getters too answer with a long, the status, so a caller must check it before using
// its own variable, which keeps its earlier content.
int dir_get_value_str(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_get_value_time(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_get_value_named_str(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_set_value_int(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_set_value_str(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_set_value_time(int) { return dir_long(DIR_NOT_AVAILABLE); }
int dir_set_value_named_str(int) { return dir_long(DIR_NOT_AVAILABLE); }
