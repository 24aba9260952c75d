/*
 * Checks that the limit on open files can be raised, that it is bounded by the hard limit and that
 * a smaller request leaves it alone.
 */
#include "platform/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

namespace qrv::platform {
namespace {

TEST(OpenFileLimit, RaisesTheSoftLimitUpToTheCapAndNeverLowersIt) {
    // The limits belong to the whole process, so they are kept here and put back at the end.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_GE(old.rlim_max, rlim_t{512});
    rlimit low = old;
    // A known start below 512, so that the first call has something to raise.
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    auto raised = raise_open_file_limit(512);
    ASSERT_TRUE(raised) << raised.error().message;
    EXPECT_EQ(*raised, 512u);
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, rlim_t{512});
    EXPECT_EQ(now.rlim_max, old.rlim_max);

    auto kept = raise_open_file_limit(300);  // below what is in force: nothing changes
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, 512u);

    auto whole = raise_open_file_limit(old.rlim_max + 1000);  // the hard limit bounds it
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, static_cast<std::uint64_t>(old.rlim_max));
    ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
}  // namespace qrv::platform
