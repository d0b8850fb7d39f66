#include "pulse_audio_capture.hpp"

#include <pulse/pulseaudio.h>

#include <cstdio>
#include <string>
#include <thread>

namespace kyv::audio {

namespace {

// Holds the client library's main loop lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

PulseAudioCapture::PulseAudioCapture(std::chrono::milliseconds timeout) : timeout_(timeout) {}

PulseAudioCapture::~PulseAudioCapture() {
  stop();
}

// Polls `done` under the loop lock until it holds or the timeout passes. The client library's
// wait has no time limit, so this sleeps briefly between checks instead.
template <typename Done>
bool PulseAudioCapture::wait_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  while (true) {
    {
      LoopLock lock(loop_);
      if (done()) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Waits for an operation to finish; false when it could not be started or did not end in time.
bool PulseAudioCapture::finish(pa_operation* operation) {
  if (operation == nullptr) return false;
  const bool done =
      wait_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  LoopLock lock(loop_);
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return done;
}

uint32_t PulseAudioCapture::start(int pid, AudioRing& ring) {
  stop();
  ring_ = &ring;
  Target target;
  if (!connect() || !find_target(pid, target) || !open_stream(target)) {
    stop();
    return 0;
  }
  return target.rate;
}

bool PulseAudioCapture::connect() {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return false;
  pa_threaded_mainloop_set_name(loop_, "kyv.process-audio");  // the capture thread, as tools show it
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "kyv-streamer game audio");
  if (context_ == nullptr) return false;
  // Never start a sound server of our own: no server means no game audio to capture.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  if (pa_threaded_mainloop_start(loop_) < 0) return false;
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  const bool settled = wait_until([&] {
    state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  return settled && state == PA_CONTEXT_READY;
}

bool PulseAudioCapture::find_target(int pid, Target& target) {
  struct Search {
    std::string pid;
    Target* target;
    bool found = false;
  } search{std::to_string(pid), &target};

  auto on_sink_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto& s = *static_cast<Search*>(data);
    if (eol != 0 || info == nullptr || s.found) return;
    const char* owner = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (owner == nullptr || s.pid != owner) return;
    s.target->sink_input = info->index;
    s.target->sink = info->sink;
    s.found = true;
  };
  pa_operation* list = nullptr;
  {
    LoopLock lock(loop_);
    list = pa_context_get_sink_input_info_list(context_, on_sink_input, &search);
  }
  if (!finish(list) || !search.found) return false;

  // The sink that plays it: its monitor is where the record stream connects, and its rate is the
  // one the server mixes at, so capturing at that rate adds no resampling of its own.
  auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto& t = *static_cast<Target*>(data);
    if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr) return;
    t.monitor = info->monitor_source_name;
    t.rate = info->sample_spec.rate;
  };
  pa_operation* lookup = nullptr;
  {
    LoopLock lock(loop_);
    lookup = pa_context_get_sink_info_by_index(context_, target.sink, on_sink, &target);
  }
  return finish(lookup) && !target.monitor.empty() && target.rate != 0;
}

bool PulseAudioCapture::open_stream(const Target& target) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, target.rate, 2};
  {
    LoopLock lock(loop_);
    stream_ = pa_stream_new(context_, "game audio capture", &spec, nullptr);
    int status = stream_ == nullptr ? pa_context_errno(context_) : 0;
    if (status == 0) {
      pa_stream_set_read_callback(stream_, &PulseAudioCapture::on_read, this);
      status = pa_stream_set_monitor_stream(stream_, target.sink_input);
    }
    if (status == 0) {
      // Fragments of about 10 ms keep the ring fed steadily.
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<uint32_t>(-1);
      attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
      status = pa_stream_connect_record(
          stream_, target.monitor.c_str(), &attr,
          static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
    }
    if (status != 0) {
      std::fprintf(stderr, "Audio permission/capture failed: %d\n", status < 0 ? -status : status);
      return false;
    }
  }
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
  const bool settled = wait_until([&] {
    state = pa_stream_get_state(stream_);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (!settled) return false;
  if (state != PA_STREAM_READY) {
    LoopLock lock(loop_);
    std::fprintf(stderr, "Audio permission/capture failed: %d\n", pa_context_errno(context_));
    return false;
  }
  // The ring holds interleaved float stereo; any other delivered format is unusable.
  LoopLock lock(loop_);
  const pa_sample_spec* got = pa_stream_get_sample_spec(stream_);
  return got != nullptr && got->format == PA_SAMPLE_FLOAT32LE && got->channels == 2 &&
         got->rate == target.rate;
}

void PulseAudioCapture::on_read(pa_stream* stream, size_t, void* self) {
  AudioRing* ring = static_cast<PulseAudioCapture*>(self)->ring_;
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (no data) carries no audio; what does not fit the ring is dropped.
    if (data != nullptr)
      ring->push_interleaved(static_cast<const float*>(data), static_cast<uint32_t>(bytes / 8));
    pa_stream_drop(stream);
  }
}

void PulseAudioCapture::stop() {
  if (loop_ == nullptr) return;
  {
    LoopLock lock(loop_);
    if (stream_ != nullptr) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  // Joins the library's thread: no read callback runs after this.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
  ring_ = nullptr;
}

}  // namespace kyv::audio
