#pragma once

// The dialog layer: where the engine's native message dialogs go. This machine has no native
// dialogs, so the default sink writes each dialog as one line on standard error; tests install a
// sink of their own to see and count them.

#include <cstddef>
#include <memory>
#include <string>

namespace orvo {

enum class DialogLevel { Info, Warning, Error };

struct Dialog {
  std::string title;
  std::string description;
  DialogLevel level = DialogLevel::Error;
};

class DialogSink {
 public:
  virtual ~DialogSink() = default;
  // Shows the dialog and returns once it is closed; which button closed it is not reported.
  virtual void show(const Dialog& dialog) = 0;
};

// Replaces the process's sink and returns the previous one.
std::shared_ptr<DialogSink> set_dialog_sink(std::shared_ptr<DialogSink> sink);

// Shows the dialog in the calling thread.
void show_dialog(const Dialog& dialog);
// Shows the dialog in a new thread that nobody waits for.
void show_dialog_detached(Dialog dialog);
// Dialogs handed to show_dialog_detached that are not closed yet.
std::size_t dialogs_in_flight();

}  // namespace orvo
