#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ProbeRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the probe with `input` on standard input.
ProbeRun run_probe(const std::string& args, const std::string& input) {
  auto dir = std::filesystem::temp_directory_path() / ("settings_probe_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto in = dir / "in", out = dir / "out", err = dir / "err";
  std::ofstream(in) << input;
  std::string cmd = std::string(SETTINGS_PROBE) + " " + args + " <" + in.string() + " >" + out.string() +
                    " 2>" + err.string();
  int rc = std::system(cmd.c_str());
  auto slurp = [](const std::filesystem::path& p) {
    std::ostringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
  };
  ProbeRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
  std::filesystem::remove_all(dir);
  return r;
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

}  // namespace
