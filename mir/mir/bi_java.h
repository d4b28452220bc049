// The java built-ins of the 4GL: queues shared with Java threads and calls
// of static Java methods (the calling process waits for a result).
#pragma once

#include <string>

int java_new_queue(int argc);
int java_destroy_queue(int argc);
int java_install_listener(int argc);
int java_uninstall_listener(int argc);
int java_put_bucket_into_queue(int argc);
int java_get_bucket_from_queue(int argc);
int java_lookup_queue(int argc);
int java_execute_static_method(int argc);
int java_execute_static_method_sync(int argc);
int java_execute_static_method_async(int argc);

// Shared by the three call built-ins: 0 or a Java result, negative errors.
int _java_exec_static_method(int argc, int result_wanted, int synchronous);
// The request message of a call, as it is put into the request queue
// (kind 2 when a result is wanted): 0, -3 no memory, -4 an unusable
// argument. Arguments are those of the running built-in from `first`.
int java_build_request(std::string *out, int argc, int result_wanted, int synchronous, int return_queue, int pid);
