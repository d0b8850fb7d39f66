/*
 * Validates, serialises and loads the remembered Quest 3 headset record, and maps the session
 * transport to its raw word and title. saved reads the file under a small bound, decodes it and
 * only then checks validity, so a record on disk is returned only after both steps pass.
 */
#include "core/environment/quest_device.hpp"

#include <algorithm>

#include "core/base/files.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"

namespace kyv::launcher {

namespace fs = std::filesystem;

namespace {

// A headset record is a few dozen bytes.
constexpr std::size_t kRecordReadLimit = 64u << 10;

bool serialCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

LauncherError unreadable(const QString& detail) {
  return LauncherError::content(QStringLiteral("The headset record could not be read: %1.").arg(detail));
}

}  // namespace

bool QuestDevice::validSerial(std::string_view serial) {
  return serial.size() >= 4 && serial.size() <= 64 &&
         std::all_of(serial.begin(), serial.end(), serialCharacter);
}

bool QuestDevice::valid() const {
  std::string compact = model;
  // Only U+0020 is removed, so "Meta Quest 3" becomes "MetaQuest3"; a tab or any other space keeps
  // the model invalid.
  std::erase(compact, ' ');
  return validSerial(serial) && (compact == "Quest3" || compact == "MetaQuest3" || compact == "OculusQuest3");
}

std::string QuestDevice::encoded() const {
  orvo::json::TextWriter writer(orvo::json::TextWriter::Layout::Compact);
  writer.begin_object();
  writer.key("serial");
  writer.string(serial);
  writer.key("model");
  writer.string(model);
  writer.end_object();
  return std::move(writer).text();
}

Result<QuestDevice> QuestDevice::decode(std::string_view json) {
  const auto parsed = orvo::json::parse(json);
  if (!parsed) return fail(unreadable(QString::fromStdString(parsed.error().text())));
  if (!parsed->is_object()) return fail(unreadable(QStringLiteral("it is not a JSON object")));
  QuestDevice device;
  // Each key is looked up in turn through a pointer to the member it fills, so a record missing
  // both reports "serial" first.
  for (const auto& [key, field] : {std::pair{"serial", &device.serial}, std::pair{"model", &device.model}}) {
    const auto member = parsed->find(key);
    if (member == parsed->end() || !member->is_string())
      return fail(unreadable(QStringLiteral("\"%1\" is missing or not a text").arg(QString::fromUtf8(key))));
    *field = member->get<std::string>();
  }
  return device;
}

std::optional<QuestDevice> QuestDevice::saved(const fs::path& pairing) {
  const auto text = readWholeFile(pairing / kQuestDeviceFile, kRecordReadLimit);
  if (!text) return std::nullopt;
  auto device = decode(*text);
  // A read failure, a decode error and an invalid device all end as no saved headset, with no
  // reason kept.
  if (!device || !device->valid()) return std::nullopt;
  return std::move(*device);
}

Result<void> QuestDevice::save(const fs::path& pairing) const {
  return writeAtomically(pairing / kQuestDeviceFile, encoded(), kPrivateFile);
}

std::string_view rawValue(VRTransport transport) {
  // Any value other than wifi gives "usb".
  return transport == VRTransport::wifi ? "wifi" : "usb";
}

std::optional<VRTransport> transportFromRawValue(std::string_view text) {
  for (const VRTransport transport : kAllTransports) {
    // Matching compares with each raw value exactly, so "WiFi" or "USB" gives nothing.
    if (rawValue(transport) == text) return transport;
  }
  return std::nullopt;
}

QString title(VRTransport transport) {
  return transport == VRTransport::wifi ? QStringLiteral("Wi-Fi") : QStringLiteral("USB");
}

}  // namespace kyv::launcher
