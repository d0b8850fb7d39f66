// Verify: the installed steps checked on the local disk, downloading, installing and repairing
// nothing, and the record brought in line with what was found.

#include "core/base/app_bundle.hpp"
#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/environment/development_configuration.hpp"
#include "core/environment/installation_lock.hpp"
#include "core/installation/game_fonts.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Time limit for each outside program Verify runs: codesign, Wine's version check and both
// registry queries.
constexpr auto kCommandLimit = 120s;
// The lowest accepted .NET Release value. For example, a query answering "0x80ea8" parses to
// 528040 and passes.
constexpr std::uint32_t kDotNet48Release = 528040;

}  // namespace

Task<void> SetupController::verify(fs::path resources, std::optional<InstallationStep> step) {
  // Returns without any change while busy or while the record is untrusted. Unlike beginStep, this
  // does not reset command output or the log.
  if (busy_ || !recordValid_) co_return;
  setBusy(true);
  setProgress(0.0);
  // Without a step, the five steps are checked in this order; the connection step is never part of
  // the full run.
  const std::vector<InstallationStep> steps =
      step ? std::vector<InstallationStep>{*step}
           : std::vector<InstallationStep>{InstallationStep::mac, InstallationStep::whisky,
                                           InstallationStep::windows, InstallationStep::game,
                                           InstallationStep::quest};
  // Also makes the root and the prefix folder when they are missing.
  auto lock = InstallationLock::acquire(layout_, true);
  if (!lock) {
    setMessage(lock.error().description());
    // Clears busy; no active step was set yet.
    endStep();
    co_return;
  }

  QStringList failures;
  std::set<InstallationStep> failedSteps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const InstallationStep current = steps[i];
    setActiveStep(current);
    setStatusStep(current);
    setMessage(QStringLiteral("Verifying %1 locally\u2026").arg(title(current)));
    // A failing step does not stop the loop. Each failure is collected, and the record is written
    // once after the last step.
    auto passed = co_await verifyStep(current, resources);
    Result<void> outcome;
    // A check error and a failed mark take the same path. Passed::keep leaves outcome successful
    // without touching the record.
    if (!passed) {
      outcome = fail(passed.error());
    } else if (*passed == Passed::mark) {
      outcome = mark(current);
    }
    if (!outcome) {
      failedSteps.insert(current);
      // The step leaves the published set at once, so its row shows it as not done even if the
      // final record write fails.
      auto shown = completed_;
      shown.erase(current);
      setCompleted(std::move(shown));
      failures << QStringLiteral("%1: %2").arg(title(current), outcome.error().description());
    }
    // For example, with five steps, after the second one progress is 2/5 = 0.4.
    setProgress(double(i + 1) / double(steps.size()));
  }

  // The record as saved now, under the lock: what another launcher wrote stays.
  if (auto saved = changeSavedRecord([&](InstallationRecord& record) {
        // Failed steps are erased from the freshly loaded record. The failure becomes all lines
        // joined, or is cleared when nothing failed, and it is tied to no step.
        for (const InstallationStep failedStep : failedSteps) record.completed.erase(failedStep);
        record.failure = failures.isEmpty() ? std::nullopt : std::optional(failures.join(QLatin1Char('\n')));
        record.failureStep.reset();
      });
      !saved) {
    // On a failed write only the write error is shown; the collected step failures are not.
    lock->release();
    setMessage(saved.error().description());
  } else {
    setMessage(failures.isEmpty()
                   ? QStringLiteral(
                         "Installed components verified. Nothing was downloaded or reinstalled. Open Orvo, "
                         "then Start VR.")
                   : QStringLiteral("Verification finished without downloading.\n") +
                         failures.join(QLatin1Char('\n')));
    lock->release();
  }
  endStep();
}

