// dbdrv_aud: the driver framework over the audit layer, which writes the
// committed row images of audited tables to their audit trails.
#include "lib/dbs/dbs.h"

int main(int argc, char **argv, char **envp) { return dbs_main(argc, argv, envp); }
