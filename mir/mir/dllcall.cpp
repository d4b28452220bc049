// First version of the library-loading built-in: loads a 4GL library object
// into the running process and, on request, puts it into the running
// instance's overload list (at its head for overload-first) or makes
// function linking search all of the process's objects.
#include <cstring>

#include "lib/al_1/mal.h"
#include "mir/mir/loader.h"
#include "mir/mir/value.h"
#include "mir/mir/vmservices.h"

static void dll_overload_add(ObjectInProcess *running, ObjectInProcess *lib, bool first)
{
    OipList *l = running->overload;
    if (!l) return;
    for (int i = 0; i < l->count; ++i)
        if (l->items[i] == lib) return;
    if (l->count == l->capacity) {
        int cap = l->capacity ? 2 * l->capacity : 4;
        auto **items = static_cast<ObjectInProcess **>(
            mal_allocater(long(cap) * long(sizeof(void *)), MAL_FLAG_ID | MAL_FLAG_ZERO,
                          l->memory_id));
        if (!items) return;
        if (l->count) std::memcpy(items, l->items, sizeof(void *) * size_t(l->count));
        l->items = items;
        l->capacity = cap;
    }
    int at = first ? 0 : l->count;
    std::memmove(l->items + at + 1, l->items + at, sizeof(void *) * size_t(l->count - at));
    l->items[at] = lib;
    l->count++;
    if (first) l->first_count++;
}

__attribute__((weak)) int dll_load_dll(int argc)
{
    char name[1024];
    if (argc < 1 || _get_sval(vm_arg(1), name, sizeof name, 1) < 0) {
        vm_result_long(-1);
        return 0;
    }
    int options = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    ObjectInProcess *running = _cpu.object;
    ObjectInProcess *lib = load_dll(name, (options & 2) != 0);
    if (!lib) {
        vm_result_long(-1);
        return 0;
    }
    if (running && lib != running) dll_overload_add(running, lib, (options & 1) != 0);
    if (options & 4) _cpu.dll_word = 1;
    vm_result_long(0);
    return 0;
}
