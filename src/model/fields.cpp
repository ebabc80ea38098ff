/*
 * Searches the field table by exact, case-sensitive label and words an integer field's bounds for
 * messages.
 */
#include "model/fields.h"

#include <cstdio>
#include <cstring>

const LineField *findfield(const char *label) {
    for (const LineField &f : linefields)
        if (std::strcmp(f.label, label) == 0)
            return &f;
    return nullptr;
}

// Call it for integer rows only: real ones hold zero bounds and would give "0..0".
void fieldrange(const LineField &f, char *buf, int buflen) {
    if (f.range != nullptr)
        std::snprintf(buf, buflen, "%s", f.range);
    else
        std::snprintf(buf, buflen, "%lld..%lld", f.lo, f.hi);
}
