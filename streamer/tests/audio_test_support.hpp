#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kyv/test_support/child_process.hpp"
#include "kyv/test_support/temp_folder.hpp"

namespace kyv::audio::testing {

// Power of `frequency` in the left channel of interleaved 16-bit stereo (Goertzel), normalised by
// the frame count so that chunks of different length compare.
double tone_power(std::span<const int16_t> stereo, double rate, double frequency);

// A 16-bit stereo WAV file of a sine tone.
void write_tone_wav(const std::filesystem::path& path, double frequency, double seconds, uint32_t rate);

using kyv::test::ChildProcess;

// A private PulseAudio server with one null sink at 44.1 kHz (so capture goes through conversion), for this
// test process only: its runtime folder is a fresh temporary folder, and XDG_RUNTIME_DIR and PULSE_SERVER of
// this process (and so of the children it starts) point at it from construction on; the server itself runs
// from start() on. `extra_modules` are further module lines, loaded after the null sink
// ("module-null-sink sink_name=... sink_properties='device.description=\"CABLE Input\"'").
class PulseServer {
 public:
  explicit PulseServer(std::vector<std::string> extra_modules = {});
  ~PulseServer();
  // Starts the server and waits until it takes connections; false when it did not.
  bool start();
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  kyv::test::TempFolder folder_{"kyv-pulse"};
  std::vector<std::string> extra_modules_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace kyv::audio::testing
