// The audio section: readers of both forms, the runtime form as the engine writes it, what the
// stored form gives at run time, and the schema built from it.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"
#include "section_readers.hpp"

namespace section_test {
namespace {

// The audio section's defaults are taken once. Every case below builds its texts and values from
// copies of them, so the cases stay in step with whatever session_settings_default gives.
const AudioConfigDefault defaults = session_settings_default().audio;
// The compact texts of the default device content, the buffering and the custom sink/source pair
// are spliced into hand-written JSON. Only the part a case is about is spelt out by hand.
const std::string device = rec::to_compact_text(defaults.game_audio.content.device.content);
const std::string buffering = rec::to_compact_text(defaults.game_audio.content.buffering);
const std::string pair = rec::to_compact_text(defaults.microphone.content.devices.Custom);
// The runtime buffering object has just its two values and no gui_collapsed. The runtime reader
// wants exactly two, as "buffering as one value" in RuntimeReaders shows.
const std::string runtime_buffering = R"({"average_buffering_ms":50,"batch_ms":10})";

// Each check_reads case gives a name, a reader, a text and the error expected, where "" means the
// text reads. As objects, stored structs take keys in any order and pass over unknown keys. As
// arrays, they take values in declaration order and need the exact count.
TEST(Audio, StoredReaders) {
  // The stored game audio has four keys. The device is wrapped as {set, content}, so an unset
  // device still carries its content.
  const std::string game = R"({"gui_collapsed":true,"device":{"set":false,"content":)" + device +
                           R"(},"mute_when_streaming":true,"buffering":)" + buffering + "}";
  // The stored microphone devices keep the Custom pair next to the chosen variant, even when a
  // preset such as Automatic is chosen.
  const std::string microphone = R"({"gui_collapsed":true,"devices":{"Custom":)" + pair +
                                 R"(,"variant":"Automatic"},"buffering":)" + buffering + "}";
  // This is the shared tail of every unknown-variant error for microphone devices, listing the
  // seven names in declaration order.
  const std::string seven =
      "expected one of `Automatic`, `VAC`, `VBCable`, `VoiceMeeter`, `VoiceMeeterAux`, `VoiceMeeterVaio3`, "
      "`Custom`";
  // In the array cases, game audio is [gui_collapsed, [set, content], mute_when_streaming,
  // buffering], and dropping the last value gives the length error for 4. A stored optional is
  // always a struct, so null for the device fails. A key can appear twice only in text, so "device
  // twice" goes through the text readers alone. Buffering [true, 500, 0] reads, because the reader
  // checks types, not slider ranges.
  check_reads({
      {"section as written", stored_error<AudioConfigDefault>, rec::to_compact_text(defaults), ""},
      {"section with gui_collapsed and another key", stored_error<AudioConfigDefault>,
       R"({"gui_collapsed":false,"game_audio":{"enabled":true,"content":)" + game +
           R"(},"note":[1,{"a":null}],"microphone":{"enabled":false,"content":)" + microphone + "}}",
       ""},
      {"section as an array of one", stored_error<AudioConfigDefault>,
       R"([{"enabled":true,"content":)" + game + "}]",
       "invalid length 1, expected struct AudioConfigDefault with 2 elements"},
      {"section as a number", stored_error<AudioConfigDefault>, "5",
       "invalid type: integer `5`, expected struct AudioConfigDefault"},
      {"switch in the runtime shape", stored_error<AudioConfigDefault>,
       R"({"game_audio":"Disabled","microphone":"Disabled"})",
       "invalid type: string \"Disabled\", expected struct SwitchDefault"},
      {"game audio without gui_collapsed", stored_error<GameAudioConfigDefault>,
       R"({"device":{"set":false,"content":)" + device + R"(},"mute_when_streaming":true,"buffering":)" +
           buffering + "}",
       "missing field `gui_collapsed`"},
      {"game audio without device and buffering", stored_error<GameAudioConfigDefault>,
       R"({"gui_collapsed":true,"mute_when_streaming":true})", "missing field `device`"},
      {"game audio with device twice", text_readers_error<GameAudioConfigDefault>,
       R"({"device":{"set":false,"content":)" + device + R"(},"device":7})", "duplicate field `device`"},
      {"game audio as four values", stored_error<GameAudioConfigDefault>,
       "[true,[false," + device + "],true," + buffering + "]", ""},
      {"game audio as three values", stored_error<GameAudioConfigDefault>,
       "[true,[false," + device + "],true]",
       "invalid length 3, expected struct GameAudioConfigDefault with 4 elements"},
      {"device unset as null", stored_error<GameAudioConfigDefault>, R"([true,null,true,)" + buffering + "]",
       "invalid type: null, expected struct OptionalDefault"},
      {"device in any key order", stored_error<CustomAudioDeviceConfigDefault>,
       R"({"variant":"Index","Index":3,"NameSubstring":"Cable"})", ""},
      {"device without variant", stored_error<CustomAudioDeviceConfigDefault>,
       R"({"NameSubstring":"","Index":0})", "missing field `variant`"},
      {"device variant as a one-key object", stored_error<CustomAudioDeviceConfigDefault>,
       R"({"NameSubstring":"","Index":0,"variant":{"Index":null}})", ""},
      {"device variant holding data", stored_error<CustomAudioDeviceConfigDefault>,
       R"({"NameSubstring":"","Index":0,"variant":{"Index":1}})", "invalid type: integer `1`, expected unit"},
      {"device variant in small letters", stored_error<CustomAudioDeviceConfigDefault>,
       R"({"NameSubstring":"","Index":0,"variant":"index"})",
       "unknown variant `index`, expected `NameSubstring` or `Index`"},
      {"device as three values", stored_error<CustomAudioDeviceConfigDefault>, R"(["", 0, "Index"])", ""},
      {"device as two values", stored_error<CustomAudioDeviceConfigDefault>, R"(["", 0])",
       "invalid length 2, expected struct CustomAudioDeviceConfigDefault with 3 elements"},
      {"Index at the largest u64", stored_error<CustomAudioDeviceConfigDefault>,
       R"(["", 18446744073709551615, "Index"])", ""},
      {"Index -1", stored_error<CustomAudioDeviceConfigDefault>, R"(["", -1, "Index"])",
       "invalid value: integer `-1`, expected u64"},
      {"Index 1.5", stored_error<CustomAudioDeviceConfigDefault>, R"(["", 1.5, "Index"])",
       "invalid type: floating point `1.5`, expected u64"},
      {"NameSubstring as a number", stored_error<CustomAudioDeviceConfigDefault>, R"([0, 0, "Index"])",
       "invalid type: integer `0`, expected a string"},
      {"buffering as three values", stored_error<AudioBufferingConfigDefault>, "[true, 50, 10]", ""},
      {"buffering outside the sliders", stored_error<AudioBufferingConfigDefault>, "[true, 500, 0]", ""},
      {"buffering without its fold flag", stored_error<AudioBufferingConfigDefault>, "[50, 10]",
       "invalid type: integer `50`, expected a boolean"},
      {"buffering -1", stored_error<AudioBufferingConfigDefault>,
       R"({"gui_collapsed":true,"average_buffering_ms":-1,"batch_ms":10})",
       "invalid value: integer `-1`, expected u64"},
      {"microphone as written", stored_error<MicrophoneConfigDefault>, microphone, ""},
      {"microphone without gui_collapsed", stored_error<MicrophoneConfigDefault>,
       R"({"devices":{"Custom":)" + pair + R"(,"variant":"VAC"},"buffering":)" + buffering + "}",
       "missing field `gui_collapsed`"},
      {"microphone as two values", stored_error<MicrophoneConfigDefault>, R"([true,[)" + pair + R"(,"VAC"]])",
       "invalid length 2, expected struct MicrophoneConfigDefault with 3 elements"},
      {"preset without the custom pair", stored_error<MicrophoneDevicesConfigDefault>, R"({"variant":"VAC"})",
       "missing field `Custom`"},
      {"custom pair without variant", stored_error<MicrophoneDevicesConfigDefault>,
       R"({"Custom":)" + pair + "}", "missing field `variant`"},
      {"devices as [pair, variant]", stored_error<MicrophoneDevicesConfigDefault>,
       "[" + pair + R"(,"VoiceMeeter"])", ""},
      {"devices as [variant, pair]", stored_error<MicrophoneDevicesConfigDefault>,
       R"(["VoiceMeeter",)" + pair + "]",
       "invalid type: string \"VoiceMeeter\", expected struct MicrophoneDevicesConfigCustomDefault"},
      {"devices variant in small letters", stored_error<MicrophoneDevicesConfigDefault>,
       R"({"Custom":)" + pair + R"(,"variant":"voicemeeteraux"})",
       "unknown variant `voicemeeteraux`, " + seven},
      {"devices variant with an upper-case tail", stored_error<MicrophoneDevicesConfigDefault>,
       R"({"Custom":)" + pair + R"(,"variant":"VoiceMeeterVAIO3"})",
       "unknown variant `VoiceMeeterVAIO3`, " + seven},
      {"custom pair choosing Index and NameSubstring", stored_error<MicrophoneDevicesConfigDefault>,
       R"({"Custom":{"sink":["",2,"Index"],"source":["Cable",0,"NameSubstring"]},"variant":"Custom"})", ""},
      {"custom pair of one", stored_error<MicrophoneDevicesConfigCustomDefault>, "[" + device + "]",
       "invalid length 1, expected struct MicrophoneDevicesConfigCustomDefault with 2 elements"},
  });
}

// What a stored section remembers survives a read: the content of a switch that is off, an unset
// device, the data of the variants not chosen.
TEST(Audio, StoredFormKeepsWhatIsNotChosen) {
  // The changed fields are the ones a runtime value would lose: the game audio switch is off, and
  // the device is unset yet chooses Index with a name holding a quote and a backslash. The custom
  // sink gets a name while a preset is chosen.
  AudioConfigDefault d = defaults;
  d.game_audio.enabled = false;
  d.game_audio.content.device = {.set = false,
                                 .content = {.NameSubstring = "Speakers \"B\"\\2",
                                             .Index = 3,
                                             .variant = CustomAudioDeviceConfigDefaultVariant::Index}};
  d.microphone.content.devices.Custom.sink.NameSubstring = "CABLE Input";
  d.microphone.content.devices.variant = MicrophoneDevicesConfigDefaultVariant::VoiceMeeterAux;
  // The whole value goes through a round trip, with the label naming this case.
  rec::testing::expect_round_trip(d, "audio with remembered values");
  // The indented writer is read back too. The two checks after it look straight at the strings
  // that sit under an unset device and under a variant that is not chosen.
  const AudioConfigDefault copy = stored_of<AudioConfigDefault>(rec::to_indented_text(d));
  EXPECT_EQ(copy.game_audio.content.device.content.NameSubstring, "Speakers \"B\"\\2");
  EXPECT_EQ(copy.microphone.content.devices.Custom.sink.NameSubstring, "CABLE Input");
}

// The runtime form names the chosen variant alone, as a bare string for a variant without data or
// as a one-key object for one with data. Stored shapes are refused.
TEST(Audio, RuntimeReaders) {
  // This is the same tail as in StoredReaders, because both forms list the microphone presets in
  // the same order.
  const std::string seven =
      "expected one of `Automatic`, `VAC`, `VBCable`, `VoiceMeeter`, `VoiceMeeterAux`, `VoiceMeeterVaio3`, "
      "`Custom`";
  // The game audio device is optional, so it may be left out, while buffering may not. As an
  // array, game audio is [device, mute_when_streaming, buffering]. A device must be {"Index": n}
  // or {"NameSubstring": s}: a bare "Index" is refused because that variant carries data, and the
  // three-key stored shape is refused as a map that is not single-key. A microphone passes over
  // gui_collapsed like any unknown key.
  check_reads({
      {"game audio without device", value_error<GameAudioConfig>,
       R"({"mute_when_streaming":true,"buffering":)" + runtime_buffering + "}", ""},
      {"game audio without buffering", value_error<GameAudioConfig>, R"({"mute_when_streaming":true})",
       "missing field `buffering`"},
      {"game audio as three values", value_error<GameAudioConfig>, "[null,true," + runtime_buffering + "]",
       ""},
      {"game audio as two values", value_error<GameAudioConfig>, "[null,true]",
       "invalid length 2, expected struct GameAudioConfig with 3 elements"},
      {"game audio as a text", value_error<GameAudioConfig>, R"("on")",
       "invalid type: string \"on\", expected struct GameAudioConfig"},
      {"device Index 0", value_error<CustomAudioDeviceConfig>, R"({"Index":0})", ""},
      {"device as a bare name", value_error<CustomAudioDeviceConfig>, R"("Index")",
       "invalid type: unit variant, expected newtype variant"},
      {"device of another name", value_error<CustomAudioDeviceConfig>, R"({"Name":"x"})",
       "unknown variant `Name`, expected `NameSubstring` or `Index`"},
      {"device Index -1", value_error<CustomAudioDeviceConfig>, R"({"Index":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"device Index 1.5", value_error<CustomAudioDeviceConfig>, R"({"Index":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"device Index as a text", value_error<CustomAudioDeviceConfig>, R"({"Index":"2"})",
       "invalid type: string \"2\", expected u64"},
      {"device in the stored shape", value_error<CustomAudioDeviceConfig>,
       R"({"NameSubstring":"","Index":0,"variant":"Index"})",
       "invalid value: map, expected map with a single key"},
      {"devices preset", value_error<MicrophoneDevicesConfig>, R"("VoiceMeeterVaio3")", ""},
      {"devices preset spelt otherwise", value_error<MicrophoneDevicesConfig>, R"("VoiceMeeterVAIO3")",
       "unknown variant `VoiceMeeterVAIO3`, " + seven},
      {"devices Custom as an array", value_error<MicrophoneDevicesConfig>,
       R"({"Custom":[{"Index":0},{"Index":1}]})", "invalid type: sequence, expected struct variant"},
      {"devices bare Custom", value_error<MicrophoneDevicesConfig>, R"("Custom")",
       "invalid type: unit variant, expected struct variant"},
      {"devices Custom without source", value_error<MicrophoneDevicesConfig>,
       R"({"Custom":{"sink":{"Index":0}}})", "missing field `source`"},
      {"devices as a number", value_error<MicrophoneDevicesConfig>, "1",
       "invalid type: integer `1`, expected string or map"},
      {"microphone with gui_collapsed", value_error<MicrophoneConfig>,
       R"({"gui_collapsed":true,"devices":"Automatic","buffering":)" + runtime_buffering + "}", ""},
      {"microphone as one value", value_error<MicrophoneConfig>, R"(["Automatic"])",
       "invalid length 1, expected struct MicrophoneConfig with 2 elements"},
      {"buffering as one value", value_error<AudioBufferingConfig>, "[50]",
       "invalid length 1, expected struct AudioBufferingConfig with 2 elements"},
      {"section without microphone", value_error<AudioConfig>, R"({"game_audio":"Disabled"})",
       "missing field `microphone`"},
      {"section as one value", value_error<AudioConfig>, R"(["Disabled"])",
       "invalid length 1, expected struct AudioConfig with 2 elements"},
      {"section as a number", value_error<AudioConfig>, "5",
       "invalid type: integer `5`, expected struct AudioConfig"},
      {"switch named in small letters", value_error<AudioConfig>,
       R"({"game_audio":"disabled","microphone":"Disabled"})",
       "unknown variant `disabled`, expected `Enabled` or `Disabled`"},
  });
  // An explicit null device reads as an empty optional, the same as leaving the key out.
  EXPECT_EQ(value_of<GameAudioConfig>(R"({"device":null,"mute_when_streaming":true,"buffering":)" +
                                      runtime_buffering + "}")
                .device,
            std::nullopt);
  // {"Index":2} reads as the Index alternative holding 2.
  EXPECT_EQ(value_of<GameAudioConfig>(R"({"device":{"Index":2},"mute_when_streaming":true,"buffering":)" +
                                      runtime_buffering + "}")
                .device,
            (CustomAudioDeviceConfig{CustomAudioDeviceConfig::Index{2}}));
}

// The runtime form as the engine writes it, each line read back to the same text.
template <class T>
std::string reread(std::string_view text) {
  // The text is read through the runtime reader of T and written compactly again. Getting the same
  // text back shows that the reader and the writer agree on it.
  return rec::to_compact_text(value_of<T>(text));
}

// Each case checks the writer's text against a literal, then reads that literal back to the same
// text.
TEST(Audio, RuntimeWriter) {
  using Device = CustomAudioDeviceConfig;
  // The values are average_buffering_ms 50 and batch_ms 10, in that order, matching
  // runtime_buffering.
  const AudioBufferingConfig buffers{50, 10};
  // The game audio has no device and mute_when_streaming set to true.
  const GameAudioConfig game{std::nullopt, true, buffers};
  // The largest u64 is used for both buffering values, to show that the writer prints the full 20
  // digits and that the reader takes them back.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // A Case keeps the reader of its own type as a function pointer, so one loop covers values of
  // different types.
  struct Case {
    std::string written;
    std::string expected;
    std::string (*read)(std::string_view);
  };
  // An absent device is written as null. A switch that is off (nullopt) is written as "Disabled",
  // and one that is on as {"Enabled": content]}. AudioConfig{} has both switches off. Quotes and
  // backslashes in a name are escaped and read back as the same characters.
  const Case cases[] = {
      {rec::to_compact_text(game),
       R"({"device":null,"mute_when_streaming":true,"buffering":{"average_buffering_ms":50,"batch_ms":10}})",
       reread<GameAudioConfig>},
      {rec::to_compact_text(AudioConfig{game, std::nullopt}),
       R"({"game_audio":{"Enabled":{"device":null,"mute_when_streaming":true,"buffering":)"
       R"({"average_buffering_ms":50,"batch_ms":10}}},"microphone":"Disabled"})",
       reread<AudioConfig>},
      {rec::to_compact_text(AudioConfig{}), R"({"game_audio":"Disabled","microphone":"Disabled"})",
       reread<AudioConfig>},
      {rec::to_compact_text(Device{Device::Index{0}}), R"({"Index":0})", reread<Device>},
      {rec::to_compact_text(Device{Device::NameSubstring{"a\"b\\c"}}), R"({"NameSubstring":"a\"b\\c"})",
       reread<Device>},
      {rec::to_compact_text(Device{Device::NameSubstring{""}}), R"({"NameSubstring":""})", reread<Device>},
      {rec::to_compact_text(MicrophoneDevicesConfig{MicrophoneDevicesConfig::VoiceMeeterVaio3{}}),
       R"("VoiceMeeterVaio3")", reread<MicrophoneDevicesConfig>},
      {rec::to_compact_text(MicrophoneDevicesConfig{
           MicrophoneDevicesConfig::Custom{{.sink = {Device::Index{1}}, .source = {Device::Index{1}}}}}),
       R"({"Custom":{"sink":{"Index":1},"source":{"Index":1}}})", reread<MicrophoneDevicesConfig>},
      {rec::to_compact_text(MicrophoneConfig{{MicrophoneDevicesConfig::Automatic{}}, {max, max}}),
       R"({"devices":"Automatic","buffering":{"average_buffering_ms":18446744073709551615,)"
       R"("batch_ms":18446744073709551615}})",
       reread<MicrophoneConfig>},
  };
  // Both checks run for every case, so a writer change that still reads back wrongly, or a reader
  // change, each fails on its own line.
  for (const Case& c : cases) {
    EXPECT_EQ(c.written, c.expected);
    EXPECT_EQ(c.read(c.written), c.expected);
  }
}

// The stored section is turned into its runtime tree and read as AudioConfig. A failed read is
// recorded with the reader's error text, and an empty AudioConfig is returned, so the calling test
// goes on to its own checks.
AudioConfig runtime_audio(const AudioConfigDefault& d) {
  auto audio = rec::from_value<AudioConfig>(runtime_tree(d));
  // The streamed message calls error() only when there is no value.
  EXPECT_TRUE(audio.has_value()) << (audio ? "" : audio.error().text());
  return audio ? *audio : AudioConfig{};
}

// With the defaults, game audio is on with no device and the microphone is off.
TEST(Audio, StoredToRuntime) {
  AudioConfigDefault d = defaults;
  EXPECT_EQ(rec::to_compact_text(runtime_audio(d)),
            R"({"game_audio":{"Enabled":{"device":null,"mute_when_streaming":true,"buffering":)"
            R"({"average_buffering_ms":50,"batch_ms":10}}},"microphone":"Disabled"})");

  // The device is set and Index 4 is chosen, so only the Index data reaches the runtime form and
  // the stored name is dropped.
  d.game_audio.content.device.set = true;
  d.game_audio.content.device.content.Index = 4;
  d.game_audio.content.device.content.variant = CustomAudioDeviceConfigDefaultVariant::Index;
  // The microphone is switched on with Custom chosen. The sink chooses Index 3, so its "unused"
  // name is dropped, while the source keeps its default variant, which the expected text shows to
  // be NameSubstring.
  d.microphone.enabled = true;
  auto& devices = d.microphone.content.devices;
  devices.variant = MicrophoneDevicesConfigDefaultVariant::Custom;
  devices.Custom.sink = {
      .NameSubstring = "unused", .Index = 3, .variant = CustomAudioDeviceConfigDefaultVariant::Index};
  devices.Custom.source.NameSubstring = "CABLE Output";
  const AudioConfig runtime = runtime_audio(d);
  // game_audio is dereferenced directly because the switch is on here.
  EXPECT_EQ(runtime.game_audio->device, (CustomAudioDeviceConfig{CustomAudioDeviceConfig::Index{4}}));
  EXPECT_EQ(rec::to_compact_text(runtime.microphone->devices),
            R"({"Custom":{"sink":{"Index":3},"source":{"NameSubstring":"CABLE Output"}}})");

  // Turning game audio off gives an empty optional, whatever its content holds. Choosing a preset
  // drops the whole Custom pair, leaving the bare name.
  d.game_audio.enabled = false;
  devices.variant = MicrophoneDevicesConfigDefaultVariant::VoiceMeeterAux;
  const AudioConfig presets = runtime_audio(d);
  EXPECT_FALSE(presets.game_audio.has_value());
  EXPECT_EQ(rec::to_compact_text(presets.microphone->devices), R"("VoiceMeeterAux")");
}

// entry.content is dereferenced twice to reach the node, so callers pass only entries whose
// content is present.
const rec::SchemaNode& content(const rec::SchemaEntry& entry) {
  return **entry.content;
}

// The values changed here differ from the defaults, so each schema default checked below is seen
// to come from d rather than from a fixed table.
TEST(Audio, SchemaFollowsTheStoredValuesAndKeepsEveryVariant) {
  AudioConfigDefault d = defaults;
  d.game_audio.content.device.content.NameSubstring = "Speakers";
  d.game_audio.content.device.content.variant = CustomAudioDeviceConfigDefaultVariant::Index;
  d.microphone.content.devices.variant = MicrophoneDevicesConfigDefaultVariant::VoiceMeeterAux;
  d.microphone.content.devices.Custom.source.Index = 5;
  const rec::SchemaNode node = rec::schema(d);
  // node.kind must hold a Section. std::get throws otherwise, which fails the test.
  const auto& section = std::get<rec::SchemaNode::Section>(node.kind);

  // The game audio's device: unset, and still the whole choice with the data of both variants.
  const auto& game = std::get<rec::SchemaNode::Switch>(content(section.entries[0]).kind);
  // The switch's content is the game audio section. Its entries[0] is the device, so
  // gui_collapsed, which comes first in the stored form, gets no entry.
  const auto& game_entries = std::get<rec::SchemaNode::Section>(game.content->kind).entries;
  const auto& optional = std::get<rec::SchemaNode::Optional>(content(game_entries[0]).kind);
  // The device is unset in the defaults and is not set here, so the optional's default is unset.
  EXPECT_FALSE(optional.default_set);
  const auto& choice = std::get<rec::SchemaNode::Choice>(optional.content->kind);
  EXPECT_EQ(choice.default_variant, "Index");
  EXPECT_EQ(std::get<rec::SchemaNode::Text>(content(choice.variants[0]).kind).default_value, "Speakers");
  // variants[1] is Index, a number shown as a plain number field.
  EXPECT_TRUE(std::holds_alternative<rec::NumberField>(
      std::get<rec::SchemaNode::Number>(content(choice.variants[1]).kind).gui));

  // The microphone: off, a preset chosen, and the custom pair still built from its stored data.
  const auto& microphone = std::get<rec::SchemaNode::Switch>(content(section.entries[1]).kind);
  // The microphone switch defaults to off, as in the defaults.
  EXPECT_FALSE(microphone.default_enabled);
  const auto& mic_entries = std::get<rec::SchemaNode::Section>(microphone.content->kind).entries;
  // As with game audio, entries[0] is the devices choice and the fold flag has no entry.
  const auto& devices = std::get<rec::SchemaNode::Choice>(content(mic_entries[0]).kind);
  EXPECT_EQ(devices.default_variant, "VoiceMeeterAux");
  // There are seven variants, matching the seven names in the reader errors, with Custom last at
  // index 6.
  ASSERT_EQ(devices.variants.size(), 7u);
  // Custom is built as a section from the stored pair, even though VoiceMeeterAux is chosen.
  const auto& custom = std::get<rec::SchemaNode::Section>(content(devices.variants[6]).kind);
  const auto& source = std::get<rec::SchemaNode::Choice>(content(custom.entries[1]).kind);
  EXPECT_EQ(std::get<rec::SchemaNode::Number>(content(source.variants[1]).kind).default_value, 5.0);

  // The stored fold flags reach no schema node.
  AudioConfigDefault unfolded = d;
  // Every gui_collapsed in the section is flipped, yet the schema must compare equal, so no fold
  // flag feeds into it.
  unfolded.game_audio.content.gui_collapsed = false;
  unfolded.microphone.content.gui_collapsed = false;
  unfolded.microphone.content.buffering.gui_collapsed = false;
  EXPECT_EQ(rec::schema(unfolded), node);
}

}  // namespace
}  // namespace section_test
