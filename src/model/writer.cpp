#include "model/writer.h"

#include <bit>
#include <cmath>
#include <cstdint>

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

bool writedescription(std::FILE *out) {
    if (line.N < 1 || line.N > MAX_MACHINES - 1)
        return false;
    std::fprintf(out, "length %d\n", line.N);
    for (int i = 0; i <= line.N; i++) {
        std::fprintf(out, "machine %d\n", i);
        putreal(out, "uptimemean", line.upmean[i], " ");
        putreal(out, "uptimesd", line.upsd[i], " ");
        putreal(out, "uptimem3", line.upm3[i], "\n");
        putreal(out, "downtimemean", line.downmean[i], " ");
        putreal(out, "downtimesd", line.downsd[i], " ");
        putreal(out, "downtimem3", line.downm3[i], "\n");
        putreal(out, "ratemax", line.vmax[i], " ");
        putreal(out, "q", line.q[i], "\n");
    }
    for (int j = 1; j <= line.N; j++) {
        std::fprintf(out, "buffer %d ", j);
        putreal(out, "capacity", line.K[j], "\n");
    }
    std::fprintf(out, "seed %d\n", line.seed);
    putreal(out, "runlength", line.runlength, "\n");
    std::fprintf(out, "nrrun %d\n", line.nrrun);
    return std::fflush(out) == 0 && !std::ferror(out);
}
