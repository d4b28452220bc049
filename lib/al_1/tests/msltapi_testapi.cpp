// A small integrator program on the message-slot API frame, as the tests
// drive it: its action callback answers by function name, and
// MSLTAPI_MISSING names a callback it leaves unset.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/al_msltapi.h"

// Registers up to four callbacks with the API frame and then hands it control; the frame calls
// back with the arguments, each invoked function name and the termination. The action callback's
// return value becomes the result in the reply. Parameter text passes through this one static
// buffer, so a later field read overwrites the earlier text.
static char field[MSLTAPI_FIELD_SIZE];

static int test_init(void) { return 1; }

static void test_terminate(void) { cs_api_log_write("integrator terminates", "msltapi_testapi", 1); }

static void test_args(int argc, char **argv)
{
    std::string text = "integrator arguments:";
    // Starts at 1 to skip argv[0]; own1 and own2 give "integrator arguments: own1 own2".
    for (int i = 1; i < argc; i++) text += std::string(" ") + argv[i];
    cs_api_log_write(text.c_str(), "msltapi_testapi", 2);
}

static int test_action(char *name, int id1, int id2)
{
    std::string f = name;
    if (f == "len") {
        int rc = cs_get_next_field(field);
        return rc == 0 ? static_cast<int>(std::strlen(field)) : 1000 + rc;
    }
    if (f == "echo") {
        int rc = cs_get_next_field(field);
        if (rc != 0) return 1000 + rc;
        return cs_send_params(id1, id2, 1, "%s", 7, field);
    }
    // The offset keeps success apart from the silent 0: a read returning 0 answers 10, a refused
    // one returning -1 answers 9.
    if (f == "field") return 10 + cs_get_next_field(field);
    if (f == "params") return cs_send_params(id1, id2, 4, "%d%c%f%s", 1, 42, 2, 'x', 3, 2.5, 4, "text");
    if (f == "bad") return cs_send_params(id1, id2, 1, "%x", 1, 5);
    if (f == "session") return 6;
    if (f == "silent") return 0;
    return 99;
}

int main(int argc, char **argv)
{
    const char *missing = std::getenv("MSLTAPI_MISSING");
    std::string m = missing ? missing : "";
    // With the variable unset no name matches, so all four callbacks are registered.
    cs_set_user_funcs(m == "init" ? nullptr : test_init, m == "terminate" ? nullptr : test_terminate,
                      m == "args" ? nullptr : test_args, m == "action" ? nullptr : test_action);
    cs_start_api(argc, argv);
}
