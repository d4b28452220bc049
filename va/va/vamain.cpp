// va's entry point: everything else lives in the server's library.
#include "va/va/va.h"

int main(int argc, char **argv, char **envp) { return va_main(argc, argv, envp); }
