// The installation's Wine build and graphics libraries, from the pinned Libraries archive. A
// Libraries folder that exists is never changed: a new one is unpacked into a staging folder and
// moved into place in one rename once its Wine program is there.

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/uuid_text.hpp"
#include "core/installation/setup_controller.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const QString kIncomplete = QStringLiteral(
    "The Wine libraries folder is incomplete. Open the setup log before retrying; your existing files were "
    "preserved.");

// Removes the staging folder on every way out of the extraction.
struct StagingFolder {
  fs::path path;
  ~StagingFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

Task<Result<void>> SetupController::wineCheck() {
  const std::vector<std::string> arguments{"--version"};
  auto version = co_await command(layout_.wine(), arguments, {}, 120s);
  if (!version) co_return fail(version.error());
  co_return Result<void>{};
}

Task<Result<void>> SetupController::installWineLibraries() {
  if (isExecutableFile(layout_.wine())) {
    setMessage(QStringLiteral("Checking installed Wine libraries\u2026"));
    co_return co_await wineCheck();
  }
  setMessage(QStringLiteral("Downloading verified Wine and DXMT libraries\u2026"));
  const auto archive = co_await download(PinnedArtifact::libraries());
  if (!archive) co_return fail(archive.error());

  std::error_code ec;
  if (fs::exists(fs::symlink_status(layout_.libraries(), ec))) {
    if (isExecutableFile(layout_.wine())) co_return co_await wineCheck();
    co_return fail(kIncomplete);
  }

  setMessage(QStringLiteral("Unpacking Wine and graphics libraries\u2026"));
  const fs::path stagingPath = layout_.root() / ("Libraries-staging-" + newUuidText());
  if (auto made = createFolders(stagingPath); !made) co_return made;
  {
    const StagingFolder staging{stagingPath};
    const std::vector<std::string> arguments{"-xzf", archive->string(), "-C", stagingPath.string()};
    if (auto extracted = co_await command(platform::toolProgram(platform::Tool::Tar), arguments, {}, 300s);
        !extracted) {
      co_return fail(extracted.error());
    }
    if (!isExecutableFile(stagingPath / "Libraries/Wine/bin/wine"))
      co_return fail(QStringLiteral("Wine libraries were not extracted correctly."));
    // A rename inside the root: the Libraries folder appears whole or not at all.
    if (::renameat2(AT_FDCWD, (stagingPath / "Libraries").c_str(), AT_FDCWD, layout_.libraries().c_str(),
                    RENAME_NOREPLACE) != 0)
      co_return fail(
          LauncherError::system({errno, std::generic_category()}, "move", stagingPath / "Libraries"));
  }
  if (!isExecutableFile(layout_.wine())) co_return fail(kIncomplete);
  co_return co_await wineCheck();
}

}  // namespace kyv::launcher
