#pragma once

// The saved setup record, "installation.json" in the installation root: which steps are complete
// and the sentence of the last failure with the step it belongs to. Written compact,
// {"schema":1,"completed":["mac"]}, with "failure" only when there is one and "failureStep" only
// beside a failure of one step (readers that do not know the key skip it).

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/base/launcher_error.hpp"
#include "core/installation/installation_step.hpp"

namespace kyv::launcher {

struct InstallationRecord {
  std::int64_t schema = 1;
  std::set<InstallationStep> completed;
  std::optional<QString> failure;
  // The step whose operation failed; none for a failure of several (Verify) or of an older record.
  std::optional<InstallationStep> failureStep;

  // A missing file is a fresh record. A file that cannot be read or decoded fails with that error;
  // a schema other than 1 with "This setup record requires a newer launcher.". A record that is not
  // the launcher's own file (a link, a second name, another user's) is refused unread
  // (readOwnFile). Nothing is written.
  static Result<InstallationRecord> load(const std::filesystem::path& file);
  // Makes the missing folders (0700) and replaces the file atomically with mode 0600; on a failure
  // the previous file stays as it was.
  Result<void> save(const std::filesystem::path& file) const;

  // The compact JSON text, keys in the order schema, completed, failure, failureStep.
  std::string encoded() const;

  friend bool operator==(const InstallationRecord&, const InstallationRecord&) = default;
};

}  // namespace kyv::launcher
