/*
 * Checks that bind_engine resolves every export from both the engine library and the fake engine,
 * and how it reports failure on the error stream it is given. A library that lacks one export gets
 * a message naming that symbol, and a library that cannot be loaded gets a message with its path
 * that ends in a newline. Each test passes a tmpfile as the error stream and reads it back, so the
 * written text can be compared exactly.
 */
#include "engine_binding.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kyv::streamer {
namespace {

// Flushes first so that buffered writes reach the file, then rewinds, because after writing the
// position is at the end. Reads in 256-byte chunks until fread returns 0.
std::string read_all(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string all;
  char chunk[256];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) all.append(chunk, n);
  return all;
}

// The engine library and the fake engine export the same functions.
class EngineBinding : public ::testing::TestWithParam<const char*> {};

// Index 0 is KYV_ENGINE_LIBRARY and index 1 is KYV_FAKE_ENGINE, so the generated names follow the
// order of Values.
INSTANTIATE_TEST_SUITE_P(Engines, EngineBinding, ::testing::Values(KYV_ENGINE_LIBRARY, KYV_FAKE_ENGINE),
                         [](const auto& info) { return info.index == 0 ? "EngineLibrary" : "FakeEngine"; });

TEST_P(EngineBinding, BindsAllElevenExports) {
  std::FILE* err = std::tmpfile();
  const auto api = bind_engine(GetParam(), err);
  ASSERT_TRUE(api.has_value());
  const void* functions[] = {
      reinterpret_cast<const void*>(api->prepare), reinterpret_cast<const void*>(api->init),
      reinterpret_cast<const void*>(api->start),   reinterpret_cast<const void*>(api->poll),
      reinterpret_cast<const void*>(api->path_id), reinterpret_cast<const void*>(api->config),
      reinterpret_cast<const void*>(api->video),   reinterpret_cast<const void*>(api->haptics),
      reinterpret_cast<const void*>(api->stop),    reinterpret_cast<const void*>(api->enable_audio),
      reinterpret_cast<const void*>(api->audio)};
  for (const void* f : functions) EXPECT_NE(f, nullptr);
  // The bound functions are the library's: without an engine poll refuses.
  char buffer[16];
  EXPECT_EQ(api->poll(buffer, sizeof buffer), -1);
  // A successful bind writes nothing to the error stream.
  EXPECT_EQ(read_all(err), "");
  std::fclose(err);
}

TEST(EngineBindingFailure, AMissingExportIsNamedAndAMissingLibraryReportedWithTheLoadersText) {
  std::FILE* err = std::tmpfile();
  EXPECT_FALSE(bind_engine(KYV_FAKE_ENGINE_WITHOUT_AUDIO, err).has_value());
  EXPECT_EQ(read_all(err), "Engine library " KYV_FAKE_ENGINE_WITHOUT_AUDIO " lacks kyv_orvo_audio\n");
  std::fclose(err);
  // A fresh tmpfile keeps the first message out of the second comparison.
  err = std::tmpfile();

  EXPECT_FALSE(bind_engine("/nonexistent/libengine.so", err).has_value());
  const std::string text = read_all(err);
  // The rest of the text comes from the loader, so only the path and the final newline are
  // checked.
  EXPECT_NE(text.find("/nonexistent/libengine.so"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  std::fclose(err);
}

}  // namespace
}  // namespace kyv::streamer
