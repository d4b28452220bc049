// vpack: packs trees into pack archives, unpacks and lists them; the exit
// status is the command's status code.
#include "lib/al_1/pack.h"

int main(int argc, char **argv) { return parse_vpack_arguments(argc, argv); }
