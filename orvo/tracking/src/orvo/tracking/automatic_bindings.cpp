// The automatic pairing of the headset controller's buttons with the emulated controller's.

#include <algorithm>
#include <initializer_list>
#include <variant>

#include "orvo/common/inputs.hpp"
#include "orvo/common/version.hpp"
#include "orvo/tracking/button_mapping.hpp"

namespace orvo_tracking {

namespace {

namespace ss = orvo_session::settings;
using namespace orvo;  // the input ids
using Components = ButtonComponents;

// The id itself when the set holds it, otherwise nothing.
std::optional<std::uint64_t> held(const ButtonSet& set, std::uint64_t id) {
  return set.contains(id) ? std::optional(id) : std::nullopt;
}

// Only the click is set; every other component keeps its default.
Components click(std::uint64_t id) {
  return Components{.click = id};
}
Components value(std::uint64_t id) {
  return Components{.value = id};
}
// The click is there even when the set lacks it; the touch only when the set holds it.
Components ct(const ButtonSet& set, std::uint64_t click_id, std::uint64_t touch_id) {
  return Components{.click = click_id, .touch = held(set, touch_id)};
}
// Unlike ct, each component, the click included, is present only when the set holds it.
Components ctv(const ButtonSet& set, std::uint64_t click_id, std::uint64_t touch_id, std::uint64_t value_id) {
  return Components{.click = held(set, click_id), .touch = held(set, touch_id), .value = held(set, value_id)};
}
// Like ctv, with a force component added.
Components ctvf(const ButtonSet& set, std::uint64_t click_id, std::uint64_t touch_id, std::uint64_t value_id,
                std::uint64_t force_id) {
  return Components{.click = held(set, click_id),
                    .touch = held(set, touch_id),
                    .value = held(set, value_id),
                    .force = held(set, force_id)};
}

// An empty id list never matches.
bool holds_any(const ButtonSet& set, const std::vector<std::uint64_t>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](std::uint64_t id) { return set.contains(id); });
}

// A destination control, taken when the destination set holds any of `when`.
struct Destination {
  // Matches when the destination set holds any one of these ids.
  std::vector<std::uint64_t> when;
  // Paired by index with the rule's controls, so it needs at least as many entries as they have.
  std::vector<Components> controls;
};

// Gathers the bindings of every rule into one map. It holds references, so the two sets and the
// config must outlive it.
class Rules {
 public:
  Rules(const ButtonSet& source, const ButtonSet& destination, const ss::AutomaticButtonMappingConfig& config)
      : s_(source), d_(destination), config_(config) {}

  // When the source holds any of `when`, pairs `controls` with the first destination that fits,
  // control by control.
  void rule(const std::vector<std::uint64_t>& when, const std::vector<Components>& controls,
            std::initializer_list<Destination> destinations) {
    // The whole rule is skipped when the source set holds none of its ids.
    if (!holds_any(s_, when)) return;
    for (const Destination& destination : destinations) {
      // Destinations are tried in the order given; the first match wins, and the return below
      // ignores all the rest.
      if (!holds_any(d_, destination.when)) continue;
      for (std::size_t i = 0; i < controls.size(); ++i)
        for (auto& [id, targets] : map_button_pair_automatic(controls[i], destination.controls[i], config_))
          bindings_[id] = std::move(targets);
      return;
    }
  }

  const ButtonSet& s() const { return s_; }
  const ButtonSet& d() const { return d_; }
  // Moves the map out; call it once, at the end.
  ButtonBindings take() { return std::move(bindings_); }

 private:
  const ButtonSet& s_;
  const ButtonSet& d_;
  const ss::AutomaticButtonMappingConfig& config_;
  ButtonBindings bindings_;
};

}  // namespace

