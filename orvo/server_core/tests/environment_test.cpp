/*
 * Checks that initializing the engine's environment sets its folders once per process: the first
 * call loads the session from the configuration folder and saves it back at once, and a second
 * call is refused, keeping the first folders and creating nothing for the second.
 */
#include "orvo/server_core/environment.hpp"
#include "kyv/test_support/temp_folder.hpp"
#include "orvo/server_core/session_manager.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "orvo/server_core/session_manager.hpp"

namespace orvo_server_core {
namespace {

// Reads the whole file into one string, so the test can look at how it ends.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The session the folders hold is loaded and saved back in the current, indented form.
TEST(Environment, TheFoldersAreSetOncePerProcessAndTheSessionLoaded) {
  // Kept to the end of the process: the engine's folders stay set.
  static const kyv::test::TempFolder temp("environment-test");
  const std::filesystem::path folder = temp.path();
  const auto config = folder / "config";
  std::filesystem::create_directories(config);
  {
    // Scoped so this manager is gone before the engine loads the same file.
    orvo_server_io::ServerSessionManager stored(config / "session.json");
    stored.update_client_list("quest",
                              orvo_web_requests::ClientListAction{
                                  orvo_web_requests::ClientListAction::AddIfMissing{{.trusted = true}}});
  }
  // Two trailing newlines that a fresh save drops: if they are gone after initialization, the
  // session was written again.
  std::ofstream(config / "session.json", std::ios::app) << "\n\n";

  EXPECT_EQ(FILESYSTEM_LAYOUT.get(), nullptr);
  orvo::Layout first;
  first.config_dir = config;
  first.log_dir = folder / "log";
  ASSERT_TRUE(initialize_environment(first).has_value());
  ASSERT_NE(FILESYSTEM_LAYOUT.get(), nullptr);
  EXPECT_EQ(*FILESYSTEM_LAYOUT.get(), first);
  EXPECT_EQ(SESSION_MANAGER().read()->session_path(), config / "session.json");
  EXPECT_TRUE(SESSION_MANAGER().read()->client_list().contains("quest"));
  EXPECT_FALSE(read_text(config / "session.json").ends_with("\n\n")) << "saved again at once";

  orvo::Layout second;
  second.config_dir = folder / "second";
  const auto again = initialize_environment(second);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "the engine's folders are set already");
  EXPECT_EQ(FILESYSTEM_LAYOUT.get()->config_dir, config);
  EXPECT_FALSE(std::filesystem::exists(second.config_dir));
}

}  // namespace
}  // namespace orvo_server_core
