#include "orvo/server_io/firewall.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "kyv/test_support/temp_folder.hpp"
#include "orvo/json/source.hpp"

namespace orvo_server_io::firewall {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(FirewallCommands, LinesOfTheScript) {
  EXPECT_EQ(netsh_delete_rule_command_string(RULE_NAME),
            R"(netsh advfirewall firewall delete rule name="SteamVR ORVO vrserver")");
  EXPECT_EQ(RULE_NAME.size(), 21u);
  struct Case {
    std::string path;
    std::optional<std::string> program;
  };
  const Case cases[] = {
      // Inside double quotation marks the shell expands "$" and "`"; a backslash escapes them, itself
      // and the quotation mark.
      {"C:\\Steam\\steamapps\\common\\SteamVR\\bin\\win64\\vrserver.exe",
       "C:\\\\Steam\\\\steamapps\\\\common\\\\SteamVR\\\\bin\\\\win64\\\\vrserver.exe"},
      {"/opt/Steam$(id -u > PWNED)VR/vrserver.exe", "/opt/Steam\\$(id -u > PWNED)VR/vrserver.exe"},
      {"/opt/Steam`id`VR/${HOME}/vrserver.exe", "/opt/Steam\\`id\\`VR/\\${HOME}/vrserver.exe"},
      {"/opt/x\" & calc & \"/vrserver.exe", "/opt/x\\\" & calc & \\\"/vrserver.exe"},
      // The rest stays text between quotation marks.
      {"/opt/a&b|c<d>e^f (1);'q'*?/100%PATH%/vrserver.exe",
       "/opt/a&b|c<d>e^f (1);'q'*?/100%PATH%/vrserver.exe"},
      {"/opt/\xff/vrserver.exe", "/opt/\xef\xbf\xbd/vrserver.exe"},
      // A line break would end the command.
      {"/opt/x\ncalc\n/vrserver.exe", std::nullopt},
      {"/opt/x\r\ncalc\r\n/vrserver.exe", std::nullopt},
      {"/opt/x\tvrserver.exe", std::nullopt},
      {"/opt/x\x7fvrserver.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    auto line = netsh_add_rule_command_string(RULE_NAME, c.path);
    if (c.program) {
      ASSERT_TRUE(line) << c.path;
      EXPECT_EQ(*line,
                "netsh advfirewall firewall add rule name=\"SteamVR ORVO vrserver\" dir=in program=\"" +
                    *c.program + "\" action=allow");
    } else {
      ASSERT_FALSE(line) << c.path;
      EXPECT_EQ(line.error().to_string(), "The path " + orvo::json::quoted_text(c.path) +
                                              " holds a control character; it is not passed to the firewall");
    }
  }
}

// A configuration folder of our own ($XDG_CONFIG_HOME) and a runner that records what it was
// asked to run instead of asking for administrator rights.
class FirewallRules : public ::testing::Test {
 protected:
  FirewallRules() {
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    fs::create_directories(root_ / "openvr");
  }
  ~FirewallRules() override { ::unsetenv("XDG_CONFIG_HOME"); }
  void runtime_folder(const std::string& json_text) const {
    std::ofstream(root_ / "openvr" / "openvrpaths.vrpath") << R"({"runtime": [)" << json_text << "]}";
  }

  struct Run {
    fs::path script;
    std::string content;
    fs::perms folder_mode;
    fs::perms file_mode;
  };
  ElevatedRunner runner(orvo::Result<orvo::ExitStatus> outcome) {
    return [this, outcome](const fs::path& script, std::stop_token) {
      runs_.push_back({script, read_file(script), fs::status(script.parent_path()).permissions(),
                       fs::status(script).permissions()});
      return outcome;
    };
  }