// Quest's profile covers every mode not named below; ViveTracker gives an empty set; Custom hashes
// each of its button paths with hash_string.
ButtonSet registered_button_set(const ss::ControllersEmulationMode& emulation_mode) {
  using Mode = ss::ControllersEmulationMode;
  const auto profile_set = [](std::uint64_t profile) {
    return CONTROLLER_PROFILE_INFO->at(profile).button_set;
  };
  return std::visit(
      [&](const auto& mode) -> ButtonSet {
        using M = std::decay_t<decltype(mode)>;
        if constexpr (std::is_same_v<M, Mode::Pico4>) {
          return profile_set(PICO4_CONTROLLER_PROFILE_ID);
        } else if constexpr (std::is_same_v<M, Mode::ValveIndex>) {
          return profile_set(INDEX_CONTROLLER_PROFILE_ID);
        } else if constexpr (std::is_same_v<M, Mode::ViveWand>) {
          return profile_set(VIVE_CONTROLLER_PROFILE_ID);
        } else if constexpr (std::is_same_v<M, Mode::ViveTracker>) {
          return {};
        } else if constexpr (std::is_same_v<M, Mode::Custom>) {
          ButtonSet set;
          for (const auto& path : mode.value.button_set) set.insert(hash_string(path));
          return set;
        } else {
          return profile_set(QUEST_CONTROLLER_PROFILE_ID);
        }
      },
      emulation_mode.value);
}

// Gives one pair per source component present, in the order click, touch, value. A pair can end up
// with no targets, such as a source touch when the destination has no touch.
std::vector<std::pair<std::uint64_t, std::vector<BindingTarget>>> map_button_pair_automatic(
    const ButtonComponents& s, const ButtonComponents& d, const ss::AutomaticButtonMappingConfig& config) {
  std::vector<std::pair<std::uint64_t, std::vector<BindingTarget>>> pairs;

  if (s.click) {
    std::vector<BindingTarget> targets;
    // A source click drives the destination click and, lines below, also fills in the touch or
    // value that the source lacks.
    if (d.click) targets.push_back(passthrough(*d.click));
    // A click also touches.
    if (!s.touch && d.touch) targets.push_back(passthrough(*d.touch));
    // The value gets binary_to_scalar with 0.0 and 1.0, so the click appears as either end of the
    // range.
    if (!s.value && d.value) targets.push_back(binary_to_scalar(*d.value, 0.0f, 1.0f));
    pairs.emplace_back(*s.click, std::move(targets));
  }

  if (s.touch) {
    std::vector<BindingTarget> targets;
    if (d.touch) targets.push_back(passthrough(*d.touch));
    pairs.emplace_back(*s.touch, std::move(targets));
  }

  if (s.value) {
    std::vector<BindingTarget> targets;
    // Without a source click, the destination click comes from the value crossing click_threshold
    // with hysteresis.
    if (!s.click && d.click)
      targets.push_back(
          hysteresis_threshold(*d.click, config.click_threshold.value, config.click_threshold.deviation));
    const bool touch_derived = !s.touch && d.touch;
    if (touch_derived)
      targets.push_back(
          hysteresis_threshold(*d.touch, config.touch_threshold.value, config.touch_threshold.deviation));
    const bool force_derived = !s.force && d.force;
    // Force is derived from the value, remapped from force_threshold up to 1.0.
    if (force_derived) targets.push_back(remap(*d.force, config.force_threshold, 1.0f));
    if (d.value) {
      // What the derived touch and force take of the range is left out of the value's.
      if (touch_derived || force_derived)
        targets.push_back(remap(*d.value, touch_derived ? config.touch_threshold.value : 0.0f,
                                force_derived ? config.force_threshold : 1.0f));
      else
        targets.push_back(passthrough(*d.value));
    }
    pairs.emplace_back(*s.value, std::move(targets));
  }

  return pairs;
}

