// Skipping a test for want of something optional on the machine: a small
// disk of its own, a network namespace of its own, bzip2 in libzip. Anything
// else a test needs (a display, the application, a set-up that worked) is
// provided by the test command, and its absence is a failure, never a skip.
//
//   if (!disk.mounted()) SKIP_FOR_OPTIONAL_CAPABILITY() << "no small disk: " << disk.why_not();
#pragma once

#include <gtest/gtest.h>

namespace vorla::testing {

// Opens the message of every skip that the test main accepts.
inline constexpr const char* kOptionalCapabilityMissing = "optional capability missing: ";

}  // namespace vorla::testing

#define SKIP_FOR_OPTIONAL_CAPABILITY() GTEST_SKIP() << ::vorla::testing::kOptionalCapabilityMissing
