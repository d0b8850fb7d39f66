#pragma once

// A stand-in for adb on KYV_ADB_PATH: a shell script named "adb" in a private folder that answers
// from files of that folder and appends each call's arguments to "calls.log". Once asked to
// (`serves`), it also plays adb's server: a call that needs one (every call but "version") starts
// it when none runs, as a daemon in a session of its own that outlives the call.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kyv/test_support/temp_folder.hpp"

namespace orvo_adb::testing {

class FakeAdb {
 public:
  FakeAdb();
  // Ends the server it started, if one still runs.
  ~FakeAdb();
  FakeAdb(const FakeAdb&) = delete;
  FakeAdb& operator=(const FakeAdb&) = delete;

  const std::filesystem::path& path() const { return adb_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // The lines after adb's header of "devices -l".
  void devices(std::string_view lines) { write("devices", lines); }
  // The output of "forward --list" (all devices' forwards, as adb prints them).
  void forwards(std::string_view lines) { write("forwards", lines); }
  // Output of "pm list package".
  void packages(std::string_view lines) { write("packages", lines); }
  void pidof(std::string_view output) { write("pidof", output); }
  void dumpsys(std::string_view output) { write("dumpsys", output); }
  // Output of "version".
  void version(std::string_view output) { write("version", output); }
  // Output of "-s <serial> shell getprop ro.product.model"; a serial without one is not found
  // (exit 1, as adb for a headset that went away).
  void model(std::string_view serial, std::string_view output) {
    write("model-" + std::string(serial), output);
  }
  // Output of "-s <serial> install -r <file>".
  void install(std::string_view output) { write("install", output); }
  // Output of "-s <serial> shell dumpsys package <name>".
  void package(std::string_view output) { write("package", output); }
  // "forward" exits with 1 and this on standard error.
  void forward_fails(std::string_view error) { write("forward-fails", error); }
  // Calls start a server when none runs.
  void serves() { write("serves", ""); }
  // The process id of the last server started, 0 before the first.
  pid_t server() const;
  // Every call hangs.
  void hang() { write("hang", ""); }
  // Every call writes 100 MB to standard output.
  void flood() { write("flood", ""); }

  // The arguments of each call so far, joined by spaces.
  std::vector<std::string> calls() const;
  void clear_calls();

 private:
  void write(std::string_view name, std::string_view content) const;

  kyv::test::TempFolder folder_{"orvo-adb-test"};
  std::filesystem::path adb_ = folder_ / "adb";
};

}  // namespace orvo_adb::testing