ButtonBindings automatic_bindings(const ButtonSet& source_set, const ButtonSet& destination_set,
                                  const ss::AutomaticButtonMappingConfig& config) {
  // S and D are the same sets that were passed in, read back through r.
  Rules r(source_set, destination_set, config);
  const ButtonSet& S = r.s();
  const ButtonSet& D = r.d();

  // Menus; the system button stands in, its touch only when the source has one.
  r.rule({LEFT_MENU_CLICK_ID}, {click(LEFT_MENU_CLICK_ID)},
         {{{LEFT_MENU_CLICK_ID}, {click(LEFT_MENU_CLICK_ID)}},
          {{LEFT_SYSTEM_CLICK_ID}, {ct(S, LEFT_SYSTEM_CLICK_ID, LEFT_SYSTEM_TOUCH_ID)}}});
  // Mirrors the left menu rule. The fallback touch is built from S, so the system touch is bound
  // only when the source itself has a system touch.
  r.rule({RIGHT_MENU_CLICK_ID}, {click(RIGHT_MENU_CLICK_ID)},
         {{{RIGHT_MENU_CLICK_ID}, {click(RIGHT_MENU_CLICK_ID)}},
          {{RIGHT_SYSTEM_CLICK_ID}, {ct(S, RIGHT_SYSTEM_CLICK_ID, RIGHT_SYSTEM_TOUCH_ID)}}});

  // Face buttons.
  r.rule({LEFT_X_CLICK_ID}, {ct(S, LEFT_X_CLICK_ID, LEFT_X_TOUCH_ID)},
         {{{LEFT_X_CLICK_ID}, {ct(D, LEFT_X_CLICK_ID, LEFT_X_TOUCH_ID)}},
          {{LEFT_A_CLICK_ID}, {ct(D, LEFT_A_CLICK_ID, LEFT_A_TOUCH_ID)}},
          {{LEFT_TRACKPAD_CLICK_ID}, {ct(D, LEFT_TRACKPAD_CLICK_ID, LEFT_TRACKPAD_TOUCH_ID)}}});
  // The right A falls back only to the trackpad, while the left X can also go to the left A first.
  r.rule({RIGHT_A_CLICK_ID}, {ct(S, RIGHT_A_CLICK_ID, RIGHT_A_TOUCH_ID)},
         {{{RIGHT_A_CLICK_ID}, {ct(D, RIGHT_A_CLICK_ID, RIGHT_A_TOUCH_ID)}},
          {{RIGHT_TRACKPAD_CLICK_ID}, {ct(D, RIGHT_TRACKPAD_CLICK_ID, RIGHT_TRACKPAD_TOUCH_ID)}}});
  r.rule({LEFT_Y_CLICK_ID}, {ct(S, LEFT_Y_CLICK_ID, LEFT_Y_TOUCH_ID)},
         {{{LEFT_Y_CLICK_ID}, {ct(D, LEFT_Y_CLICK_ID, LEFT_Y_TOUCH_ID)}},
          {{LEFT_B_CLICK_ID}, {ct(D, LEFT_B_CLICK_ID, LEFT_B_TOUCH_ID)}}});
  // The right B has no fallback: a destination without it leaves that button unbound.
  r.rule({RIGHT_B_CLICK_ID}, {ct(S, RIGHT_B_CLICK_ID, RIGHT_B_TOUCH_ID)},
         {{{RIGHT_B_CLICK_ID}, {ct(D, RIGHT_B_CLICK_ID, RIGHT_B_TOUCH_ID)}}});

  // Grips and triggers: the same control on both sides, its components where each set has them.
  r.rule(
      {LEFT_SQUEEZE_CLICK_ID, LEFT_SQUEEZE_VALUE_ID},
      {ctvf(S, LEFT_SQUEEZE_CLICK_ID, LEFT_SQUEEZE_TOUCH_ID, LEFT_SQUEEZE_VALUE_ID, LEFT_SQUEEZE_FORCE_ID)},
      {{{LEFT_SQUEEZE_CLICK_ID, LEFT_SQUEEZE_VALUE_ID},
        {ctvf(D, LEFT_SQUEEZE_CLICK_ID, LEFT_SQUEEZE_TOUCH_ID, LEFT_SQUEEZE_VALUE_ID,
              LEFT_SQUEEZE_FORCE_ID)}}});
  // A grip is taken when either side has a click or a value; ctvf keeps, on each side, only the
  // components that side holds.
  r.rule({RIGHT_SQUEEZE_CLICK_ID, RIGHT_SQUEEZE_VALUE_ID},
         {ctvf(S, RIGHT_SQUEEZE_CLICK_ID, RIGHT_SQUEEZE_TOUCH_ID, RIGHT_SQUEEZE_VALUE_ID,
               RIGHT_SQUEEZE_FORCE_ID)},
         {{{RIGHT_SQUEEZE_CLICK_ID, RIGHT_SQUEEZE_VALUE_ID},
           {ctvf(D, RIGHT_SQUEEZE_CLICK_ID, RIGHT_SQUEEZE_TOUCH_ID, RIGHT_SQUEEZE_VALUE_ID,
                 RIGHT_SQUEEZE_FORCE_ID)}}});
  // Triggers follow the grip rule, without a force component.
  r.rule({LEFT_TRIGGER_CLICK_ID, LEFT_TRIGGER_VALUE_ID},
         {ctv(S, LEFT_TRIGGER_CLICK_ID, LEFT_TRIGGER_TOUCH_ID, LEFT_TRIGGER_VALUE_ID)},
         {{{LEFT_TRIGGER_CLICK_ID, LEFT_TRIGGER_VALUE_ID},
           {ctv(D, LEFT_TRIGGER_CLICK_ID, LEFT_TRIGGER_TOUCH_ID, LEFT_TRIGGER_VALUE_ID)}}});
  r.rule({RIGHT_TRIGGER_CLICK_ID, RIGHT_TRIGGER_VALUE_ID},
         {ctv(S, RIGHT_TRIGGER_CLICK_ID, RIGHT_TRIGGER_TOUCH_ID, RIGHT_TRIGGER_VALUE_ID)},
         {{{RIGHT_TRIGGER_CLICK_ID, RIGHT_TRIGGER_VALUE_ID},
           {ctv(D, RIGHT_TRIGGER_CLICK_ID, RIGHT_TRIGGER_TOUCH_ID, RIGHT_TRIGGER_VALUE_ID)}}});

  // Sticks, or the trackpad in their place; the X axis stands for both.
  r.rule({LEFT_THUMBSTICK_X_ID}, {value(LEFT_THUMBSTICK_X_ID), value(LEFT_THUMBSTICK_Y_ID)},
         {{{LEFT_THUMBSTICK_X_ID}, {value(LEFT_THUMBSTICK_X_ID), value(LEFT_THUMBSTICK_Y_ID)}},
          {{LEFT_TRACKPAD_X_ID}, {value(LEFT_TRACKPAD_X_ID), value(LEFT_TRACKPAD_Y_ID)}}});
  // This is the same trackpad destination the left X can fall back to, so two source buttons may
  // drive one trackpad click.
  r.rule({LEFT_THUMBSTICK_CLICK_ID}, {ct(S, LEFT_THUMBSTICK_CLICK_ID, LEFT_THUMBSTICK_TOUCH_ID)},
         {{{LEFT_THUMBSTICK_CLICK_ID}, {ct(D, LEFT_THUMBSTICK_CLICK_ID, LEFT_THUMBSTICK_TOUCH_ID)}},
          {{LEFT_TRACKPAD_CLICK_ID}, {ct(D, LEFT_TRACKPAD_CLICK_ID, LEFT_TRACKPAD_TOUCH_ID)}}});
  // The X axis decides for the whole stick; the Y axis pairs with Y through its index in the
  // controls list.
  r.rule({RIGHT_THUMBSTICK_X_ID}, {value(RIGHT_THUMBSTICK_X_ID), value(RIGHT_THUMBSTICK_Y_ID)},
         {{{RIGHT_THUMBSTICK_X_ID}, {value(RIGHT_THUMBSTICK_X_ID), value(RIGHT_THUMBSTICK_Y_ID)}},
          {{RIGHT_TRACKPAD_X_ID}, {value(RIGHT_TRACKPAD_X_ID), value(RIGHT_TRACKPAD_Y_ID)}}});
  r.rule({RIGHT_THUMBSTICK_CLICK_ID}, {ct(S, RIGHT_THUMBSTICK_CLICK_ID, RIGHT_THUMBSTICK_TOUCH_ID)},
         {{{RIGHT_THUMBSTICK_CLICK_ID}, {ct(D, RIGHT_THUMBSTICK_CLICK_ID, RIGHT_THUMBSTICK_TOUCH_ID)}},
          {{RIGHT_TRACKPAD_CLICK_ID}, {ct(D, RIGHT_TRACKPAD_CLICK_ID, RIGHT_TRACKPAD_TOUCH_ID)}}});

  // Thumb rests travel as values, so they are copied as they are.
  r.rule({LEFT_THUMBREST_TOUCH_ID}, {value(LEFT_THUMBREST_TOUCH_ID)},
         {{{LEFT_THUMBREST_TOUCH_ID}, {value(LEFT_THUMBREST_TOUCH_ID)}},
          {{LEFT_TRACKPAD_TOUCH_ID}, {value(LEFT_TRACKPAD_TOUCH_ID)}}});
  // With only value components on both sides, map_button_pair_automatic derives no click, touch or
  // force and gives a passthrough of the value.
  r.rule({RIGHT_THUMBREST_TOUCH_ID}, {value(RIGHT_THUMBREST_TOUCH_ID)},
         {{{RIGHT_THUMBREST_TOUCH_ID}, {value(RIGHT_THUMBREST_TOUCH_ID)}},
          {{RIGHT_TRACKPAD_TOUCH_ID}, {value(RIGHT_TRACKPAD_TOUCH_ID)}}});

  return r.take();
}

}  // namespace orvo_tracking
