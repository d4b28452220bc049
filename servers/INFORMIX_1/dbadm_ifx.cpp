// dbadm_ifx: the database administration tool of the Informix driver, the
// framework over the Informix operations.
#include "lib/dba/dba.h"

int main(int argc, char **argv) { return dba_main(argc, argv); }
