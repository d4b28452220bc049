// A small tax-provider process on the tax-interface unit, as the tests
// drive it: tax_testapi <input slot file> <output slot file> <log> <message
// log> <api_log>. Kind 1 is acknowledged, kind 2 answered with an error,
// kind 3 with a request of its own, kind 4 with its sixth field; kind 9 ends
// it; anything else is an error reply naming the kind.
#include <cstdio>
#include <cstdlib>

#include "lib/tax/api_vorn.h"

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s in out log message-log api_log\n", argv[0]);
        return 2;
    }
    nmsq_in = argv[1];
    nmsq_out = argv[2];
    log_file = std::fopen(argv[3], "a");
    msg_file = std::fopen(argv[4], "a");
    api_log = std::atoi(argv[5]);
    username = "taxuser";
    if (init_provider_type(1, 2) != 0 || setup_passed_queues(nmsq_in, nmsq_out) != 0) return 3;
    for (;;) {
        if (!get_next_message()) {
            api_log_write(username, "receive failed", "tax_testapi", 1, log_file);
            continue;
        }
        switch (msgin[0]) {
        case 1:
            send_ack(msgin[2], msgin[3]);
            break;
        case 2:
            send_error(msgin[2], msgin[3], 2.5);
            break;
        case 3:
            std::snprintf(msgout_raw.mtext, sizeof msgout_raw.mtext, "7~0~%d~%d~0~subtype %d~", msgin[2], msgin[3],
                          api_subtype);
            api_send_request(7);
            break;
        case 4: {
            char field[TAX_TEXT_SIZE];
            int n = get_field_of_msg(6, msgin_raw.mtext, field);
            std::snprintf(msgout_raw.mtext, sizeof msgout_raw.mtext, "8~%d~%.*s~", n, n > 0 ? n : 0, field);
            api_send_request(1);
            break;
        }
        case 9:
            terminate_queue(msq_in);
            return 0;
        default:
            send_error(-1, msgin[0], -1.0);
        }
    }
}
