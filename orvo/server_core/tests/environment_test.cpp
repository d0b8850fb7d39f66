#include "orvo/server_core/environment.hpp"

#include <gtest/gtest.h>

namespace orvo_server_core {
namespace {

TEST(Environment, TheFoldersAreSetOncePerProcess) {
  EXPECT_EQ(FILESYSTEM_LAYOUT.get(), nullptr);
  orvo::Layout first;
  first.config_dir = "/first/config";
  first.log_dir = "/first/log";
  ASSERT_TRUE(initialize_environment(first).has_value());
  ASSERT_NE(FILESYSTEM_LAYOUT.get(), nullptr);
  EXPECT_EQ(*FILESYSTEM_LAYOUT.get(), first);

  orvo::Layout second;
  second.config_dir = "/second";
  const auto again = initialize_environment(second);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "the engine's folders are set already");
  EXPECT_EQ(FILESYSTEM_LAYOUT.get()->config_dir, "/first/config");
}

}  // namespace
}  // namespace orvo_server_core
