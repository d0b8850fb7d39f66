/*
 * Keeps only the button entries a headset may send and limits how often the rest are reported.
 * drop_unknown_inputs erases entries and adds to the caller's DroppedInputs; say_dropped_inputs
 * later reads those same counters, logs one line and resets them, so both are called on one struct
 * per connection.
 */
#include "orvo/server_core/headset_inputs.hpp"

#include <string_view>
#include <variant>

#include "orvo/common/inputs.hpp"
#include "orvo/common/log.hpp"

namespace orvo_server_core {

namespace {

constexpr std::string_view TARGET = "orvo_server_core::connection";

// Every type other than Binary is checked against the Scalar alternative.
bool of_kind(const orvo_packets::ButtonValue& value, orvo::ButtonType type) {
  return type == orvo::ButtonType::Binary
             ? std::holds_alternative<orvo_packets::ButtonValue::Binary>(value.value)
             : std::holds_alternative<orvo_packets::ButtonValue::Scalar>(value.value);
}

}  // namespace

void drop_unknown_inputs(std::vector<orvo_packets::ButtonEntry>& entries, DroppedInputs& dropped) {
  const auto& table = *orvo::BUTTON_INFO;
  std::erase_if(entries, [&](const orvo_packets::ButtonEntry& entry) {
    const auto info = table.find(entry.path_id);
    if (info == table.end()) {
      ++dropped.unknown;
      return true;
    }
    if (!of_kind(entry.value, info->second.button_type)) {
      ++dropped.wrong_kind;
      return true;
    }
    return false;
  });
}

void say_dropped_inputs(DroppedInputs& dropped, std::chrono::steady_clock::time_point now, bool at_end) {
  if (dropped.unknown == 0 && dropped.wrong_kind == 0) return;
  // With the last line said at 0 s, a call at 7 s returns here (7 < 10) and one at 12 s logs; the
  // first line ever, and a call with at_end, are never held back.
  if (!at_end && dropped.last_said && now - *dropped.last_said < DROPPED_INPUTS_LOG_PERIOD) return;
  orvo::log::warn(TARGET,
                  "Dropped {} inputs from the headset: {} not in the input table, {} of the wrong kind",
                  dropped.unknown + dropped.wrong_kind, dropped.unknown, dropped.wrong_kind);
  dropped.unknown = 0;
  dropped.wrong_kind = 0;
  dropped.last_said = now;
}

}  // namespace orvo_server_core
