// objasm: the test assembler on the command line. Reads a description file
// (see objasm.h) and writes the object file.
//
//   objasm <description> <object>
//
// Exit 0 when the object was written, 1 with a message on standard error
// when the description cannot be read or assembled or the object not saved.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/objasm/objasm.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: objasm <description> <object>\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "objasm: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        std::fprintf(stderr, "objasm: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string error;
    if (objasm_write_file(text.str(), argv[2], &error) != 0) {
        std::fprintf(stderr, "objasm: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
