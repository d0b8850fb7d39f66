/*
 * Runs adb for each query or action on the headset and turns what it prints into values. Every
 * public function builds an argument list and goes through `run`, which adds a context message
 * when adb cannot be run and decodes standard output. The function then reads that text with the
 * helpers of `parse`. Functions that put a package name on the headset's shell first pass it
 * through `check_package_name`, so a refused name never starts adb. `is_package_installed` builds
 * on `list_installed_packages`, and each of the others runs one command.
 */
#include "orvo/adb/commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "orvo/common/process.hpp"
#include "orvo/json/source.hpp"
#include "orvo/text/utf8.hpp"

namespace orvo_adb {

// Walks the name once, tracking whether the next character starts a part. For example,
// "com.example" counts two parts and ends inside a part, so it passes. "com..example" fails at the
// second dot, "com." fails because it ends at a part start, "com.1x" fails on the digit, and the
// empty name fails because it never leaves a part start.
bool is_package_name(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t parts = 0;
  bool part_start = true;
  for (const char c : name) {
    if (c == '.') {
      if (part_start) return false;
      part_start = true;
    } else if (part_start) {
      if (!letter(c)) return false;
      part_start = false;
      ++parts;
    } else if (!letter(c) && !digit(c) && c != '_') {
      return false;
    }
  }
  return !part_start && parts >= 2;
}

}  // namespace orvo_adb

namespace orvo_adb::commands {
namespace {

// Keeps the decoded standard output beside the whole process result, so a caller such as
// `forward_port` can still read the exit status and standard error.
struct Output {
  std::string standard_output;
  orvo::ProcessOutput process;
};

// Only a failure to run adb becomes an error here, with `context` added to it. An adb that runs
// and exits with a failure status still gives a value.
orvo::Result<Output> run(const Adb& adb, std::vector<std::string> arguments, std::string context) {
  const auto command = get_command(adb, std::move(arguments));
  auto process = orvo::run_process(command.program, command.arguments, adb.timeout, ADB_OUTPUT_LIMIT);
  if (!process) return std::unexpected(std::move(process.error()).context(std::move(context)));
  auto text = orvo::utf8_lossy(process->standard_output);
  return Output{std::move(text), std::move(*process)};
}

// The error quotes the name, so an empty or odd name still shows in the message.
orvo::Result<void> check_package_name(std::string_view name) {
  if (is_package_name(name)) return {};
  return orvo::fail(orvo::json::quoted_text(name) + " is not an Android package name");
}

}  // namespace

// Builds the program and argument list without running anything; `run` executes exactly this pair.
Command get_command(const Adb& adb, std::vector<std::string> arguments) {
  return Command{adb.path, std::move(arguments)};
}

orvo::Result<std::vector<parse::Device>> list_devices(const Adb& adb) {
  auto output = run(adb, {"devices", "-l"}, "Failed to list ADB devices");
  if (!output) return std::unexpected(std::move(output.error()));
  std::vector<parse::Device> devices;
  const auto lines = parse::split_lines(output->standard_output);
  // The first line is adb's header.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Lines that `parse_device` rejects, such as an empty line or one shorter than the serial
    // column, are dropped instead of failing the whole list.
    if (auto device = parse::parse_device(lines[i])) devices.push_back(std::move(*device));
  }
  return devices;
}

orvo::Result<std::set<std::string>> list_installed_packages(const Adb& adb, std::string_view device_serial) {
  auto output = run(adb, {"-s", std::string(device_serial), "shell", "pm", "list", "package"},
                    "Failed to list installed packages");
  if (!output) return std::unexpected(std::move(output.error()));
  std::set<std::string> packages;
  constexpr std::string_view prefix = "package:";
  // Each line is one package, and every "package:" in it is removed, so "package:com.example.app"
  // is stored as "com.example.app".
  for (const auto line : parse::split_lines(output->standard_output)) {
    std::string name(line);
    for (auto at = name.find(prefix); at != std::string::npos; at = name.find(prefix, at))
      name.erase(at, prefix.size());
    packages.insert(std::move(name));
  }
  return packages;
}

orvo::Result<bool> is_package_installed(const Adb& adb, std::string_view device_serial,
                                        std::string_view package) {
  // The name is checked before adb is run, so a refused name fails without touching the device.
  if (auto checked = check_package_name(package); !checked) return std::unexpected(checked.error());
  auto packages = list_installed_packages(adb, device_serial);
  if (!packages) {
    return std::unexpected(std::move(packages.error())
                               .context(fmt::format("Failed to check if package {} is installed", package)));
  }
  // Matches whole names exactly: "com.example" is not found in a list that only holds
  // "com.example.app".
  return packages->contains(std::string(package));
}