  const kyv::test::TempFolder temp_{"firewall-test"};
  const fs::path root_ = temp_.path();
  std::vector<Run> runs_;
};

orvo::ExitStatus exited(int code) {
  return {.exit_code = code};
}

orvo::ExitStatus killed(int signal) {
  return {.exit_code = std::nullopt, .signal = signal};
}

TEST_F(FirewallRules, ScriptsAndResults) {
  const std::string add_lines =
      "netsh advfirewall firewall add rule name=\"SteamVR ORVO vrserver\" dir=in "
      "program=\"/opt/steam vr/bin/win64/vrserver.exe\" action=allow\n"
      "netsh advfirewall firewall add rule name=\"SteamVR ORVO vrserver\" dir=in "
      "program=\"/opt/steam vr/bin/win32/vrserver.exe\" action=allow";
  struct Case {
    std::string name;
    FirewallRulesAction action;
    std::optional<std::string> runtime;
    orvo::Result<orvo::ExitStatus> outcome;
    FirewallResult result;
    std::optional<std::string> script;
  };
  const Case cases[] = {
      {"remove needs no runtime folder",
       FirewallRulesAction::Remove,
       std::nullopt,
       exited(0),
       {},
       "netsh advfirewall firewall delete rule name=\"SteamVR ORVO vrserver\""},
      {"add without a runtime folder", FirewallRulesAction::Add, std::nullopt, exited(0), std::unexpected(-1),
       std::nullopt},
      {"add", FirewallRulesAction::Add, R"("/opt/steam vr")", exited(0), {}, add_lines},
      {"script fails", FirewallRulesAction::Add, R"("/opt/steam vr")", exited(1), std::unexpected(1),
       add_lines},
      {"script killed", FirewallRulesAction::Remove, std::nullopt, killed(9), std::unexpected(137),
       "netsh advfirewall firewall delete rule name=\"SteamVR ORVO vrserver\""},
      {"script cannot start", FirewallRulesAction::Remove, std::nullopt,
       orvo::fail("No such file or directory"), std::unexpected(-1),
       "netsh advfirewall firewall delete rule name=\"SteamVR ORVO vrserver\""},
      {"runtime path with a line break", FirewallRulesAction::Add, R"("/opt/x\ncalc")", exited(0),
       std::unexpected(-1), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "openvr" / "openvrpaths.vrpath");
    if (c.runtime) runtime_folder(*c.runtime);
    runs_.clear();
    EXPECT_EQ(firewall_rules(c.action, runner(c.outcome)), c.result);
    if (!c.script) {
      EXPECT_TRUE(runs_.empty());
      continue;
    }
    ASSERT_EQ(runs_.size(), 1u);
    const auto& run = runs_.front();
    EXPECT_EQ(run.content, *c.script);
    // A file of its own in a folder only this user can enter, gone once the script has run.
    EXPECT_EQ(run.script.filename(), "orvo_firewall_rules.bat");
    EXPECT_EQ(run.script.parent_path().parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(run.script.parent_path().filename().string().starts_with("orvo-firewall-"));
    EXPECT_EQ(run.folder_mode, fs::perms::owner_all);
    EXPECT_EQ(run.file_mode, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(run.script.parent_path()));
  }
}

// The script as the shell runs it, through a stand-in for the elevation program that records what
// it was given and runs it without elevation. Without netsh the script fails and the code says so;
// here a stand-in netsh records the arguments it got. Whatever the registry file names as the
// runtime's folder reaches netsh as text and runs nothing; a path that cannot be passed is refused
// before the elevation program starts.
TEST_F(FirewallRules, ScriptRunsThroughTheElevationProgram) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  const fs::path netsh_log = root_ / "netsh.log", pkexec_log = root_ / "pkexec.log";
  std::ofstream(bin / "netsh") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << netsh_log.string()
                               << "\"\nexit 1\n";
  std::ofstream(bin / "pkexec") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << pkexec_log.string()
                                << "\"\nexec \"$@\"\n";
  fs::permissions(bin / "netsh", fs::perms::owner_all);
  fs::permissions(bin / "pkexec", fs::perms::owner_all);
  const std::string path = ::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const fs::path pwned = root_ / "PWNED";

  struct Case {
    std::string name;
    std::string runtime;  // as the registry file's JSON holds it
    FirewallResult result;
    std::string programs;  // what netsh got after "program=", one per line; empty: nothing ran
  };
  const Case cases[] = {
      {"a plain folder", R"("/opt/steamvr")", std::unexpected(1),
       "/opt/steamvr/bin/win64/vrserver.exe\n/opt/steamvr/bin/win32/vrserver.exe\n"},
      {"a command substitution", R"("/opt/Steam$(id -u > )" + pwned.string() + R"()VR")", std::unexpected(1),
       "/opt/Steam$(id -u > " + pwned.string() + ")VR/bin/win64/vrserver.exe\n/opt/Steam$(id -u > " +
           pwned.string() + ")VR/bin/win32/vrserver.exe\n"},
      {"backquotes and quotation marks", R"("/opt/\"`touch )" + pwned.string() + R"(`\"")",
       std::unexpected(1),
       "/opt/\"`touch " + pwned.string() + "`\"/bin/win64/vrserver.exe\n/opt/\"`touch " + pwned.string() +
           "`\"/bin/win32/vrserver.exe\n"},
      {"a line break", R"("/opt/x\ntouch )" + pwned.string() + R"(")", std::unexpected(-1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime_folder(c.runtime);
    fs::remove(netsh_log);
    fs::remove(pkexec_log);
    EXPECT_EQ(firewall_rules(FirewallRulesAction::Add, elevated_runner(bin / "pkexec")), c.result);
    EXPECT_FALSE(fs::exists(pwned)) << "the path ran as a command";
    if (c.programs.empty()) {
      EXPECT_FALSE(fs::exists(pkexec_log)) << "nothing starts with elevated rights";
      continue;
    }
    // The elevation program was given the shell and the script file, nothing else.
    const std::string given = read_file(pkexec_log);
    EXPECT_TRUE(given.starts_with("/bin/sh\n" + fs::temp_directory_path().string() + "/orvo-firewall-"))
        << given;
    EXPECT_TRUE(given.ends_with("/orvo_firewall_rules.bat\n")) << given;
    std::string expected;
    std::istringstream programs(c.programs);
    for (std::string program; std::getline(programs, program);)
      expected += "advfirewall\nfirewall\nadd\nrule\nname=SteamVR ORVO vrserver\ndir=in\nprogram=" + program +
                  "\naction=allow\n";
    EXPECT_EQ(read_file(netsh_log), expected);
  }
  ::setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace orvo_server_io::firewall
