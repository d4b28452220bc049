// sg_include: writes the standard include vic_interface from its source,
// putting the choice commands of the keyword table where the source holds
// the line "@CHOICE_COMMANDS@": one #define per command name with its code,
// and g.command.name$(), which gives a code's command names back. The
// table stays the one place that says which commands there are.
//
// Build helper only; usage: sg_include <source> <output>.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sg/sg.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sg_include <source> <output>\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    std::string text = source.str();
    const std::string marker = "@CHOICE_COMMANDS@";
    size_t at = text.find(marker);
    if (!in || at == std::string::npos) {
        std::fprintf(stderr, "sg_include: %s has no %s line\n", argv[1], marker.c_str());
        return 1;
    }
    std::string block;
    std::map<int, std::vector<std::string>> names;
    for (const KeywordRow *k = keyword; k->name; ++k) {
        if (k->cls != SC_CHOICE || k->code >= 256) continue;
        block += std::string("#define ") + k->name + "\t" + std::to_string(k->code) + "\n";
        names[k->code].push_back(k->name);
    }
    // A code may have two names (zoom and chc.zoom): the sections of
    // either are the command's.
    block += "\n| The names of a command code (which: 1 or 2); empty for none.\n"
             "function extern string g.command.name$(long code, long which)\n{\n\ton case code\n";
    for (const auto &n : names) {
        block += "\tcase " + std::to_string(n.first) + ":\n";
        if (n.second.size() == 1) {
            block += "\t\tif which = 1 then\n\t\t\treturn(\"" + n.second[0] + "\")\n\t\tendif\n";
        } else {
            for (size_t i = 0; i < n.second.size(); ++i)
                block += "\t\tif which = " + std::to_string(i + 1) + " then\n\t\t\treturn(\"" + n.second[i] +
                         "\")\n\t\tendif\n";
        }
        block += "\t\tbreak\n";
    }
    block += "\tendcase\n\treturn(\"\")\n}";
    text.replace(at, marker.size(), block);
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "sg_include: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
