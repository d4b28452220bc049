// vpack: packs trees into pack archives, unpacks and lists them; the exit
// status is the command's status code. Its messages go to standard error
// only: the tool needs no installation root.
#include "lib/al_1/log.h"
#include "lib/al_1/pack.h"

int main(int argc, char **argv)
{
    log_set_progname(argv[0], LOG_DEST_STDERR);
    return parse_vpack_arguments(argc, argv);
}
