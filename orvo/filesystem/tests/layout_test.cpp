/*
 * Checks that Layout's helpers join fixed file names onto config_dir: a trailing slash is not
 * doubled, a relative folder stays relative and an empty folder leaves the bare name. It also
 * checks that a default Layout has an empty config_dir and no launcher_root.
 */
#include "layout.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Layout, JoinsFileNamesToTheConfigFolder) {
  struct Case {
    const char* config_dir;
    const char* session;
    const char* connect;
    const char* disconnect;
  };
  const Case cases[] = {
      {"/a/b", "/a/b/session.json", "/a/b/on_connect.sh", "/a/b/on_disconnect.sh"},
      {"/a/b/", "/a/b/session.json", "/a/b/on_connect.sh", "/a/b/on_disconnect.sh"},
      {"", "session.json", "on_connect.sh", "on_disconnect.sh"},
      {"rel", "rel/session.json", "rel/on_connect.sh", "rel/on_disconnect.sh"},
  };
  for (const auto& c : cases) {
    orvo::Layout layout;
    layout.config_dir = c.config_dir;
    EXPECT_EQ(layout.session().string(), c.session) << c.config_dir;
    EXPECT_EQ(layout.connect_script().string(), c.connect) << c.config_dir;
    EXPECT_EQ(layout.disconnect_script().string(), c.disconnect) << c.config_dir;
  }
  const orvo::Layout empty;
  EXPECT_TRUE(empty.config_dir.empty());
  EXPECT_FALSE(empty.launcher_root);
}

}  // namespace
