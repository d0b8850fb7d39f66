#pragma once

// The headset of a USB session and the choice between Wi-Fi and USB. "device.json" in the pairing
// folder remembers the headset the user picked during setup; a VR session over USB reads it and
// hands its serial to the streamer.

#include <QString>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kyv::launcher {

// How the headset reaches the engine; the raw value is the streamer's transport word.
enum class VRTransport { wifi, usb };

inline constexpr std::array<VRTransport, 2> kAllTransports = {VRTransport::wifi, VRTransport::usb};

// "wifi", "usb".
std::string_view rawValue(VRTransport transport);
// Exactly one of the raw values (lower case), or nothing.
std::optional<VRTransport> transportFromRawValue(std::string_view text);
// "Wi-Fi", "USB".
QString title(VRTransport transport);

// One Meta Quest 3 as adb sees it.
struct QuestDevice {
  QString serial;  // the adb serial, also the device's id
  QString model;   // as the headset reports it, inner spaces kept

  // The serial is 4 to 64 ASCII letters, digits, "_" or "-" (the whole text), and the model without
  // its spaces is "Quest3", "MetaQuest3" or "OculusQuest3".
  bool valid() const;

  // An object whose "serial" and "model" are strings (other members ignored); nothing otherwise.
  static std::optional<QuestDevice> decode(std::string_view json);

  // The headset saved in "device.json" of the pairing folder, when the file reads as a valid one.
  static std::optional<QuestDevice> saved(const std::filesystem::path& pairing);

  friend bool operator==(const QuestDevice&, const QuestDevice&) = default;
};

}  // namespace kyv::launcher
