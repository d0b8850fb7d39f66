/*
 * Turns each button entry the headset sends into entries of the emulated controller: it looks up
 * the source id's targets and applies each target's mapping type. A manager keeps state across
 * calls. It holds the last binary value of each source, which drops unchanged binaries and answers
 * condition checks, and the on/off state of each hysteresis binding. In pressed_outputs_ and
 * fed_values_ it holds what the game was last left with for each destination. When the settings
 * change, a freshly built manager calls take_over_from on the old one to inherit that state and to
 * get the entries that put left-over outputs back at rest.
 */
#include "orvo/tracking/button_mapping.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <variant>

#include "orvo/common/inputs.hpp"
#include "orvo/common/log.hpp"
#include "orvo/common/version.hpp"

namespace orvo_tracking {

namespace {

namespace ss = orvo_session::settings;
using orvo_packets::ButtonEntry;
using orvo_packets::ButtonValue;
using MappingType = ss::ButtonMappingType;

constexpr std::string_view kLogTarget = "orvo_tracking";

// Conditions start empty, so the builder functions below make targets with no conditions. Only
// new_manual fills them in.
BindingTarget target(std::uint64_t destination, MappingType mapping_type) {
  return BindingTarget{
      .destination = destination, .mapping_type = std::move(mapping_type), .binary_conditions = {}};
}

// (x - min) / (max - min) within [0, 1]. Equal bounds make a step at the bound instead of
// dividing by zero (NaN at the bound itself).
float remapped(float x, float min, float max) {
  // E.g. min = max = 0.5: an input of 0.7 gives 1 and an input of 0.3 gives 0.
  if (min == max) return x >= min ? 1.0f : 0.0f;
  // E.g. min 0.2, max 0.8: x 0.5 gives 0.5, and x 0.9 gives about 1.17, which is clamped to 1. A
  // NaN t is returned as is and never passed to clamp.
  const float t = (x - min) / (max - min);
  return std::isnan(t) ? t : std::clamp(t, 0.0f, 1.0f);
}

// The value a target that follows a scalar input with every message gives the game for the input
// at rest; none for a target that does not.
std::optional<float> rest_of_value(const BindingTarget& t) {
  // Passthrough rests at 0. A remap rests where 0 lands, e.g. remap(-1, 1) rests at 0.5.
  // Hysteresis and binary-to-scalar targets change only on crossings or clicks, so they get none
  // and are tracked through pressed_outputs_ instead.
  if (std::holds_alternative<MappingType::Passthrough>(t.mapping_type.value)) return 0.0f;
  if (const auto* range = std::get_if<MappingType::Remap>(&t.mapping_type.value))
    return remapped(0.0f, range->value.min, range->value.max);
  return std::nullopt;
}

}  // namespace

BindingTarget passthrough(std::uint64_t destination) {
  return target(destination, MappingType{MappingType::Passthrough{}});
}

BindingTarget binary_to_scalar(std::uint64_t destination, float off, float on) {
  return target(destination, MappingType{MappingType::BinaryToScalar{ss::BinaryToScalarStates{off, on}}});
}

BindingTarget hysteresis_threshold(std::uint64_t destination, float value, float deviation) {
  return target(destination,
                MappingType{MappingType::HysteresisThreshold{ss::HysteresisThreshold{value, deviation}}});
}

BindingTarget remap(std::uint64_t destination, float min, float max) {
  return target(destination, MappingType{MappingType::Remap{ss::Range{min, max}}});
}

ButtonMappingManager ButtonMappingManager::mapping_nothing() {
  ButtonMappingManager manager{ButtonBindings{}};
  // Unmapped inputs are then dropped without logging. Binary states are still recorded, because
  // map_button records them before it looks up the mapping.
  manager.says_unmapped_ = false;
  return manager;
}

ButtonMappingManager ButtonMappingManager::new_manual(
    const orvo::record::Dictionary<std::vector<ss::ButtonBindingTarget>>& button_mappings) {
  ButtonBindings mappings;
  for (const auto& [source, targets] : button_mappings) {
    std::vector<BindingTarget> converted;
    converted.reserve(targets.size());
    for (const auto& t : targets) {
      // Destinations, sources and conditions are hashed from their path strings, so they match
      // only path_id values hashed the same way.
      BindingTarget binding = target(orvo::hash_string(t.destination), t.mapping_type);
      for (const auto& condition : t.binary_conditions)
        binding.binary_conditions.push_back(orvo::hash_string(condition));
      converted.push_back(std::move(binding));
    }
    // An empty target list still counts as mapped: that source yields nothing and is never logged
    // as unmapped.
    mappings[orvo::hash_string(source)] = std::move(converted);
  }
  return ButtonMappingManager(std::move(mappings));
}

ButtonMappingManager ButtonMappingManager::new_automatic(const ButtonSet& source_set,
                                                         const ss::ControllersEmulationMode& emulation_mode,
                                                         const ss::AutomaticButtonMappingConfig& config) {
  return ButtonMappingManager(automatic_bindings(source_set, registered_button_set(emulation_mode), config));
}

std::optional<ButtonMappingManager> headset_button_mapping(
    const orvo::record::Switch<ss::ControllersConfig>& controllers, const ButtonSet* source_set,
    const ss::ControllersEmulationMode* emulation_mode) {
  // Order matters: controllers off gives none even when a list is present, and a manual list wins
  // over automatic pairing even when a source set and mode are given.
  if (!controllers) return std::nullopt;
  if (controllers->button_mappings) return ButtonMappingManager::new_manual(*controllers->button_mappings);
  if (!source_set || !emulation_mode) return std::nullopt;
  return ButtonMappingManager::new_automatic(*source_set, *emulation_mode,
                                             controllers->button_mapping_config);
}

std::vector<ButtonEntry> ButtonMappingManager::map_button(const ButtonEntry& entry) {
  const std::uint64_t source = entry.path_id;
  const auto* binary = std::get_if<ButtonValue::Binary>(&entry.value.value);
  const auto* scalar = std::get_if<ButtonValue::Scalar>(&entry.value.value);

  // A binary button is passed on only when it changes; its first release is no change.
  if (binary != nullptr) {
    // A source seen for the first time starts at false. The state is recorded even when the source
    // turns out unmapped, and condition checks and take_over_from read it.
    bool& state = binary_source_states_[source];
    if (state == binary->value) return {};
    state = binary->value;
  }

  const auto found = mappings_.find(source);
  if (found == mappings_.end()) {
    if (!says_unmapped_) return {};
    // A known id is logged once per source, through unmapped_said_. An id missing from BUTTON_INFO
    // is logged with each message.
    const auto info = orvo::BUTTON_INFO->find(source);
    if (info == orvo::BUTTON_INFO->end()) {
      orvo::log::info(kLogTarget, "Received button not mapped: Unknown");
    } else if (unmapped_said_.insert(source).second) {
      orvo::log::info(kLogTarget, "Received button not mapped: {}", info->second.path);
    }
    return {};
  }

  std::vector<ButtonEntry> result;
  for (const BindingTarget& t : found->second) {
    std::optional<ButtonValue> output;
    bool kind_fits = true;
    // Hysteresis and remap need a scalar input and binary-to-scalar needs a binary one;
    // passthrough takes either. A mismatch is logged and skips only that target, and the source's
    // other targets still run.
    std::visit(
        [&](const auto& mapping) {
          using M = std::decay_t<decltype(mapping)>;
          if constexpr (std::is_same_v<M, MappingType::Passthrough>) {
            output = entry.value;
          } else if constexpr (std::is_same_v<M, MappingType::HysteresisThreshold>) {
            if (scalar == nullptr) {
              kind_fits = false;
              return;
            }
            const float x = scalar->value;
            const auto& threshold = mapping.value;
            // The state starts off for a new source and destination pair. E.g. value 0.5 with
            // deviation 0.1 turns on only above 0.6 and off only below 0.4. Values in between
            // leave output empty, so nothing is sent.
            bool& on = hysteresis_states_[source][t.destination];
            if (on && x < threshold.value - threshold.deviation) {
              on = false;
              output = ButtonValue{ButtonValue::Binary{false}};
            } else if (!on && x > threshold.value + threshold.deviation) {
              on = true;
              output = ButtonValue{ButtonValue::Binary{true}};
            }
          } else if constexpr (std::is_same_v<M, MappingType::BinaryToScalar>) {
            if (binary == nullptr) {
              kind_fits = false;
              return;
            }
            output = ButtonValue{ButtonValue::Scalar{binary->value ? mapping.value.on : mapping.value.off}};
          } else {
            if (scalar == nullptr) {
              kind_fits = false;
              return;
            }
            output = ButtonValue{
                ButtonValue::Scalar{remapped(scalar->value, mapping.value.min, mapping.value.max)}};
          }
        },
        t.mapping_type.value);

    if (!kind_fits) {
      orvo::log::error(kLogTarget, "Failed to map button!");
      continue;
    }
    // A hysteresis input that crossed no bound sends nothing.
    if (!output) continue;
    // Checked after the hysteresis state moved: a held-back output still changes it.
    if (!conditions_held(t)) continue;
    // Only outputs that are actually sent are recorded, so take_over_from sees the game's last
    // view of each destination.
    note_sent(source, t, *output);
    result.push_back(ButtonEntry{.path_id = t.destination, .value = std::move(*output)});
  }
  return result;
}

void ButtonMappingManager::note_sent(std::uint64_t source, const BindingTarget& t,
                                     const ButtonValue& output) {
  // The last output sent for a destination is what the game reads of it, whichever input set it.
  pressed_outputs_.erase(t.destination);
  // Both maps are cleared first, so after this call a destination sits in at most one of them,
  // matching its latest output.
  fed_values_.erase(t.destination);
  const auto* binary_output = std::get_if<ButtonValue::Binary>(&output.value);
  const auto* scalar_output = std::get_if<ButtonValue::Scalar>(&output.value);
  const auto* to_scalar = std::get_if<MappingType::BinaryToScalar>(&t.mapping_type.value);
  // This check comes before the output-kind checks, because binary-to-scalar sends scalars and
  // must not fall into the fed-value branch.
  if (to_scalar != nullptr) {
    // A click held as a value: pressed until its off value is sent.
    if (scalar_output != nullptr && scalar_output->value != to_scalar->value.off)
      pressed_outputs_.emplace(t.destination, ButtonValue{ButtonValue::Scalar{to_scalar->value.off}});
  } else if (binary_output != nullptr) {
    // A binary false needs no release, so that destination stays out of pressed_outputs_.
    if (binary_output->value)
      pressed_outputs_.emplace(t.destination, ButtonValue{ButtonValue::Binary{false}});
  } else if (const auto rest = rest_of_value(t); rest && scalar_output != nullptr) {
    // A value that follows its input: away from rest until the input's rest is sent. NaN is away.
    if (!(scalar_output->value == *rest))
      fed_values_.insert_or_assign(t.destination, FedValue{source, *rest});
  }
}

// Only passthrough and remap targets qualify, as only they have a rest value. The first target
// that matches is returned.
const BindingTarget* ButtonMappingManager::feeding(std::uint64_t source, std::uint64_t destination) const {
  const auto found = mappings_.find(source);
  if (found == mappings_.end()) return nullptr;
  for (const BindingTarget& t : found->second)
    if (t.destination == destination && rest_of_value(t) && conditions_held(t)) return &t;
  return nullptr;
}

bool ButtonMappingManager::conditions_held(const BindingTarget& t) const {
  // An empty condition list always holds. A condition source never seen as binary counts as
  // released.
  return std::all_of(t.binary_conditions.begin(), t.binary_conditions.end(), [&](std::uint64_t c) {
    const auto state = binary_source_states_.find(c);
    return state != binary_source_states_.end() && state->second;
  });
}

bool ButtonMappingManager::holds(std::uint64_t source, const BindingTarget& t) const {
  if (!conditions_held(t)) return false;
  return std::visit(
      [&](const auto& mapping) {
        using M = std::decay_t<decltype(mapping)>;
        // A hysteresis output is held while its stored state for this source and destination is
        // on.
        if constexpr (std::is_same_v<M, MappingType::HysteresisThreshold>) {
          const auto by_source = hysteresis_states_.find(source);
          if (by_source == hysteresis_states_.end()) return false;
          const auto state = by_source->second.find(t.destination);
          return state != by_source->second.end() && state->second;
        } else if constexpr (std::is_same_v<M, MappingType::Remap>) {
          return false;  // a scalar follows its input with every message
        } else {
          // Passthrough and binary-to-scalar targets are held while the source's last binary value
          // is true. A source that never sent a binary value is not held.
          const auto state = binary_source_states_.find(source);
          return state != binary_source_states_.end() && state->second;
        }
      },
      t.mapping_type.value);
}

std::vector<ButtonEntry> ButtonMappingManager::take_over_from(const ButtonMappingManager& previous) {
  // Copied whole, so a button still held across the change is not sent again as a fresh press, and
  // its later release still passes as a change.
  binary_source_states_ = previous.binary_source_states_;
  unmapped_said_ = previous.unmapped_said_;
  // Rebuilt so that only states whose source and destination still have a hysteresis target here
  // survive. Any other threshold starts off.
  hysteresis_states_.clear();
  for (const auto& [source, targets] : mappings_) {
    const auto by_source = previous.hysteresis_states_.find(source);
    if (by_source == previous.hysteresis_states_.end()) continue;
    for (const BindingTarget& t : targets) {
      const auto state = by_source->second.find(t.destination);
      if (std::holds_alternative<MappingType::HysteresisThreshold>(t.mapping_type.value) &&
          state != by_source->second.end())
        hysteresis_states_[source][t.destination] = state->second;
    }
  }

  pressed_outputs_.clear();
  std::vector<ButtonEntry> releases;
  for (const auto& [destination, release] : previous.pressed_outputs_) {
    // An output stays pressed, keeping the old release, if any target of any source onto the same
    // destination holds it now. Otherwise its release is returned, so the game does not keep it
    // pressed.
    const bool still_held = std::any_of(mappings_.begin(), mappings_.end(), [&](const auto& binding) {
      return std::any_of(binding.second.begin(), binding.second.end(), [&](const BindingTarget& t) {
        return t.destination == destination && holds(binding.first, t);
      });
    });
    if (still_held)
      pressed_outputs_.emplace(destination, release);
    else
      releases.push_back(ButtonEntry{.path_id = destination, .value = release});
  }
  // A value is fed anew with the next message of its input only where this mapping still follows
  // that input onto it; elsewhere the game would keep it as it was last sent.
  fed_values_.clear();
  for (const auto& [destination, fed] : previous.fed_values_) {
    // A still-fed value takes its rest from the new target, whose remap range may differ. A value
    // no longer fed is sent the old rest.
    if (const BindingTarget* t = feeding(fed.source, destination))
      fed_values_.insert_or_assign(destination, FedValue{fed.source, *rest_of_value(*t)});
    else
      releases.push_back(
          ButtonEntry{.path_id = destination, .value = ButtonValue{ButtonValue::Scalar{fed.rest}}});
  }
  // The maps are unordered, so sorting by destination gives the same order on every call.
  std::sort(releases.begin(), releases.end(),
            [](const ButtonEntry& a, const ButtonEntry& b) { return a.path_id < b.path_id; });
  return releases;
}

}  // namespace orvo_tracking
