// Keeps the Windows environment's copy of the OpenXR runtime DLL in step with the engine folder's.

#include "core/base/files.hpp"
#include "core/base/uuid_text.hpp"
#include "core/environment/development_configuration.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

Result<void> DevelopmentConfiguration::synchronizeBundledRuntime() const {
  const fs::path source = engine_ / "kyv_openxr.dll";
  const fs::path target = prefix_ / "drive_c/kyv_openxr.dll";
  const QString outside =
      QStringLiteral("VR runtime files must stay inside the launcher's private installation.");

  const auto sourceAttributes = linkAttributes(source);
  if (!sourceAttributes) return fail(sourceAttributes.error());
  const auto targetAttributes = linkAttributes(target);
  if (!targetAttributes) return fail(targetAttributes.error());
  if (!sourceAttributes->regularFile || sourceAttributes->symbolicLink || targetAttributes->symbolicLink)
    return fail(outside);
  if (!staysInside(target, prefix_)) return fail(outside);
  const fs::path backups = prefix_ / "Runtime-backups";
  // The environment itself may be a link into another prefix, the backups folder one out of it.
  for (const fs::path& folder : {target.parent_path(), backups}) {
    if (auto guarded = guardManagedPath(folder, root_); !guarded) return guarded;
  }

  const auto sourceContent = readWholeFile(source);
  if (!sourceContent) return fail(sourceContent.error());
  const auto targetContent = readWholeFile(target);
  if (!targetContent) return fail(targetContent.error());
  if (*sourceContent == *targetContent) return {};

  if (auto made = createFolders(backups); !made) return made;
  if (auto saved = writeAtomically(backups / (newUuidText() + ".dll"), *targetContent, kPrivateFile); !saved)
    return saved;
  return writeAtomically(target, *sourceContent, kSharedFile);
}

}  // namespace kyv::launcher
