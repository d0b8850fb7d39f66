// Rosetta 2, which the Windows compatibility tools need on Apple Silicon.

#include "core/base/platform.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

using namespace std::chrono_literals;
using platform::Tool;

namespace {

// The system's own program, run as an x86-64 program.
const std::filesystem::path kTrue = "/usr/bin/true";

}  // namespace

Task<void> SetupController::installRosetta(bool licenseAccepted) {
  if (busy_ || refuseWhileRecordUntrusted()) co_return;
  // The Rosetta block sits at the Windows environment's row.
  setStatusStep(InstallationStep::windows);
  if (!licenseAccepted) {
    setMessage(QStringLiteral("Read and accept Apple's Rosetta 2 license before installing."));
    co_return;
  }
  beginStep(InstallationStep::windows);
  setMessage(QStringLiteral("Installing Rosetta 2 from Apple. Allow any macOS authorization prompt\u2026"));
  const auto installed = co_await [&]() -> Task<Result<void>> {
    const std::vector<std::string> agreed{"--install-rosetta", "--agree-to-license"};
    if (auto update = co_await command(platform::toolProgram(Tool::Softwareupdate), agreed, {}, 900s);
        !update) {
      co_return fail(update.error());
    }
    const auto check = platform::runAsX86_64(kTrue);
    if (auto ran = co_await command(check.program, check.arguments, {}, 30s); !ran)
      co_return fail(ran.error());
    co_return Result<void>{};
  }();
  if (installed) {
    clearFailureOf(InstallationStep::windows);
    setRosettaRequired(false);
    setMessage(
        QStringLiteral("Rosetta 2 is installed and verified. Click Prepare to continue Windows setup."));
  } else {
    failed(installed.error());
  }
  endStep();
}

}  // namespace kyv::launcher
