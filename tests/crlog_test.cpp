#include "variates/crlog.h"

#include <gtest/gtest.h>

TEST(CrLog, Placeholder) { EXPECT_EQ(crlog(1.0), 0.0); }
