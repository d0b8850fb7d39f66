#pragma once

// The two choices of the Play tab before Start VR: how the game's Direct3D 11 reaches the GPU (the
// graphics mode) and the size of each eye's image (the resolution). Both are saved as their raw
// texts in the user preferences.

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace kyv::launcher {

enum class VRGraphicsMode { performance, normalHair, hairCompatibility };

inline constexpr std::array<VRGraphicsMode, 3> kAllGraphicsModes = {
    VRGraphicsMode::performance, VRGraphicsMode::normalHair, VRGraphicsMode::hairCompatibility};

// "performance", "normalHair", "hairCompatibility": the stored text and the mode's id.
std::string_view rawValue(VRGraphicsMode mode);
// Exactly a raw text (letter case included), or nothing.
std::optional<VRGraphicsMode> graphicsModeFromRawValue(std::string_view text);
QString title(VRGraphicsMode mode);
QString detail(VRGraphicsMode mode);
// Whether the Play tab offers the mode and Start VR accepts it.
bool availableForVR(VRGraphicsMode mode);

enum class VRResolution { performance, balanced, quality, high, ultra };

inline constexpr std::array<VRResolution, 5> kAllResolutions = {VRResolution::performance,
                                                                VRResolution::balanced, VRResolution::quality,
                                                                VRResolution::high, VRResolution::ultra};

// The side of the square eye image in pixels, as text: the value of KYVVR_EYE_SIZE.
std::string_view rawValue(VRResolution resolution);
std::optional<VRResolution> resolutionFromRawValue(std::string_view text);
QString title(VRResolution resolution);

}  // namespace kyv::launcher
