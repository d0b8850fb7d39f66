// The main of launcher test programs that serve HTTPS on 127.0.0.1:443 (HttpsTestServer): the
// program takes a network namespace of its own with only its loopback up, so that its server and its
// downloads never meet those of another test program running on the machine at the same time. As a
// plain user without the right to do so it stays in the machine's namespace (the ctest resource lock
// "kyv_https_443" then keeps its own build's programs apart).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>

#include "test_support.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!kyv::launcher::testing::takeOwnLoopback())
    std::fprintf(stderr, "note: serving on the machine's own loopback\n");
  QCoreApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
