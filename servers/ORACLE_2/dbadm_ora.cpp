// dbadm_ora: adds, drops and checks the Oracle users and groups of the
// system from the command line or a batch file, keeping the driver
// information files $VSE/lib/ora/ora_users and ora_groups in step.
#include "lib/dba/dba.h"
#include "lib/dbs/dbs.h"
#include "servers/ORACLE_2/dba_ora.h"
#include "servers/ORACLE_2/ora.h"

int dba_db_set_drivers(DbaRequest *request)
{
    request->operations = DbaOperationTable{
        .init = oramaint_init,
        .exit = oramaint_exit,
        .add_user = oramaint_add_user,
        .drop_user = oramaint_drop_user,
        .change_user_password = oramaint_change_passwd,
        .add_group = oramaint_add_group,
        .drop_group = oramaint_drop_group,
        .change_group_password = oramaint_change_passwd,
        .verify_login = oramaint_check_login,
        .print_usage = nullptr,
    };
    // The information files' paths are wanted before the first operation.
    if (request->server)
        initialize_driver_fixed_properties(request->server);
    return 0;
}

int main(int argc, char **argv) { return dba_main(argc, argv); }
