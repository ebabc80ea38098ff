#pragma once
// Two-machine lines for the tests of the exact solver: machines given by their moments, and
// the description of a line.

#include <cstdio>
#include <string>

// One machine: up mean, sd, m3; down mean, sd, m3; vmax; q.
struct Mach {
    double um, us, u3, dm, ds, d3, vmax, q;
};

// Exponential up and down times with the given means.
inline Mach expmach(double mttf, double mttr, double vmax, double q) {
    return {mttf, mttf, 6 * mttf * mttf * mttf, mttr, mttr, 6 * mttr * mttr * mttr, vmax, q};
}

// The third moment at which the three-moment fit degenerates to a zero phase.
inline double limitm3(double mean, double sd) {
    double m2 = sd * sd + mean * mean;
    return 1.5 * (m2 * m2) / mean;
}

// The description of machine m0, a buffer of capacity K and machine m1, with the run settings.
inline std::string describe(const Mach &m0, const Mach &m1, double K, int seed = 1,
                            double runlength = 1000, int nrrun = 2) {
    std::string s = "length 1\n";
    const Mach *ms[2] = {&m0, &m1};
    char buf[512];
    for (int i = 0; i < 2; i++) {
        const Mach &m = *ms[i];
        std::snprintf(buf, sizeof buf,
                      "machine %d uptimemean %.17g uptimesd %.17g uptimem3 %.17g downtimemean "
                      "%.17g downtimesd %.17g downtimem3 %.17g ratemax %.17g q %.17g\n",
                      i, m.um, m.us, m.u3, m.dm, m.ds, m.d3, m.vmax, m.q);
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "buffer 1 capacity %.17g\nseed %d runlength %g\nnrrun %d\n", K,
                  seed, runlength, nrrun);
    return s + buf;
}
