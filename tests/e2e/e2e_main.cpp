// The main of the test programs that start the built program: they enter a
// private network namespace before GoogleTest, or anything else, starts.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/private_network.h"

int main(int argc, char** argv) {
  const std::string why = velumora::test::enter_private_network();
  if (!velumora::test::network_is_private()) {
    std::fprintf(stderr,
                 "[e2e] no private network namespace (%s): running on the host's ports, one test program "
                 "at a time\n",
                 why.c_str());
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
