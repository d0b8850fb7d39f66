#include "core/environment/graphics_mode.hpp"

namespace kyv::launcher {

namespace {

struct ModeEntry {
  VRGraphicsMode mode;
  std::string_view raw;
  const char* title;
  const char* detail;
  bool availableForVR;
};

constexpr ModeEntry kModes[] = {
    {VRGraphicsMode::performance, "performance", "Performance \u00B7 no simulated hair",
     "Best speed. Some simulated Kyv hair may be missing.", true},
    {VRGraphicsMode::normalHair, "normalHair", "Normal hair",
     "Renders Kyv's normal hair and simulation. Complex hairstyles can use much more GPU power. "
     "Requires one-time setup.",
     true},
    {VRGraphicsMode::hairCompatibility, "hairCompatibility", "Hair compatibility",
     "Unavailable: this renderer needs VR integration that is not supported yet.", false},
};

struct ResolutionEntry {
  VRResolution resolution;
  std::string_view raw;
  const char* title;
};

constexpr ResolutionEntry kResolutions[] = {
    {VRResolution::performance, "960", "Performance \u2014 960 \u00D7 960 per eye"},
    {VRResolution::balanced, "1152", "Balanced \u2014 1152 \u00D7 1152 per eye"},
    {VRResolution::quality, "1280", "Quality \u2014 1280 \u00D7 1280 per eye"},
    {VRResolution::high, "1536", "High \u2014 1536 \u00D7 1536 per eye"},
    {VRResolution::ultra, "2048", "Ultra \u2014 2048 \u00D7 2048 per eye"},
};

// The tables are indexed by the enumerations.
constexpr bool inEnumerationOrder() {
  for (std::size_t i = 0; i < std::size(kModes); ++i) {
    if (static_cast<std::size_t>(kModes[i].mode) != i) return false;
  }
  for (std::size_t i = 0; i < std::size(kResolutions); ++i) {
    if (static_cast<std::size_t>(kResolutions[i].resolution) != i) return false;
  }
  return std::size(kModes) == kAllGraphicsModes.size() && std::size(kResolutions) == kAllResolutions.size();
}
static_assert(inEnumerationOrder());

const ModeEntry& entry(VRGraphicsMode mode) {
  return kModes[static_cast<int>(mode)];
}

const ResolutionEntry& entry(VRResolution resolution) {
  return kResolutions[static_cast<int>(resolution)];
}

}  // namespace

std::string_view rawValue(VRGraphicsMode mode) {
  return entry(mode).raw;
}

std::optional<VRGraphicsMode> graphicsModeFromRawValue(std::string_view text) {
  for (const auto& e : kModes) {
    if (e.raw == text) return e.mode;
  }
  return std::nullopt;
}

QString title(VRGraphicsMode mode) {
  return QString::fromUtf8(entry(mode).title);
}

QString detail(VRGraphicsMode mode) {
  return QString::fromUtf8(entry(mode).detail);
}

bool availableForVR(VRGraphicsMode mode) {
  return entry(mode).availableForVR;
}

std::string_view rawValue(VRResolution resolution) {
  return entry(resolution).raw;
}

std::optional<VRResolution> resolutionFromRawValue(std::string_view text) {
  for (const auto& e : kResolutions) {
    if (e.raw == text) return e.resolution;
  }
  return std::nullopt;
}

QString title(VRResolution resolution) {
  return QString::fromUtf8(entry(resolution).title);
}

}  // namespace kyv::launcher
