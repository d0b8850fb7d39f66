#pragma once

// The headset's controller buttons mapped onto the buttons of the controller the game sees: each
// received entry becomes zero or more entries of the emulated controller, renamed, turned from a
// binary value into a scalar or back (with hysteresis), rescaled, or held back until other buttons
// are pressed. The bindings come from the user's manual list or, without one, from the automatic
// pairing of the two controllers' buttons.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvo/packets/control.hpp"
#include "orvo/settings/controllers.hpp"

namespace orvo_tracking {

using ButtonSet = std::unordered_set<std::uint64_t>;

// One output of a source button.
struct BindingTarget {
  std::uint64_t destination = 0;
  orvo_session::settings::ButtonMappingType mapping_type;
  // Source ids that must all be held (last binary value true) for the output to be emitted.
  std::vector<std::uint64_t> binary_conditions;
  friend bool operator==(const BindingTarget&, const BindingTarget&) = default;
};

// Source id to its outputs, in order. An id with an empty list is mapped to nothing; an absent id
// is not mapped.
using ButtonBindings = std::unordered_map<std::uint64_t, std::vector<BindingTarget>>;

BindingTarget passthrough(std::uint64_t destination);
BindingTarget binary_to_scalar(std::uint64_t destination, float off, float on);
BindingTarget hysteresis_threshold(std::uint64_t destination, float value, float deviation);
BindingTarget remap(std::uint64_t destination, float min, float max);

class ButtonMappingManager {
 public:
  // From the settings' list of (source path, targets); a later entry for the same source replaces
  // an earlier one. Paths are hashed as they stand.
  static ButtonMappingManager new_manual(
      const orvo::record::Dictionary<std::vector<orvo_session::settings::ButtonBindingTarget>>&
          button_mappings);
  // The automatic pairing of `source_set` with the buttons of the emulated controller.
  static ButtonMappingManager new_automatic(
      const ButtonSet& source_set, const orvo_session::settings::ControllersEmulationMode& emulation_mode,
      const orvo_session::settings::AutomaticButtonMappingConfig& config);

  // Maps nothing and says nothing of it (controllers off, or a controller the engine does not
  // know), yet follows the headset's binary inputs, for a mapping that takes over from it.
  static ButtonMappingManager mapping_nothing();

  explicit ButtonMappingManager(ButtonBindings mappings) : mappings_(std::move(mappings)) {}

  // The entries of the emulated controller for one received entry, in the order of the source's
  // targets. A binary value that did not change since the last one of that source yields nothing.
  std::vector<orvo_packets::ButtonEntry> map_button(const orvo_packets::ButtonEntry& entry);

  // Takes over from `previous`, the mapping this one (just built) replaces: the
  // headset's binary inputs as it holds them, the thresholds passed where this mapping has the same
  // threshold onto the same output, and the inputs already said to have no mapping. Returns what
  // puts back at rest the outputs the headset would never send a change for: the releases of the
  // outputs `previous` left pressed that no held input holds under this mapping, and the rest
  // values of the outputs `previous` left away from rest that this mapping no longer feeds from
  // the input that set them (a stick the player lets go after it would otherwise stay pushed).
  std::vector<orvo_packets::ButtonEntry> take_over_from(const ButtonMappingManager& previous);

  const ButtonBindings& mappings() const { return mappings_; }
  // How many source ids the manager keeps a state for (the last binary value, a hysteresis output).
  std::size_t kept_states() const { return binary_source_states_.size() + hysteresis_states_.size(); }

 private:
  // Whether the output of `t`, a target of `source`, is pressed by what the headset holds now.
  bool holds(std::uint64_t source, const BindingTarget& t) const;
  bool conditions_held(const BindingTarget& t) const;
  // The target of `source` through which this mapping sets the value of `destination` with every
  // message of that input, if one does now (its conditions held).
  const BindingTarget* feeding(std::uint64_t source, std::uint64_t destination) const;
  // Keeps what the game is left with for the output of `t`, a target of `source`, once `output`
  // was sent for it.
  void note_sent(std::uint64_t source, const BindingTarget& t, const orvo_packets::ButtonValue& output);

  ButtonBindings mappings_;
  bool says_unmapped_ = true;
  std::unordered_map<std::uint64_t, bool> binary_source_states_;
  // Source id, then destination id: the current output of that hysteresis binding.
  std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, bool>> hysteresis_states_;
  // Sources of the input table already said to have no mapping: each is said once, where a headset
  // sends a scalar with every message. At most the table's size.
  std::unordered_set<std::uint64_t> unmapped_said_;
  // Destination id to its release (a binary false, or a binary-to-scalar's off value): the outputs
  // last sent pressed. At most the emulated controller's size.
  std::unordered_map<std::uint64_t, orvo_packets::ButtonValue> pressed_outputs_;
  // Destination id to the scalar input whose value last set it away from its rest, and that rest.
  // At most the emulated controller's size.
  struct FedValue {
    std::uint64_t source;
    float rest;
  };
  std::unordered_map<std::uint64_t, FedValue> fed_values_;
};

// The mapping of a connection's headset buttons, from the controller settings: the manual bindings
// when the settings hold a list, otherwise the automatic pairing of `source_set` (the buttons the
// headset's controller reports) with `emulation_mode` (the emulated controller the connection started
// with). None when the controllers are off, or when an automatic pairing lacks either of the two.
std::optional<ButtonMappingManager> headset_button_mapping(
    const orvo::record::Switch<orvo_session::settings::ControllersConfig>& controllers,
    const ButtonSet* source_set, const orvo_session::settings::ControllersEmulationMode* emulation_mode);

// The ids of one physical control (a button, trigger, grip, stick or rest); absent components are
// ones the controller lacks.
struct ButtonComponents {
  std::optional<std::uint64_t> click = std::nullopt;
  std::optional<std::uint64_t> touch = std::nullopt;
  std::optional<std::uint64_t> value = std::nullopt;
  std::optional<std::uint64_t> force = std::nullopt;
};

// The buttons of the emulated controller (empty for a tracker).
ButtonSet registered_button_set(const orvo_session::settings::ControllersEmulationMode& emulation_mode);

// The bindings from pairing each control of `source_set` with the best matching control of
// `destination_set`.
ButtonBindings automatic_bindings(const ButtonSet& source_set, const ButtonSet& destination_set,
                                  const orvo_session::settings::AutomaticButtonMappingConfig& config);

// The bindings of one source control onto one destination control, component by component: copied,
// thresholded into a binary value, widened into a scalar, or rescaled.
std::vector<std::pair<std::uint64_t, std::vector<BindingTarget>>> map_button_pair_automatic(
    const ButtonComponents& source, const ButtonComponents& destination,
    const orvo_session::settings::AutomaticButtonMappingConfig& config);

}  // namespace orvo_tracking
