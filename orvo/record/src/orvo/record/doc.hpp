#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::record {

// Flags of a schema entry, combined with |.
enum Flags : unsigned {
  no_flags = 0,
  steamvr_restart = 1u << 0,  // "steamvr-restart": a change needs a restart of the VR runtime
  hidden = 1u << 1,           // "hidden"
  real_time = 1u << 2,        // "real-time"
};
constexpr Flags operator|(Flags a, Flags b) {
  return Flags(unsigned(a) | unsigned(b));
}

// Presentation hints for settings editors; nothing in the engine reads them.
enum class ChoiceGui : std::uint8_t { Implicit = 0, Explicit = 1 };

struct Slider {
  double start = 0.0;
  double end = 0.0;
  std::optional<double> step{};
  bool logarithmic = false;
  bool operator==(const Slider&) const = default;
};

// What a declaration says about one field or variant for the schema: display texts, flags, and
// for numbers the editor control and suffix. Written with designated initializers in the
// declaration: `.display_name = "Preferred FPS", .flags = steamvr_restart, .slider = Slider{...}`.
struct Doc {
  std::string_view display_name{};
  std::string_view help{};
  std::string_view notice{};
  Flags flags = no_flags;
  std::optional<Slider> slider{};
  std::string_view suffix{};
};

// What a declaration says about a whole choice. A choice with a `tag` key is written adjacently
// tagged, {"<tag>": "Variant", "<content>": data}, instead of {"Variant": data}. A choice with
// `variant_arrays` reads the data of its record variants like a record, also from the array of the
// fields, and names them "struct variant Choice::Variant" in its errors (request bodies and other
// JSON that peers write by hand; the settings' choices read objects only).
struct ChoiceDoc {
  std::optional<ChoiceGui> gui{};
  std::string_view tag{};
  std::string_view content{};
  bool variant_arrays = false;
};

}  // namespace orvo::record
