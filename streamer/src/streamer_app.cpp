#include "streamer_app.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "audio_setup.hpp"
#include "command_line.hpp"
#include "engine_binding.hpp"
#include "exit_codes.hpp"
#include "frame_watch.hpp"
#include "kyv/bridge_file.hpp"
#include "main_loop.hpp"
#include "ready_file.hpp"
#include "video_output.hpp"

namespace kyv::streamer {

namespace {

volatile std::sig_atomic_t running = 1;

extern "C" void interrupted(int) {
  running = 0;
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = interrupted;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // Under a file-size limit, reserving the bridge fails with an error to report instead of ending
  // the process with SIGXFSZ and leaving the file behind.
  ::signal(SIGXFSZ, SIG_IGN);
}

// Calls the engine's start-up functions in order; the first that fails is reported by name with
// the folder it was given.
bool start_engine(const CommandLine& line, const EngineApi& api) {
  const char* session = line.session_folder.c_str();
  const auto failed = [&](const char* function) {
    std::fprintf(stderr, "Engine start failed: %s(%s) returned false\n", function, session);
    return false;
  };
  if (!api.prepare(session, line.wired)) return failed("kyv_orvo_prepare");
  if (line.audio_pid_file && !api.enable_audio(session)) return failed("kyv_orvo_enable_audio");
  if (!api.init(session, session)) return failed("kyv_orvo_init");
  api.start();
  return true;
}

// mkdir -p with mode 0700 for every folder it creates; failures are left to later steps.
void create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    ::mkdir(partial.c_str(), 0700);
  }
}

// The run after the bridge exists; `bridge` is removed by the caller whatever happens here.
int run_with_bridge(const CommandLine& line, const EngineApi& api, bridge::KyvBridge& bridge) {
  auto video = create_video_output(api, bridge);
  if (!video) return kExitEncoder;

  int code = kExitOk;
  if (line.mode == Mode::kSelfTest) {
    code = video->run_self_test(bridge, stdout);
    video->teardown();
    return code;
  }

  const bool loopback = line.mode == Mode::kLoopbackTest;
  if (loopback) {
    LoopbackTest::mark_headset_present(bridge);
  } else if (!start_engine(line, api)) {
    video->teardown();
    return kExitEngineStart;
  }
  // The launcher waits for this file: a run it can never see ready ends here, saying why.
  if (const std::error_code error = write_ready_file(line.bridge_file, video->hardware_encoder())) {
    std::fprintf(stderr, "Cannot write ready file %s: %s\n", ready_file_path(line.bridge_file).c_str(),
                 error.message().c_str());
    if (!loopback) api.stop();
    video->teardown();
    return kExitBridge;
  }

  std::unique_ptr<LoopbackTest> loopback_test;
  if (loopback) {
    loopback_test = std::make_unique<LoopbackTest>(bridge, video->sink(), video->eye_size(),
                                                   LoopbackTest::Clock::now() + kLoopbackDuration);
  }
  std::unique_ptr<AudioPump> audio;
  if (line.audio_pid_file) audio = create_audio_pump(api, bridge, *line.audio_pid_file);

  const InputIds ids = build_input_ids(api);
  EventIntake intake(api, bridge, video->sink(), ids, stdout);
  HapticForwarder haptics(api, bridge);
  FrameHandoff frames(bridge, video->sink());
  // Outside the loopback test, frames go to the encoder as soon as they are published.
  std::optional<FrameWatch> watch;
  if (!loopback_test) watch.emplace(frames, bridge);
  code = run_main_loop(
      {&running, &bridge, &intake, &haptics, watch ? nullptr : &frames, loopback_test.get(), audio.get()});

  if (loopback_test) {
    code = loopback_test->finish(stdout);
  } else {
    watch->stop();
    api.stop();
  }
  audio.reset();
  video->teardown();
  return code;
}

}  // namespace

int run_streamer(std::span<const char* const> args) {
  const auto line = parse_command_line(args);
  if (!line) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  install_signal_handlers();

  const auto api = bind_engine(line->engine_library, stderr);
  if (!api) return kExitEngineLoad;
  if (line->mode == Mode::kPrepareOnly) {
    return api->prepare(line->session_folder.c_str(), line->wired) ? kExitOk : kExitEngineStart;
  }

  create_private_folders(line->session_folder);
  auto file = bridge::BridgeFile::create(line->bridge_file);
  if (!file) {
    const auto& failure = file.error();
    if (failure.stage == bridge::CreateStage::kOpen) {
      std::fprintf(stderr, "Create isolated bridge (existing paths are refused): %s\n",
                   failure.error.message().c_str());
    } else {
      std::fprintf(stderr, "Cannot %s bridge %s (%zu bytes): %s\n", bridge::describe(failure.stage),
                   line->bridge_file.c_str(), bridge::kFileSize, failure.error.message().c_str());
    }
    return kExitBridge;
  }
  const int code = run_with_bridge(*line, *api, file->bridge());
  // Whatever ended the run: a runtime that still maps the bridge must see it stopped.
  file->mark_stopped_and_remove();
  return code;
}

}  // namespace kyv::streamer
