// dbdrv_ifx: the driver framework over the Informix layer, on the embedded
// SQL client library.
#include "lib/dbs/dbs.h"

int main(int argc, char **argv, char **envp) { return dbs_main(argc, argv, envp); }
