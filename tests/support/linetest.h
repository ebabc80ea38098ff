#pragma once
// Shared test support: a fixture that starts every test from the zeroed record, and readers
// of descriptions held in strings.

#include <gtest/gtest.h>

#include <string>

#include "model/linestate.h"

class LineTest : public ::testing::Test {
  protected:
    void SetUp() override { resetstate(); }
};

// Read a description from text into line. Returns "" on success, else the refusal message.
std::string readtext(const std::string &text);

// Read and check a description; "" when it is accepted, else the refusal message.
std::string acceptstext(const std::string &text);

// A valid description of N+1 identical exponential machines (mean up 100, down 10, rate 1,
// q 1) and buffers of capacity 10, with the given seed, run length and run count.
std::string uniformline(int N, int seed = 1, double runlength = 1000, int nrrun = 2);

// A line of N buffers in a quiet state at time t = 100: every machine UP at speed 1 with
// vmax 1, q 1 and its failure far ahead (1000 + i), every buffer PARTIAL at level K/2 with
// net rate 0 and no event, capacity K.
void quietline(int N, double K);

// The state's consistency between events: "" when every invariant holds, else the first
// one broken, named with its machine or buffer.
std::string brokeninvariant();
