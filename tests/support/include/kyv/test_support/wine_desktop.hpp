#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kyv/test_support/child_process.hpp"

namespace kyv::test {

// The desktop of a Wine prefix, held by a program of the test so that the test's Windows programs
// meet one that is up: start it before any other Windows program of the prefix and keep it while
// they run.
//
// Wine starts a prefix's desktop (explorer.exe /desktop) for the first program that needs a window,
// and closes it about a second after the last such program ended; the prefix's services end after
// it. A program that comes meanwhile meets a desktop that goes, or starts one that waits for the
// ending services (over 10 s on busy cores); a program whose desktop was not set up gets no display
// driver, for good: it cannot make a window. So a holder (a Windows program that makes a window, says
// a line and waits until it is ended) starts only once the prefix's server has ended, and one that
// failed is started again, in a new process. Once it holds the desktop, every later program finds it
// up, and it does not close before the holder ends.
//
// The prefix must not have a persistent server (`wineserver -p`): its end is what `hold` waits for.
class WineDesktop {
 public:
  struct Holder {
    // The holder under Wine: {"wine", "<program>.exe", "<its arguments>"...}.
    std::vector<std::string> argv;
    // What it says once it has a window on the desktop.
    std::string holding_line;
  };

  // `env` names the prefix (WINEPREFIX) and the display; the holders' output goes below `folder`.
  WineDesktop(Holder holder, std::vector<std::string> env, std::filesystem::path folder);
  ~WineDesktop();
  WineDesktop(const WineDesktop&) = delete;
  WineDesktop& operator=(const WineDesktop&) = delete;

  // Holds the desktop: at once when the holder still holds it; otherwise (none yet, or something
  // ended it, as `wineserver -k` does) waits for the prefix's server to end and starts holders until
  // one holds it, within `limit`. True once held.
  bool hold(std::chrono::milliseconds limit = std::chrono::minutes(5));
  // Whether a holder holds the desktop now.
  bool held();
  // How many holders were started.
  int starts() const { return starts_; }
  // The output of every holder and server wait, for failure messages.
  std::string log() const;

 private:
  Holder holder_;
  std::vector<std::string> env_;
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> running_;
  bool holding_ = false;
  int starts_ = 0;
};

}  // namespace kyv::test
