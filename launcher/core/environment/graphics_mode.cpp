/*
 * Two constant tables give each graphics mode its stored text, title, detail and VR availability,
 * and each resolution its display name. Compile-time checks make a table position equal its
 * enumeration value, so a lookup is a plain index. A resolution's raw text and pixel size come
 * from the contract's eye-size tables by the same index, and parsing a resolution goes through the
 * contract's own lookup.
 */
#include "core/environment/graphics_mode.hpp"

#include "kyv/contract.hpp"

namespace kyv::launcher {

namespace {

struct ModeEntry {
  VRGraphicsMode mode;
  std::string_view raw;
  const char* title;
  const char* detail;
  bool availableForVR;
};

// Hair compatibility is the only entry unavailable for VR, so the Play tab does not offer it.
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

// One resolution for each eye size of the contract, in its order: the resolution's raw text is that
// size's text, the value the streamer and the game are given.
struct ResolutionEntry {
  VRResolution resolution;
  const char* name;
};

constexpr ResolutionEntry kResolutions[] = {
    {VRResolution::performance, "Performance"},
    {VRResolution::balanced, "Balanced"},
    {VRResolution::quality, "Quality"},
    {VRResolution::high, "High"},
    {VRResolution::ultra, "Ultra"},
};
// Keeps the names aligned with the contract's eye sizes: a size added there without a name here
// stops the build.
static_assert(std::size(kResolutions) == contract::kEyeSizeCount);

// The tables are indexed by the enumerations.
constexpr bool inEnumerationOrder() {
  for (std::size_t i = 0; i < std::size(kModes); ++i) {
    if (static_cast<std::size_t>(kModes[i].mode) != i) return false;
  }
  for (std::size_t i = 0; i < std::size(kResolutions); ++i) {
    if (static_cast<std::size_t>(kResolutions[i].resolution) != i) return false;
  }
  // Equal counts with the header's arrays mean every enumeration value has a table entry.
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

// A linear search with an exact comparison, so "Performance" finds nothing.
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
  return contract::kEyeSizeTexts[static_cast<std::size_t>(resolution)];
}

std::optional<VRResolution> resolutionFromRawValue(std::string_view text) {
  // The contract returns the index of the matching eye-size text, which is also the resolution's
  // position in kResolutions.
  const auto index = contract::eye_size_index(text);
  if (!index) return std::nullopt;
  return kResolutions[*index].resolution;
}

// The first arg fills %1 and the second fills both %2 markers: for a size N and the name
// "Balanced", the title reads "Balanced — N × N per eye".
QString title(VRResolution resolution) {
  const std::uint32_t size = contract::kEyeSizes[static_cast<std::size_t>(resolution)];
  return QStringLiteral("%1 \u2014 %2 \u00D7 %2 per eye")
      .arg(QString::fromUtf8(entry(resolution).name))
      .arg(size);
}

}  // namespace kyv::launcher