orvo::Result<std::vector<parse::ForwardedPorts>> list_forwarded_ports(const Adb& adb,
                                                                      std::string_view device_serial) {
  auto output = run(adb, {"-s", std::string(device_serial), "forward", "--list"},
                    "Failed to list forwarded ports of device " + orvo::json::quoted_text(device_serial));
  if (!output) return std::unexpected(std::move(output.error()));
  std::vector<parse::ForwardedPorts> forwards;
  for (const auto line : parse::split_lines(output->standard_output)) {
    auto forward = parse::parse_forwarded_ports(line);
    // The forward list can hold lines for other devices. Only lines whose serial equals
    // `device_serial` are kept, and lines that do not parse are skipped.
    if (forward && forward->serial == device_serial) forwards.push_back(std::move(*forward));
  }
  return forwards;
}

orvo::Result<void> forward_port(const Adb& adb, std::string_view device_serial, std::uint16_t port) {
  // The same "tcp:<port>" text is used for the local side and the device side, so port 9943 gives
  // "tcp:9943 tcp:9943".
  const auto spec = fmt::format("tcp:{}", port);
  auto output = run(
      adb, {"-s", std::string(device_serial), "forward", spec, spec},
      fmt::format("Failed to forward port {} of device {}", port, orvo::json::quoted_text(device_serial)));
  if (!output) return std::unexpected(std::move(output.error()));
  // Unlike the other commands, adb's exit status decides the result here, and its trimmed standard
  // error becomes the message.
  if (!output->process.success()) {
    return orvo::fail(fmt::format("Could not forward USB port {} to Quest {}: {}", port, device_serial,
                                  parse::trim(orvo::utf8_lossy(output->process.standard_error))));
  }
  return {};
}

orvo::Result<std::optional<std::uint64_t>> get_process_id(const Adb& adb, std::string_view device_serial,
                                                          std::string_view process_name) {
  if (auto checked = check_package_name(process_name); !checked) return std::unexpected(checked.error());
  auto output = run(adb, {"-s", std::string(device_serial), "shell", "pidof", std::string(process_name)},
                    fmt::format("Failed to get ID of process {}", process_name));
  if (!output) return std::unexpected(std::move(output.error()));
  const auto text = parse::trim(output->standard_output);
  // Empty output means no process of that name, which is not an error: the result is an empty
  // optional.
  if (text.empty()) return std::optional<std::uint64_t>();
  // The trimmed output must be one whole decimal number that fits in 64 bits; any other text gives
  // the parse error.
  auto id = parse::parse_unsigned<std::uint64_t>(text);
  if (!id) return orvo::fail("Failed to parse process ID");
  return id;
}

orvo::Result<bool> is_activity_resumed(const Adb& adb, std::string_view device_serial,
                                       std::string_view activity_name) {
  if (auto checked = check_package_name(activity_name); !checked) return std::unexpected(checked.error());
  auto output =
      run(adb, {"-s", std::string(device_serial), "shell", "dumpsys", "activity", std::string(activity_name)},
          fmt::format("Failed to get state of activity {}", activity_name));
  if (!output) return std::unexpected(std::move(output.error()));
  // Only the first line containing "mResumed" is read. Its first space-separated word is split at
  // "=", so "mResumed=true mStopped=false" gives true. Any value other than "true" or "false" is
  // an error, and so is output without such a line.
  for (const auto raw : parse::split_lines(output->standard_output)) {
    const auto line = parse::trim(raw);
    if (line.find("mResumed") == std::string_view::npos) continue;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return orvo::fail("Failed to split resumed state line");
    const auto entry = line.substr(0, space);
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) return orvo::fail("Failed to split resumed state entry");
    const auto value = entry.substr(equals + 1);
    if (value == "true") return true;
    if (value == "false") return false;
    return orvo::fail("Failed to parse resumed state value");
  }
  return orvo::fail("Failed to find resumed state line");
}

orvo::Result<void> start_application(const Adb& adb, std::string_view device_serial,
                                     std::string_view application_name) {
  if (auto checked = check_package_name(application_name); !checked) return std::unexpected(checked.error());
  // The monkey tool is asked for one event limited to the package. Its exit status is not checked,
  // so success means only that adb ran.
  auto output = run(
      adb, {"-s", std::string(device_serial), "shell", "monkey", "-p", std::string(application_name), "1"},
      fmt::format("Failed to start {}", application_name));
  if (!output) return std::unexpected(std::move(output.error()));
  return {};
}

}  // namespace orvo_adb::commands
