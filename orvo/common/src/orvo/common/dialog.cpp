#include "orvo/common/dialog.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace orvo {

namespace {

class StderrDialogSink final : public DialogSink {
 public:
  void show(const Dialog& dialog) override {
    std::fprintf(stderr, "[dialog] %s: %s\n", dialog.title.c_str(), dialog.description.c_str());
  }
};

std::mutex g_sink_mutex;
std::shared_ptr<DialogSink> g_sink = std::make_shared<StderrDialogSink>();
std::atomic<std::size_t> g_in_flight{0};

std::shared_ptr<DialogSink> current_sink() {
  std::lock_guard lock(g_sink_mutex);
  return g_sink;
}

}  // namespace

std::shared_ptr<DialogSink> set_dialog_sink(std::shared_ptr<DialogSink> sink) {
  std::lock_guard lock(g_sink_mutex);
  std::swap(g_sink, sink);
  return sink;
}

void show_dialog(const Dialog& dialog) {
  if (auto sink = current_sink()) sink->show(dialog);
}

void show_dialog_detached(Dialog dialog) {
  g_in_flight.fetch_add(1);
  try {
    std::thread([dialog = std::move(dialog)] {
      try {
        show_dialog(dialog);
      } catch (...) {
        // A sink that fails loses its dialog; it must not take the process down with it.
      }
      g_in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the dialog is lost, the log record that came with it is not.
    g_in_flight.fetch_sub(1);
  }
}

std::size_t dialogs_in_flight() {
  return g_in_flight.load();
}

}  // namespace orvo
