// Conversions of single characters between native and ZSS codes.
//
// In an ISO-8859-1 locale native and one-byte ZSS codes are the same;
// otherwise every conversion goes through an allocation of the set.
#include "lib/mb/zss_convert.h"

#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_locale.h"

ZssWideChar ZSSextwc2zsswc_id(uint32_t c, int n) {
    const ZssAllocation *a = zss_find_in_range_id(n, c);
    if (!a) {
        zss_error("ZSSextwc2zsswc", ZSS_WARNING, 30, c);
        return 0;
    }
    return calc_in(c, a);
}

uint32_t ZSSzsswc2extwc(ZssWideChar z) {
    if (is_iso88591) return ZSSis_placeholder(z) ? 0x20 : z;
    if (z >= ZSS_LINE_FIRST && z <= ZSS_FORMAT_LAST) return z;
    if (const ZssAllocation *a = zss_find_out_range(z)) return calc_out(z, a);
    if (ZSSis_placeholder(z)) return 0x20;
    zss_error("ZSSzsswc2extwc", ZSS_WARNING, 30, z);
    return 0;
}
