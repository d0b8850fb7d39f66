#pragma once

// The launcher's two small headset types: a Quest 3 seen over USB, remembered as "device.json" in
// the pairing folder once the user picked it in setup, and the transport of a VR session.

#include <QString>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/launcher_error.hpp"

namespace kyv::launcher {

struct QuestDevice {
  // The adb serial; also the device's identity.
  std::string serial;
  // The model text as the headset reports it, trimmed, its inner spaces kept ("Meta Quest 3").
  std::string model;

  const std::string& id() const { return serial; }

  // The serial is 4 to 64 ASCII letters, digits, "_" or "-" (the whole text), and the model with
  // its spaces (U+0020 only) removed is "Quest3", "MetaQuest3" or "OculusQuest3".
  bool valid() const;
  static bool validSerial(std::string_view serial);

  // The compact JSON form: "serial", then "model", nothing else.
  std::string encoded() const;
  // An object with the texts "serial" and "model" (other members ignored); the reader's sentence
  // otherwise. Validity is not judged here.
  static Result<QuestDevice> decode(std::string_view json);

  // The saved USB headset: "device.json" in the pairing folder, decoded and valid; none when the
  // file is missing, unreadable, not a headset record or not a valid Quest 3.
  static std::optional<QuestDevice> saved(const std::filesystem::path& pairing);
  // Writes "device.json" in the pairing folder atomically, mode 0600.
  Result<void> save(const std::filesystem::path& pairing) const;

  friend bool operator==(const QuestDevice&, const QuestDevice&) = default;
};

inline constexpr char kQuestDeviceFile[] = "device.json";

// How a VR session reaches the headset. The raw value is also the transport word of the streamer's
// command line.
enum class VRTransport { wifi, usb };

inline constexpr std::array<VRTransport, 2> kAllTransports = {VRTransport::wifi, VRTransport::usb};

// "wifi", "usb": the raw value and the id.
std::string_view rawValue(VRTransport transport);
// Exactly "wifi" or "usb" (lower case), or nothing.
std::optional<VRTransport> transportFromRawValue(std::string_view text);
// "Wi-Fi", "USB".
QString title(VRTransport transport);

}  // namespace kyv::launcher
