// The default audio and connection sections in every written form and their schemas, compared with
// reviewed golden files. Set KYV_UPDATE_GOLDEN=1 to rewrite the files after a deliberate change,
// then review the diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kyv/test_support/golden.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/schema_value.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"
#include "video_support.hpp"

namespace audio_connection_test {
namespace {

using namespace video_test;  // the readers' helpers serve every section
using Layout = json::TextWriter::Layout;

std::string golden_path(const std::string& name) {
  return std::string(KYV_GOLDEN_DIR) + "/" + name;
}

void expect_golden(const std::string& name, const std::string& actual) {
  kyv::test::expect_golden(golden_path(name), actual);
}

template <class Stored>
void expect_goldens(const std::string& section, const Stored& d) {
  expect_golden(section + "_defaults.indented.json", rec::to_indented_text(d));
  expect_golden(section + "_defaults.compact.json", rec::to_compact_text(d));
  expect_golden(section + "_defaults.value.json", json::print(rec::to_value(d), Layout::Indented));
  expect_golden(section + "_schema.json",
                json::print(rec::schema_to_value(rec::schema(d)), Layout::Indented));
  // Each written form reads back, through each reader, as the value it came from.
  rec::testing::expect_round_trip(d, section + " defaults");
}

// The runtime form that the session conversion derives from the defaults, written as the engine
// hands it out; the text reads back as the same value.
template <class Runtime, class Stored>
std::string runtime_text(const Stored& d) {
  auto runtime = rec::from_value<Runtime>(runtime_tree(d));
  EXPECT_TRUE(runtime.has_value()) << (runtime ? "" : runtime.error().text());
  if (!runtime) return {};
  const std::string text = rec::to_compact_text(*runtime);
  EXPECT_EQ(value_of<Runtime>(text), *runtime);
  return text;
}

TEST(AudioConnectionGolden, AudioSection) {
  expect_goldens("audio", session_settings_default().audio);
  expect_golden("audio_runtime.compact.json", runtime_text<AudioConfig>(session_settings_default().audio));
}

TEST(AudioConnectionGolden, ConnectionSection) {
  expect_goldens("connection", session_settings_default().connection);
  const std::string runtime = runtime_text<ConnectionConfig>(session_settings_default().connection);
  expect_golden("connection_runtime.compact.json", runtime);
  // The line the defaults give on a stable build: discovery on with trust, the store client, every
  // buffer at its maximum and no DSCP marking.
  EXPECT_EQ(
      runtime,
      R"({"stream_protocol":"Udp","client_discovery":{"Enabled":{"auto_trust_clients":true}},)"
      R"("wired_client_type":"Store","wired_client_autolaunch":true,"enable_on_connect_script":false,)"
      R"("enable_on_disconnect_script":false,"allow_untrusted_http":false,"avoid_video_glitching":false,)"
      R"("packet_size":1400,"stream_port":9944,"web_server_port":8082,"osc_local_port":9942,)"
      R"("server_send_buffer_bytes":"Maximum","server_recv_buffer_bytes":"Maximum",)"
      R"("client_send_buffer_bytes":"Maximum","client_recv_buffer_bytes":"Maximum",)"
      R"("max_queued_server_video_frames":1024,"statistics_history_size":256,"minimum_idr_interval_ms":100,)"
      R"("dscp":null})");
}

}  // namespace
}  // namespace audio_connection_test
