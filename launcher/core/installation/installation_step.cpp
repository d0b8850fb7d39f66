/*
 * Maps each step to its name in the record file and its row title through one table indexed by the
 * enum's value; a stored name turns back into a step by comparison.
 */
#include "core/installation/installation_step.hpp"

namespace kyv::launcher {

namespace {

struct StepNames {
  std::string_view raw;
  const char* title;
};

// Rows must follow the enum's order, since the enum value is the index.
constexpr StepNames kSteps[] = {
    {"mac", "Check your Mac"}, {"whisky", "Install Whisky"}, {"windows", "Prepare Windows environment"},
    {"game", "Install Kyv"},   {"quest", "Set up Quest 3"},  {"connection", "Test VR connection"},
};
// Guards the count only, not the order.
static_assert(std::size(kSteps) == kAllInstallationSteps.size());

}  // namespace

std::string_view rawValue(InstallationStep step) {
  return kSteps[static_cast<std::size_t>(step)].raw;
}

// Exact, case-sensitive match; "Mac" gives nothing.
std::optional<InstallationStep> installationStepFromRawValue(std::string_view text) {
  for (const InstallationStep step : kAllInstallationSteps) {
    if (rawValue(step) == text) return step;
  }
  return std::nullopt;
}

QString title(InstallationStep step) {
  return QString::fromUtf8(kSteps[static_cast<std::size_t>(step)].title);
}

}  // namespace kyv::launcher
