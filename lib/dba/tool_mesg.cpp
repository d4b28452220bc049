// The administration tools have no driver log and no diagnostic block: the
// information-file layer they share with the drivers reports through the
// framework's message functions, and a tool reports every outcome in its
// own result line instead. These take the place of the driver's in every
// program of the tools' framework, installed as the program starts; the
// library asks the linker for dba_install_message_hooks, which keeps this
// module in every program over it.
//
// The flush keeps the driver's result (-1): the information-file layer
// returns it for a failed step, which must stay a failure.
#include "lib/dba/dba.h"
#include "lib/dbs/dbs_mesg.h"

namespace {

void dba_new_message(const char *, int, const char *) {}
int dba_mesg(const char *, va_list) { return 0; }
int dba_flush_message(const char *, int) { return -1; }
void dba_printf(const char *, va_list) {}

const DbsMessageHooks dba_message_hooks = {
    .new_message = dba_new_message,
    .vmesg = dba_mesg,
    .flush_message = dba_flush_message,
    .vprintf = dba_printf,
};

}  // namespace

int dba_install_message_hooks(void)
{
    dbs_set_message_hooks(&dba_message_hooks);
    return 0;
}

[[maybe_unused]] static const int dba_message_hooks_installed = dba_install_message_hooks();
