// What the loader keeps in the area beside a loaded object: the packages
// whose domains the object uses, each with the address of that package's
// domain list in the area, so that a reader sees which dictionary parts the
// object's patched lengths came from. The loaded object's free word holds
// the address of the list's record.
#pragma once

#include <cstdint>

struct DdDomainList;

// An object can depend on at most this many packages.
constexpr int SHM_LOAD_MAX_PACKAGES = 100;

struct ShmObjectPackage {
    char package[3];              // two-letter code, zero-terminated
    DdDomainList *domain_list;    // the package's list in the area
};

struct ShmObjectPackageList {
    int32_t count;
    ShmObjectPackage *packages;   // count entries
};
