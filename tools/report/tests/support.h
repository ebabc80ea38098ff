#pragma once
// Helpers for the tests of the report tools beyond the tree's test support: making reports with
// fluidline, descriptions made for these tests, and checks of pictures.

#include <cstdint>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace reporttest {

// The report fluidline writes for a description; fails the calling test unless fluidline ends
// with status 0.
std::string simulate(const std::string &description);

// The line descriptions of examples/*.txt, by path, sorted.
std::vector<std::string> examples();

// Extra descriptions made for these tests, by name: "three" (three buffers), "onerun"
// (nrrun 1), "nan" (a machine that never reaches its maximum rate, whose figures are nan).
std::string description(const std::string &name);

// Whether an executable named gnuplot is on PATH.
bool havegnuplot();

// Fail the calling test unless png is a PNG (signature, chunks with good CRCs from IHDR to
// IEND) of the given size.
void checkpng(const std::string &png, uint32_t width, uint32_t height);

// Fail the calling test unless svg is an SVG document of the given size.
void checksvg(const std::string &svg, int width, int height);

} // namespace reporttest

// Skip a picture test where gnuplot is missing; fail it instead when CI (which installs
// gnuplot) defines REQUIRE_GNUPLOT.
#ifdef REQUIRE_GNUPLOT
#define NEED_GNUPLOT() ASSERT_TRUE(havegnuplot()) << "gnuplot is not installed, and CI needs it"
#else
#define NEED_GNUPLOT()                                                                             \
    do {                                                                                           \
        if (!havegnuplot())                                                                        \
            GTEST_SKIP() << "gnuplot is not installed";                                            \
    } while (0)
#endif