// Checks one step on disk and says whether a pass should mark it or leave the record as it is. The
// first failing check returns its own sentence.
Task<Result<SetupController::Passed>> SetupController::verifyStep(InstallationStep step, fs::path resources) {
  switch (step) {
    case InstallationStep::mac:
      // True because Verify already holds the setup lock. The check reports only through
      // completed_ and message_, so both are read back.
      runMacCheck(true);
      if (!completed_.contains(InstallationStep::mac)) co_return fail(message_);
      co_return Passed::mark;

    case InstallationStep::whisky: {
      const fs::path app = layout_.whisky();
      const auto bundle = AppBundle::open(app);
      // The bundle must open, carry Whisky's identifier and have an executable main program before
      // codesign is run.
      if (!bundle || bundle->identifier != QLatin1String("com.tarn.Whisky") ||
          !isExecutableFile(app / "Contents/MacOS/Whisky"))
        co_return fail(QStringLiteral("Whisky is missing."));
      const std::vector<std::string> arguments{"--verify", "--deep", "--strict", app.string()};
      // A deep, strict signature check of the whole app. Any exit code other than 0 fails, through
      // command's default accepted codes.
      auto sealed =
          co_await command(platform::toolProgram(platform::Tool::Codesign), arguments, {}, kCommandLimit);
      if (!sealed) co_return fail(sealed.error());
      co_return Passed::mark;
    }

    case InstallationStep::windows: {
      const DevelopmentConfiguration configuration(layout_, resources);
      // Only the registry queries run with this environment; the "--version" run gets no extra
      // variables.
      const auto environment = configuration.wineEnvironment(VRGraphicsMode::performance);
      const fs::path wine = layout_.wine();
      const fs::path prefix = layout_.prefix();
      const std::vector<std::string> version{"--version"};
      if (auto ran = co_await command(wine, version, {}, kCommandLimit); !ran) co_return fail(ran.error());
      if (!fileExists(prefix / "system.reg"))
        co_return fail(QStringLiteral("Windows environment is missing."));
      std::function<bool()> checkFonts = [prefix] { return GameFonts::verify(prefix).has_value(); };
      // Run on a worker thread; only whether the check succeeded is used.
      auto checkingFonts = onWorkerThread(std::move(checkFonts));
      if (!co_await checkingFonts)
        co_return fail(
            QStringLiteral("Game menu fonts are missing or invalid. Use Repair fonts in Setup; Verify does "
                           "not download files."));
      const std::vector<std::string> dotNetQuery{
          "reg", "query", "HKLM\\Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full", "/v", "Release"};
      // The .NET and Visual C++ queries each run with the same time limit.
      const auto dotNet = co_await command(wine, dotNetQuery, environment, kCommandLimit);
      if (!dotNet) co_return fail(dotNet.error());
      const std::vector<std::string> visualCQuery{
          "reg", "query", "HKLM\\Software\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64", "/v",
          "Installed"};
      const auto visualC = co_await command(wine, visualCQuery, environment, kCommandLimit);
      if (!visualC) co_return fail(visualC.error());
      // Both queries have run before either value is judged.
      const auto release = registryDWORD(*dotNet);
      // The Visual C++ value must be exactly 1. A missing or unparsable value gives nullopt, which
      // is not equal to 1 and so fails.
      if (!release || *release < kDotNet48Release || registryDWORD(*visualC) != 1u)
        co_return fail(QStringLiteral("Microsoft runtime verification failed."));
      for (const char* dll : {"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll"}) {
        if (!fileExists(prefix / "drive_c/windows/system32" / dll))
          co_return fail(QStringLiteral("Graphics component missing: %1").arg(QLatin1String(dll)));
      }
      for (const char* file : {"kyv_openxr.dll", "kyv_openxr.json"}) {
        if (!fileExists(prefix / "drive_c" / file))
          co_return fail(QStringLiteral("VR runtime missing: %1").arg(QLatin1String(file)));
      }
      // The engine folder comes from the application's resources, not from the installation.
      if (!isExecutableFile(configuration.engine() / "kyv-streamer") ||
          !fileExists(configuration.engine() / platform::kEngineLibraryName))
        co_return fail(QStringLiteral("Bundled VR engine is missing."));
      co_return Passed::mark;
    }

    case InstallationStep::game: {
      // The game's files are hashed on a worker thread: hundreds of megabytes.
      std::function<Result<void>()> check = [game = layout_.game()] {
        if (auto valid = validateGame(game); !valid) return valid;
        // Runs only after validateGame passes, and checks the plugin DLL against the pinned
        // artifact's own verification.
        return PinnedArtifact::openComposite().verify(game / "Kyv_Data/Plugins/openvr_api.dll");
      };
      auto checking = onWorkerThread(std::move(check));
      if (auto checked = co_await checking; !checked) co_return fail(checked.error());
      co_return Passed::mark;
    }

    case InstallationStep::quest:
      // Re-reads the pairing folder, so the published configuredQuest matches the disk even when
      // this check fails.
      setConfiguredQuest(hasQuestConfiguration(layout_.pairing()));
      if (!configuredQuest_)
        co_return fail(
            QStringLiteral("Quest pairing is missing. Configure your headset; no download was started."));
      // Passing keeps the record as it is: a pairing alone does not add the quest step.
      co_return Passed::keep;

    case InstallationStep::connection:
      // There is nothing on disk to check for the connection step, so it always passes and is left
      // unchanged.
      co_return Passed::keep;
  }
  // Reached only for a value outside the listed steps, which passes unchanged.
  co_return Passed::keep;
}

}  // namespace kyv::launcher
