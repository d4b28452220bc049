// dbdrv_mem: the driver framework over the in-memory test layer.
#include "lib/dbs/dbs.h"

int main(int argc, char **argv, char **envp) { return dbs_main(argc, argv, envp); }
