// The symbol table: input fields and the tables they come from, by name.
// A name may be entered more than once; a lookup takes the first entry
// whose flags share a bit with the mask.
#include "reportgen/rg.h"

ReportInputField *rg_add_symbol(const std::string &name, unsigned flags)
{
    auto *f = new ReportInputField;
    rg.owned.push_back(f);
    f->name = name;
    f->flags = flags;
    rg.symbols.emplace(name, f);
    return f;
}

ReportInputField *rg_lookup(const std::string &name, unsigned mask)
{
    auto [from, to] = rg.symbols.equal_range(name);
    ReportInputField *found = nullptr;
    // The multimap keeps no order among equal keys: the earliest entry wins.
    for (auto i = from; i != to; ++i)
        if ((i->second->flags & mask) && (!found || i->second->number < found->number)) found = i->second;
    return found;
}
