#include "model/writer.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "model/fields.h"
#include "model/linestate.h"

static constexpr int REALLEN = 48; // "-nan(0x" + 13 hex digits + ")" or 24 characters of %.17g

// Write x so that the reader's strtod gives back the same bits. 17 significant digits are
// enough for every finite double and for the infinities; a not-a-number keeps its sign and the
// payload below the quiet bit, which the reader's "nan(0x...)" form restores.
static void formatreal(double x, char *buf) {
    if (!std::isnan(x)) {
        std::snprintf(buf, REALLEN, "%.17g", x);
        return;
    }
    std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    std::uint64_t payload = bits & ((std::uint64_t{1} << 51) - 1);
    const char *sign = std::signbit(x) ? "-" : "";
    if (payload == 0)
        std::snprintf(buf, REALLEN, "%snan", sign);
    else
        std::snprintf(buf, REALLEN, "%snan(0x%llx)", sign,
                      static_cast<unsigned long long>(payload));
}

static void putreal(std::FILE *out, const char *label, double x, const char *end) {
    char buf[REALLEN];
    formatreal(x, buf);
    std::fprintf(out, "%s %s%s", label, buf, end);
}

// The fields of block (a FieldBlock) for machine or buffer k, in the table's order.
static void putfields(std::FILE *out, int block, int k) {
    for (const LineField &f : linefields) {
        if (f.block != block)
            continue;
        const char *end = f.breakafter ? "\n" : " ";
        if (f.kind == INTFIELD)
            std::fprintf(out, "%s %d%s", f.label, intslot(f), end);
        else
            putreal(out, f.label, realslot(f, k), end);
    }
}

bool writedescription(std::FILE *out) {
    if (line.N < 1 || line.N > MAX_MACHINES - 1)
        return false;
    putfields(out, HEADITEM, 0);
    for (int kind : {MACHINEBLOCK, BUFFERBLOCK}) {
        const BlockWord &b = blockwords[kind];
        for (int k = b.first; k <= line.N; k++) {
            std::fprintf(out, "%s %d%s", b.word, k, b.ownline ? "\n" : " ");
            putfields(out, kind, k);
        }
    }
    putfields(out, RUNITEMS, 0);
    return std::fflush(out) == 0 && !std::ferror(out);
}
