/*
 * Defines the payload records, plus two lookups that turn a button or device id into its input
 * path. Ids missing from the tables get an "Unknown (ID: ...)" text.
 */
#include "orvo/events/payloads.hpp"

#include <fmt/format.h>

#include "orvo/common/inputs.hpp"
#include "orvo/record/define.hpp"

namespace orvo_events {

#define ORVO_SECTION_FILE "orvo/events/payloads.def"
#define ORVO_SECTION_NAME payloads
#include "orvo/record/define_section.hpp"

namespace {

std::string unknown_id(std::uint64_t id) {
  // The width of 16 includes the "0x" prefix, and numbers align right, so id 0x1f gives twelve
  // spaces followed by "0x1f".
  return fmt::format("Unknown (ID: {:#16x})", id);
}

}  // namespace

std::string button_event_path(std::uint64_t button_id) {
  const auto& buttons = *orvo::BUTTON_INFO;
  if (auto it = buttons.find(button_id); it != buttons.end()) return std::string(it->second.path);
  return unknown_id(button_id);
}

std::string device_event_path(std::uint64_t device_id) {
  const auto& devices = *orvo::DEVICE_ID_TO_PATH;
  if (auto it = devices.find(device_id); it != devices.end()) return std::string(it->second);
  return unknown_id(device_id);
}

}  // namespace orvo_events
