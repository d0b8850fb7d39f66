#pragma once

// The six setup steps, in the order of the Setup tab's rows.

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace kyv::launcher {

enum class InstallationStep { mac, whisky, windows, game, quest, connection };

inline constexpr std::array<InstallationStep, 6> kAllInstallationSteps = {
    InstallationStep::mac,  InstallationStep::whisky, InstallationStep::windows,
    InstallationStep::game, InstallationStep::quest,  InstallationStep::connection};

// "mac", "whisky", ...: the step's name in "installation.json".
std::string_view rawValue(InstallationStep step);
// Exactly one of the six names (letter case included), or nothing.
std::optional<InstallationStep> installationStepFromRawValue(std::string_view text);
// The row title: "Check your Mac", "Install Whisky", ...
QString title(InstallationStep step);

}  // namespace kyv::launcher
