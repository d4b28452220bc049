// dbdrv_ora: the driver framework over the Oracle layer; the client library
// is loaded at run time from the installation.
#include "lib/dbs/dbs.h"

int main(int argc, char **argv, char **envp) { return dbs_main(argc, argv, envp); }
