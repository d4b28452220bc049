// The virtual machine `vshell`: one user's 4GL session, or a server without
// user interface, inside one OS process. The start-up order (program name,
// options, installation root and user, display, shared memory, first 4GL
// process, interpreter loop) is in vsh_main.
#include "mir/mir/vshell.h"

int main(int argc, char **argv, char **envp)
{
    return vsh_main(argc, argv, envp);
}
