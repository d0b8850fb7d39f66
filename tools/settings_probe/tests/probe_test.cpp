#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kyv/test_support/child_process.hpp"
#include "kyv/test_support/temp_folder.hpp"

namespace {

struct ProbeRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the probe with `input` on standard input, or, given a script, runs that script with sh in a
// folder of its own.
ProbeRun run_probe(const std::string& args, const std::string& input, const std::string& script = "") {
  const kyv::test::TempFolder dir("settings-probe-test");
  kyv::test::write_file(dir / "in", input);
  std::string command = "exec " + std::string(SETTINGS_PROBE) + " " + args + " <" + (dir / "in").string();
  if (!script.empty()) {
    kyv::test::write_file(dir / "script.sh", script);
    command = "cd " + dir.path().string() + " && exec sh script.sh";
  }
  kyv::test::ChildProcess probe({"sh", "-c", command}, {.output = dir / "probe"});
  // Only a guard against a hung probe: the whole-vocabulary script starts some 460 probes, which
  // under the sanitizers on a busy machine take minutes (the test's own limit is 600 s).
  const auto status = probe.wait(std::chrono::minutes(9));
  EXPECT_TRUE(status.has_value()) << "the probe did not end within 9 minutes";
  return {status.value_or(-1), probe.out(), probe.err()};
}

TEST(SettingsProbe, PrintsCanonicalTextOrTheExactError) {
  struct Case {
    std::string args;
    std::string input;
    ProbeRun expected;
  };
  const Case cases[] = {
      {"SoftwareEncodingConfigDefault stream --compact",
       "[true, false,\n 3]",
       {0, "{\"gui_collapsed\":true,\"force_software_encoding\":false,\"thread_count\":3}\n", ""}},
      {"SoftwareEncodingConfig value",
       R"({"thread_count": 1, "force_software_encoding": true, "x": null})",
       {0, "{\n  \"force_software_encoding\": true,\n  \"thread_count\": 1\n}\n", ""}},
      {"EncoderQualityPresetDefault buffered --tree",
       R"({"variant": "Balanced"})",
       {0, "{\"variant\":\"Balanced\"}\n", ""}},
      {"SoftwareEncodingConfig text",
       "{\n  \"thread_count\": 2.0\n}",
       {1, "", "invalid type: floating point `2.0`, expected u32 at line 2 column 21\n"}},
      {"RateControlModeDefaultVariant buffered",
       R"({"Cbr": 1})",
       {1, "", "invalid type: integer `1`, expected unit at line 1 column 9\n"}},
      {"NoSuchType text", "{}", {2, "", ""}},
  };
  for (const auto& c : cases) {
    ProbeRun r = run_probe(c.args, c.input);
    EXPECT_EQ(r.status, c.expected.status) << c.args;
    EXPECT_EQ(r.out, c.expected.out) << c.args;
    if (c.expected.status != 2) {
      EXPECT_EQ(r.err, c.expected.err) << c.args;
    }
  }
}

std::string slurp_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The type names the probe lists in its usage text.
std::vector<std::string> listed_types() {
  ProbeRun usage = run_probe("", "");
  EXPECT_EQ(usage.status, 2);
  std::vector<std::string> names;
  const auto at = usage.err.find("types:");
  std::istringstream words(usage.err.substr(at == std::string::npos ? usage.err.size() : at + 6));
  for (std::string name; words >> name;) names.push_back(name);
  return names;
}

TEST(SettingsProbe, PrintsDefaults) {
  const std::string golden = std::string(KYV_SETTINGS_GOLDEN_DIR) + "/";
  struct Case {
    std::string args;
    ProbeRun expected;
  };
  const Case cases[] = {
      // The root: the defaults builder's whole tree, and the runtime settings made from it.
      {"SettingsDefault default", {0, slurp_file(golden + "session_settings_default.json"), ""}},
      {"Settings default --compact", {0, slurp_file(golden + "settings_runtime.compact.json"), ""}},
      // A type used in several places takes its first place: the notification level.
      {"LogSeverityDefault default --compact", {0, "{\"variant\":\"Info\"}\n", ""}},
      {"LogSeverity default --tree", {0, "\"Info\"\n", ""}},
      // A switch that is off still stores its content, from which the runtime default is made.
      {"RollingVideoFilesConfig default", {0, "{\n  \"duration_s\": 5\n}\n", ""}},
      {"RawEventsConfigDefault default --compact", {0, "{\"hide_spammy_events\":false}\n", ""}},
      {"LogEntry default", {1, "", "LogEntry has no place in the settings tree, so no default\n"}},
  };
  for (const auto& c : cases) {
    ProbeRun r = run_probe(c.args, "");
    EXPECT_EQ(r.status, c.expected.status) << c.args;
    EXPECT_EQ(r.out, c.expected.out) << c.args;
    EXPECT_EQ(r.err, c.expected.err) << c.args;
  }
}

// Every settings type the probe knows has a default; its compact text reads back through the probe
// as the same text. One shell runs every pair of probes, so that the test costs little more than
// the probes themselves.
TEST(SettingsProbe, EveryTypeHasADefault) {
  const std::vector<std::string> types = listed_types();
  EXPECT_GT(types.size(), 100u);
  std::string script;
  for (const std::string& type : types) {
    if (type.starts_with("LogEntry")) continue;  // the logging vocabulary's record, no setting
    script += std::string(SETTINGS_PROBE) + " " + type + " default --compact >d 2>&1 && " + SETTINGS_PROBE +
              " " + type + " text --compact <d >t 2>&1 && cmp -s d t && echo " + type + "\n";
  }
  ProbeRun r = run_probe("", "", script);
  std::string expected;
  for (const std::string& type : types)
    if (!type.starts_with("LogEntry")) expected += type + "\n";
  EXPECT_EQ(r.out, expected);
}

}  // namespace
