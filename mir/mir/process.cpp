// First version of the process module: the two globals that name the
// running process, the dimension-descriptor builder and the byte sizes of
// cells (see process.h).
#include "mir/mir/process.h"

#include <cstdint>

#include "lib/al_1/mal.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/value.h"

ProcessHeader *proces_header = nullptr;
CpuState _cpu = {};
int S_STACK = 4000;
int tracelevel = 0;

static int32_t *proc_dims_cursor = nullptr;
static int32_t *proc_dims_end = nullptr;

void pre_load_array_area(int32_t *base, int32_t *end)
{
    proc_dims_cursor = base;
    proc_dims_end = base ? end : nullptr;
}

static int32_t *proc_dims_take(int pairs)
{
    if (proc_dims_cursor && proc_dims_end - proc_dims_cursor >= 2 * pairs) {
        int32_t *p = proc_dims_cursor;
        proc_dims_cursor += 2 * pairs;
        return p;
    }
    long bytes = long(sizeof(int32_t)) * 2 * pairs;
    if (proces_header)
        return static_cast<int32_t *>(
            mal_allocater(bytes, MAL_FLAG_ID | MAL_FLAG_ZERO, proces_header->memory_id));
    return static_cast<int32_t *>(mal_allocater(bytes, MAL_FLAG_BASE | MAL_FLAG_ZERO, 0));
}

int pre_load_array(VmValueCell *cell, const int32_t *counts)
{
    if (!cell || !counts || !(cell->flags & SYM_ARRAY) || cell->dims < 1 || cell->dims > 255)
        return -1;
    const int n = cell->dims;
    const bool string = cell->flags & SYM_STRING;
    int64_t last = counts[n - 1];
    if (string && (cell->flags & SYM_ZSS_STRING)) {
        int width = locale.internal_factor > 0 ? locale.internal_factor : 1;
        last *= width;
    }
    int64_t stride = 1;
    for (int i = n - 1; i >= 0; i--) {
        int64_t count = i == n - 1 ? last : counts[i];
        if (count < 0) return -1;
        stride *= count;
        if (stride > INT32_MAX) return -1;
    }
    int32_t *pairs = proc_dims_take(n);
    stride = 1;
    for (int i = n - 1; i >= 0; i--) {
        int32_t count = int32_t(i == n - 1 ? last : counts[i]);
        pairs[2 * i] = int32_t(stride);
        pairs[2 * i + 1] = count;
        stride *= count;
    }
    cell->value.p.base = reinterpret_cast<char *>(pairs + 2 * n);
    cell->size = string ? int32_t(last) : int32_t(stride);
    return 0;
}

int32_t sym_size(const VmValueCell *cell)
{
    if (!cell) return 0;
    if (cell->flags & SYM_ARRAY) {
        if (cell->flags & SYM_STRING) {
            const int32_t *pairs = vm_dims_pairs(cell);
            return pairs ? pairs[0] * pairs[1] : 0;
        }
        if (cell->flags & SYM_DOUBLE) return 8 * cell->size;
        if (cell->flags & SYM_LONG) return 4 * cell->size;
        return 0;
    }
    if (cell->flags & SYM_STRING) return cell->size;
    return 0;
}

int32_t total_sym_size(const VmValueCell *cell)
{
    if (!cell) return 0;
    if (!(cell->flags & (SYM_ARRAY | SYM_STRING))) {
        if (cell->flags & SYM_DOUBLE) return 8;
        if (cell->flags & SYM_LONG) return 4;
    }
    return sym_size(cell);
}
