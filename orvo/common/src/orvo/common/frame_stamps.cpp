/*
 * Records per-frame stage stamps in a fixed in-memory table and writes them to a file when the
 * process exits. A function-local static decides once per process whether recording is on, from
 * the environment variable, and builds the single Recorder. Each note claims the next slot with an
 * atomic counter, and a second counter tells readers how many slots are written. take_all hands
 * the stamps to the caller and resets both counters. The recorder's destructor writes whatever is
 * left at exit. Stage names come from the same .def list as the Stage enum, so a stage's number
 * indexes its name.
 */
#include "orvo/common/frame_stamps.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace orvo::frame_stamps {

namespace {

// Expanded from the same X list, in the same order, as the Stage enum, so NAMES[stage] is that
// stage's name.
constexpr std::string_view NAMES[] = {
#define X(name) #name,
#include "orvo/common/frame_stamps.def"
#undef X
};

// About a quarter of an hour of frames at 72 Hz with every stage stamped.
constexpr std::size_t CAPACITY = std::size_t{1} << 18;

using Entry = Record;

class Recorder {
 public:
  // One array of 2^18 entries (262144) is allocated up front, so a note never allocates.
  explicit Recorder(std::string path) : path_(std::move(path)), entries_(new Entry[CAPACITY]) {}
  ~Recorder() { write(); }

  std::vector<Record> take_all() {
    // Only the first written_ slots are copied, capped at CAPACITY because written_ never passes
    // it while next_ may.
    const std::size_t count = std::min(written_.load(std::memory_order_acquire), CAPACITY);
    std::vector<Record> taken(entries_.get(), entries_.get() + count);
    // Both counters go back to zero, so later stamps reuse slots from index 0 and the exit file
    // holds only stamps noted after this call.
    written_.store(0, std::memory_order_relaxed);
    next_.store(0, std::memory_order_relaxed);
    return taken;
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void note(Stage stage, std::uint64_t sample_time, std::int64_t at) {
    // The slot is claimed without a lock. Once the table is full, next_ keeps rising and the stamp
    // is dropped.
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i < CAPACITY) {
      entries_[i] = Entry{stage, sample_time, at};
      // The release pairs with the acquire loads in take_all and write, so an entry is complete
      // before it is counted.
      written_.fetch_add(1, std::memory_order_release);
    }
  }

 private:
  // At exit: every stamp whose entry is complete. A stamp noted while this runs may be missed.
  void write() {
    std::FILE* file = std::fopen(path_.c_str(), "w");
    if (file == nullptr) return;
    const std::size_t count = std::min(written_.load(std::memory_order_acquire), CAPACITY);
    for (std::size_t i = 0; i < count; ++i) {
      const Entry& e = entries_[i];
      std::fprintf(file, "%s %llu %lld\n", NAMES[static_cast<std::size_t>(e.stage)].data(),
                   static_cast<unsigned long long>(e.sample_time), static_cast<long long>(e.at));
    }
    std::fclose(file);
  }

  std::string path_;
  std::unique_ptr<Entry[]> entries_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> written_{0};
};

Recorder* recorder() {
  // Runs once per process, so the environment variable is read only at the first use. If it is
  // unset or empty, this returns null and every note does nothing.
  static Recorder* const instance = []() -> Recorder* {
    const char* folder = std::getenv(ENVIRONMENT_VARIABLE);
    if (folder == nullptr || *folder == '\0') return nullptr;
    // One file per copy of this library in the process: the recorder's address tells them apart.
    static int self = 0;
    const std::string path = std::string(folder) + "/stamps-" + std::to_string(::getpid()) + "-" +
                             std::to_string(reinterpret_cast<std::uintptr_t>(&self)) + ".txt";
    // A static object, so its destructor runs at exit and calls write().
    static Recorder kept(path);
    return &kept;
  }();
  return instance;
}

}  // namespace

std::string_view name(Stage stage) {
  return NAMES[static_cast<std::size_t>(stage)];
}

// A linear search over NAMES that reverses name(). Text that matches no stage gives nullopt.
std::optional<Stage> stage_named(std::string_view text) {
  for (std::size_t i = 0; i < std::size(NAMES); ++i)
    if (NAMES[i] == text) return static_cast<Stage>(i);
  return std::nullopt;
}

std::int64_t now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  // Seconds are scaled to nanoseconds and added: 2 s and 500 ns give 2000000500.
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

bool enabled() {
  return recorder() != nullptr;
}

void note(Stage stage, std::uint64_t sample_time_ns) {
  if (Recorder* r = recorder()) r->note(stage, sample_time_ns, now_ns());
}

void note_at(Stage stage, std::uint64_t sample_time_ns, std::int64_t at_ns) {
  if (Recorder* r = recorder()) r->note(stage, sample_time_ns, at_ns);
}

std::vector<Record> take_all() {
  if (Recorder* r = recorder()) return r->take_all();
  return {};
}

}  // namespace orvo::frame_stamps
