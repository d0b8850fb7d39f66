/*
 * Encodes the Wi-Fi or USB choice and reads back the saved headset. decode takes the serial and
 * model strings from JSON, valid checks them, and saved reads "device.json" from the pairing
 * folder. saved returns a headset only when the file reads, decodes and is valid; any failure
 * gives nothing.
 */
#include "core/installation/quest_device.hpp"

#include "core/files.hpp"
#include "orvo/json/parse.hpp"

namespace kyv::launcher {

namespace {

// A headset record is two short texts; anything larger is not one.
constexpr std::size_t kDeviceFileLimit = 64 * 1024;

bool serialCharacter(QChar c) {
  const char16_t u = c.unicode();
  // Compares UTF-16 code units against ASCII ranges, so non-ASCII letters such as "É" are refused.
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

}  // namespace

std::string_view rawValue(VRTransport transport) {
  // Any value other than usb gives "wifi".
  return transport == VRTransport::usb ? "usb" : "wifi";
}

std::optional<VRTransport> transportFromRawValue(std::string_view text) {
  if (text == "wifi") return VRTransport::wifi;
  if (text == "usb") return VRTransport::usb;
  return std::nullopt;
}

QString title(VRTransport transport) {
  return transport == VRTransport::usb ? QStringLiteral("USB") : QStringLiteral("Wi-Fi");
}

bool QuestDevice::valid() const {
  // Checked character by character over the whole text: a pattern's "$" would also let a final line
  // feed through.
  if (serial.size() < 4 || serial.size() > 64) return false;
  for (const QChar c : serial) {
    if (!serialCharacter(c)) return false;
  }
  QString compact = model;
  // Only plain spaces go, and case counts: "Meta Quest 3" becomes "MetaQuest3", but "quest 3"
  // fails.
  compact.remove(QChar(u' '));
  return compact == u"Quest3" || compact == u"MetaQuest3" || compact == u"OculusQuest3";
}

std::optional<QuestDevice> QuestDevice::decode(std::string_view json) {
  const auto value = orvo::json::parse(json);
  if (!value || !value->is_object()) return std::nullopt;
  const auto serial = value->find("serial");
  const auto model = value->find("model");
  if (serial == value->end() || model == value->end() || !serial->is_string() || !model->is_string())
    return std::nullopt;
  return QuestDevice{QString::fromStdString(serial->get<std::string>()),
                     QString::fromStdString(model->get<std::string>())};
}

std::optional<QuestDevice> QuestDevice::saved(const std::filesystem::path& pairing) {
  const auto text = readWholeFile(pairing / "device.json", kDeviceFileLimit);
  if (!text) return std::nullopt;
  auto device = decode(*text);
  if (!device || !device->valid()) return std::nullopt;
  return device;
}

}  // namespace kyv::launcher
