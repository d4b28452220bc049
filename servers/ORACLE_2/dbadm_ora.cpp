// dbadm_ora: adds, drops and checks the Oracle users and groups of the
// system from the command line or a batch file, keeping the driver
// information files $VSE/lib/ora/ora_users and ora_groups in step.
#include "lib/dba/dba.h"

// The Oracle operations and dba_db_set_drivers: servers/ORACLE_2/dba_ora.cpp.
int main(int argc, char **argv) { return dba_main(argc, argv); }
