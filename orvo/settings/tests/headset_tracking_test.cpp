// The tracking outputs of the headset section in both forms: face tracking, body tracking and the
// VMC output.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headset_support.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/headset.hpp"

namespace headset_test {
namespace {

using namespace orvo_session::settings;

// Tail of the unknown-variant message for face-tracking sinks: both names in backquotes, in
// declared order, joined by "or" because there are only two.
const std::string kEyeSinks = "`VrchatEyeOsc` or `VrcFaceTracking`";
// The same message tail for the two modes of the BD body-tracking source.
const std::string kBdModes = "`BodyTracking` or `ObjectTracking`";
// The same message tail for the two body-tracking sinks.
const std::string kBodySinks = "`FakeViveTracker` or `VrchatBodyOsc`";

// All five face-tracking source flags, with only eye_tracking_fb set. Stored and runtime sources
// share this flat shape of plain booleans, so this one text is spliced into rows for both forms.
const std::string kSources =
    R"({"eye_tracking_fb": true, "face_tracking_fb": false, "eye_expressions_htc": false, )"
    R"("lip_expressions_htc": false, "face_tracking_pico": false})";

// Reader cases for every face-tracking record in its stored (Default) and runtime forms, then the
// exact compact text of the runtime writers.
TEST(HeadsetTracking, FaceTrackingReaders) {
  // A stored sink keeps the data of every variant beside a "variant" member that names the
  // selected one. Here the VrchatEyeOsc port is present and that variant is selected.
  const std::string sink = R"({"VrchatEyeOsc": {"port": 9000}, "variant": "VrchatEyeOsc"})";
  // Each row names a case and gives a checker for one type, the input and the expected message,
  // which is empty for an accepted input. In stored records gui_collapsed is required and is
  // reported before a missing sink. Runtime records skip it. A repeated member fails as duplicate.
  // The stored array form has three elements: gui_collapsed, sources and sink. Ports are u16, so
  // 65535 reads, while 65536, -1 and 2.0 fail. Variant names match exactly, with no case folding
  // and no suffix match. The runtime VrchatEyeOsc needs its port map, so the bare name is a unit
  // variant and is rejected.
  check_reads({
      {"stored", every_text_reader_error<FaceTrackingConfigDefault>,
       R"({"gui_collapsed": true, "sources": )" + kSources + R"(, "sink": )" + sink + "}", ""},
      {"stored without gui_collapsed", every_text_reader_error<FaceTrackingConfigDefault>,
       R"({"sources": )" + kSources + R"(, "sink": )" + sink + "}", "missing field `gui_collapsed`"},
      {"stored without gui_collapsed and sink", every_text_reader_error<FaceTrackingConfigDefault>,
       R"({"sources": )" + kSources + "}", "missing field `gui_collapsed`"},
      {"stored sources twice", every_text_reader_error<FaceTrackingConfigDefault>,
       R"({"sources": )" + kSources + R"(, "sources": )" + kSources + "}", "duplicate field `sources`"},
      {"stored array short", every_text_reader_error<FaceTrackingConfigDefault>, "[true, " + kSources + "]",
       "invalid length 2, expected struct FaceTrackingConfigDefault with 3 elements"},
      {"runtime with gui_collapsed", value_error<FaceTrackingConfig>,
       R"({"gui_collapsed": true, "sources": )" + kSources + R"(, "sink": "VrcFaceTracking"})", ""},
      {"runtime sources twice", text_error<FaceTrackingConfig>,
       R"({"sources": )" + kSources + R"(, "sources": )" + kSources + R"(, "sink": "VrcFaceTracking"})",
       "duplicate field `sources`"},
      {"a source as a switch", value_error<FaceTrackingSourcesConfig>,
       R"({"eye_tracking_fb": {"Enabled": true}, "face_tracking_fb": false, "eye_expressions_htc": false, )"
       R"("lip_expressions_htc": false, "face_tracking_pico": false})",
       "invalid type: map, expected a boolean"},
      {"stored sources with gui_collapsed", every_text_reader_error<FaceTrackingSourcesConfigDefault>,
       R"({"gui_collapsed": true, "eye_tracking_fb": true, "face_tracking_fb": false, "eye_expressions_htc": false, )"
       R"("lip_expressions_htc": false, "face_tracking_pico": false})",
       ""},
      {"stored sources of four", every_text_reader_error<FaceTrackingSourcesConfigDefault>,
       "[true, true, true, true]",
       "invalid length 4, expected struct FaceTrackingSourcesConfigDefault with 5 elements"},
      {"sink keeps the port of VrchatEyeOsc", every_text_reader_error<FaceTrackingSinkConfigDefault>,
       R"({"VrchatEyeOsc": {"port": 0}, "variant": "VrcFaceTracking"})", ""},
      {"sink without VrchatEyeOsc", every_text_reader_error<FaceTrackingSinkConfigDefault>,
       R"({"variant": "VrcFaceTracking"})", "missing field `VrchatEyeOsc`"},
      {"sink as an array", every_text_reader_error<FaceTrackingSinkConfigDefault>,
       R"([{"port": 0}, "VrchatEyeOsc"])", ""},
      {"sink array swapped", every_text_reader_error<FaceTrackingSinkConfigDefault>,
       R"(["VrchatEyeOsc", {"port": 0}])",
       "invalid type: string \"VrchatEyeOsc\", expected struct FaceTrackingSinkConfigVrchatEyeOscDefault"},
      {"sink array of one", every_text_reader_error<FaceTrackingSinkConfigDefault>, R"([{"port": 0}])",
       "invalid length 1, expected struct FaceTrackingSinkConfigDefault with 2 elements"},
      {"port record empty array", every_text_reader_error<FaceTrackingSinkConfigVrchatEyeOscDefault>, "[]",
       "invalid length 0, expected struct FaceTrackingSinkConfigVrchatEyeOscDefault with 1 element"},
      {"Port in place of port", every_text_reader_error<FaceTrackingSinkConfigVrchatEyeOscDefault>,
       R"({"Port": 9000})", "missing field `port`"},
      {"port 65535", every_text_reader_error<FaceTrackingSinkConfigVrchatEyeOscDefault>, R"({"port": 65535})",
       ""},
      {"port 65536", every_text_reader_error<FaceTrackingSinkConfigVrchatEyeOscDefault>, R"({"port": 65536})",
       "invalid value: integer `65536`, expected u16"},
      {"port -1", every_text_reader_error<FaceTrackingSinkConfigVrchatEyeOscDefault>, R"({"port": -1})",
       "invalid value: integer `-1`, expected u16"},
      {"port 2.0", every_text_reader_error<FaceTrackingSinkConfigVrchatEyeOscDefault>, R"({"port": 2.0})",
       "invalid type: floating point `2.0`, expected u16"},
      {"variant of the body sink", every_text_reader_error<FaceTrackingSinkConfigDefaultVariant>,
       R"("VrchatBodyOsc")", "unknown variant `VrchatBodyOsc`, expected " + kEyeSinks},
      {"variant lower-case", every_text_reader_error<FaceTrackingSinkConfigDefaultVariant>,
       R"("vrcFaceTracking")", "unknown variant `vrcFaceTracking`, expected " + kEyeSinks},
      {"variant end of a name", value_error<FaceTrackingSinkConfig>, R"("FaceTracking")",
       "unknown variant `FaceTracking`, expected " + kEyeSinks},
      {"runtime bare VrchatEyeOsc", value_error<FaceTrackingSinkConfig>, R"("VrchatEyeOsc")",
       "invalid type: unit variant, expected struct variant"},
      {"runtime {VrcFaceTracking: null}", value_error<FaceTrackingSinkConfig>, R"({"VrcFaceTracking": null})",
       ""},
      {"runtime port twice", text_error<FaceTrackingSinkConfig>,
       R"({"VrchatEyeOsc": {"port": 1, "port": 1}})", "duplicate field `port`"},
      {"runtime Port", value_error<FaceTrackingSinkConfig>, R"({"VrchatEyeOsc": {"Port": 1}})",
       "missing field `port`"},
  });

  // The unselected sink keeps its port through writing and reading.
  const FaceTrackingSinkConfigDefault vrcft{.VrchatEyeOsc = {.port = 9400},
                                            .variant = FaceTrackingSinkConfigDefaultVariant::VrcFaceTracking};
  // The unselected VrchatEyeOsc keeps port 9400 in the written text. The data member comes before
  // "variant", and compact text has no spaces.
  EXPECT_EQ(rec::to_compact_text(vrcft), R"({"VrchatEyeOsc":{"port":9400},"variant":"VrcFaceTracking"})");
  // Writes the record and reads it back, expecting an equal record. The text argument labels the
  // case in failure output.
  rec::testing::expect_round_trip(vrcft, "VrcFaceTracking keeping a port");

  // Only eye_tracking_fb is given. The expected text below shows the other four flags written as
  // false. VrcFaceTracking carries no data.
  const FaceTrackingConfig face{.sources = {.eye_tracking_fb = true},
                                .sink = {FaceTrackingSinkConfig::VrcFaceTracking{}}};
  // The runtime record has no gui_collapsed member, and a data-less sink is written as its bare
  // name rather than a map.
  EXPECT_EQ(rec::to_compact_text(face),
            R"({"sources":{"eye_tracking_fb":true,"face_tracking_fb":false,"eye_expressions_htc":false,)"
            R"("lip_expressions_htc":false,"face_tracking_pico":false},"sink":"VrcFaceTracking"})");
  // The largest u16 port is written unchanged inside the externally tagged map.
  EXPECT_EQ(rec::to_compact_text(FaceTrackingSinkConfig{FaceTrackingSinkConfig::VrchatEyeOsc{{65535}}}),
            R"({"VrchatEyeOsc":{"port":65535}})");
  // A zero port is still written, so a zero value is not dropped from the output.
  EXPECT_EQ(rec::to_compact_text(FaceTrackingSinkConfig{FaceTrackingSinkConfig::VrchatEyeOsc{{0}}}),
            R"({"VrchatEyeOsc":{"port":0}})");
}

// Reader cases for the body-tracking records. In stored form, sources are switches that keep their
// content while disabled. In runtime form they are either "Disabled" or an "Enabled" map.
TEST(HeadsetTracking, BodyTrackingReaders) {
  // Stored sources: each is a switch record {enabled, content}. The disabled BD source keeps a
  // full stored choice whose BodyTracking options survive while ObjectTracking is selected.
  const std::string sources =
      R"({"body_tracking_fb": {"enabled": true, "content": {"full_body": true}}, "body_tracking_bd": )"
      R"({"enabled": false, "content": {"BodyTracking": {"high_accuracy": true, "prompt_calibration_on_start": false}, )"
      R"("variant": "ObjectTracking"}}})";
  // A stored sink with FakeViveTracker selected that still carries the VrchatBodyOsc port.
  const std::string sink = R"({"VrchatBodyOsc": {"port": 9000}, "variant": "FakeViveTracker"})";
  // Runtime sources with both switches off: each is just the string "Disabled", with no content.
  const std::string runtime_sources = R"({"body_tracking_fb": "Disabled", "body_tracking_bd": "Disabled"})";
  // The stored record has four elements: gui_collapsed, sources, sink and tracked. A repeated
  // "tracked" fails as a duplicate before any missing field is reported, so duplicates are caught
  // while members are read. In runtime form, a missing sink is reported before a missing tracked.
  // A runtime switch accepts only `Enabled` or `Disabled`. A runtime BD mode reads ObjectTracking
  // as a bare name or as a map with null data, but BodyTracking needs a map of its options; a bare
  // name or an array is rejected.
  check_reads({
      {"stored", every_text_reader_error<BodyTrackingConfigDefault>,
       R"({"gui_collapsed": true, "sources": )" + sources + R"(, "sink": )" + sink + R"(, "tracked": true})",
       ""},
      {"stored empty object", every_text_reader_error<BodyTrackingConfigDefault>, "{}",
       "missing field `gui_collapsed`"},
      {"stored without gui_collapsed", every_text_reader_error<BodyTrackingConfigDefault>,
       R"({"sources": )" + sources + R"(, "sink": )" + sink + R"(, "tracked": true})",
       "missing field `gui_collapsed`"},
      {"stored as an array", every_text_reader_error<BodyTrackingConfigDefault>,
       "[true, " + sources + ", " + sink + ", true]", ""},
      {"stored array of three", every_text_reader_error<BodyTrackingConfigDefault>,
       "[true, " + sources + ", " + sink + "]",
       "invalid length 3, expected struct BodyTrackingConfigDefault with 4 elements"},
      {"stored tracked twice", every_text_reader_error<BodyTrackingConfigDefault>,
       R"({"tracked": true, "tracked": true})", "duplicate field `tracked`"},
      {"stored sources with gui_collapsed", every_text_reader_error<BodyTrackingSourcesConfigDefault>,
       R"({"gui_collapsed": true, )" + sources.substr(1), ""},
      {"stored FB with gui_collapsed", every_text_reader_error<BodyTrackingFBConfigDefault>,
       R"({"gui_collapsed": true, "full_body": false})", ""},
      {"stored FB [true]", every_text_reader_error<BodyTrackingFBConfigDefault>, "[true]", ""},
      {"stored FB []", every_text_reader_error<BodyTrackingFBConfigDefault>, "[]",
       "invalid length 0, expected struct BodyTrackingFBConfigDefault with 1 element"},
      {"stored FB not a switch", every_text_reader_error<BodyTrackingSourcesConfigDefault>,
       R"({"body_tracking_fb": {"full_body": true}, "body_tracking_bd": )" +
           sources.substr(sources.find(R"({"enabled": false)")),
       "missing field `enabled`"},
      {"stored BD ObjectTracking without BodyTracking", every_text_reader_error<BodyTrackingBDConfigDefault>,
       R"({"variant": "ObjectTracking"})", "missing field `BodyTracking`"},
      {"stored BD of one", every_text_reader_error<BodyTrackingBDConfigDefault>, "[[true, true]]",
       "invalid length 1, expected struct BodyTrackingBDConfigDefault with 2 elements"},
      {"stored BD data of one", every_text_reader_error<BodyTrackingBDConfigBodyTrackingDefault>, "[true]",
       "invalid length 1, expected struct BodyTrackingBDConfigBodyTrackingDefault with 2 elements"},
      {"stored BD objecttracking", every_text_reader_error<BodyTrackingBDConfigDefaultVariant>,
       R"("objecttracking")", "unknown variant `objecttracking`, expected " + kBdModes},
      {"stored sink without VrchatBodyOsc", every_text_reader_error<BodyTrackingSinkConfigDefault>,
       R"({"variant": "FakeViveTracker"})", "missing field `VrchatBodyOsc`"},
      {"stored sink, variant first", every_text_reader_error<BodyTrackingSinkConfigDefault>,
       R"({"variant": "FakeViveTracker", "VrchatBodyOsc": {"port": 1}})", ""},
      {"stored port empty array", every_text_reader_error<BodyTrackingSinkConfigVrchatBodyOscDefault>, "[]",
       "invalid length 0, expected struct BodyTrackingSinkConfigVrchatBodyOscDefault with 1 element"},
      {"stored port 65535", every_text_reader_error<BodyTrackingSinkConfigVrchatBodyOscDefault>,
       R"({"port": 65535})", ""},
      {"stored port 65536", every_text_reader_error<BodyTrackingSinkConfigVrchatBodyOscDefault>,
       R"({"port": 65536})", "invalid value: integer `65536`, expected u16"},
      {"stored port -1", every_text_reader_error<BodyTrackingSinkConfigVrchatBodyOscDefault>,
       R"({"port": -1})", "invalid value: integer `-1`, expected u16"},
      {"stored port 9000.5", every_text_reader_error<BodyTrackingSinkConfigVrchatBodyOscDefault>,
       R"({"port": 9000.5})", "invalid type: floating point `9000.5`, expected u16"},
      {"stored Port", every_text_reader_error<BodyTrackingSinkConfigVrchatBodyOscDefault>,
       R"({"Port": 9000})", "missing field `port`"},
      {"runtime", value_error<BodyTrackingConfig>,
       R"({"sources": )" + runtime_sources + R"(, "sink": "FakeViveTracker", "tracked": true})", ""},
      {"runtime with gui_collapsed", value_error<BodyTrackingConfig>,
       R"({"gui_collapsed": false, "sources": )" + runtime_sources +
           R"(, "sink": "FakeViveTracker", "tracked": true})",
       ""},
      {"runtime without tracked", value_error<BodyTrackingConfig>,
       R"({"sources": )" + runtime_sources + R"(, "sink": "FakeViveTracker"})", "missing field `tracked`"},
      {"runtime without sink and tracked", value_error<BodyTrackingConfig>,
       R"({"sources": )" + runtime_sources + "}", "missing field `sink`"},
      {"runtime FB not a switch", value_error<BodyTrackingSourcesConfig>,
       R"({"body_tracking_fb": {"full_body": true}, "body_tracking_bd": "Disabled"})",
       "unknown variant `full_body`, expected `Enabled` or `Disabled`"},
      // In the value tree sink sorts before sources; in text the document order decides.
      {"runtime bad sink and sources, value tree", value_error<BodyTrackingConfig>,
       R"({"sources": 1, "sink": 2, "tracked": true})", "invalid type: integer `2`, expected string or map"},
      {"runtime bad sources and sink, text", text_error<BodyTrackingConfig>,
       R"({"sources": 1, "sink": 2, "tracked": true})",
       "invalid type: integer `1`, expected struct BodyTrackingSourcesConfig"},
      {"runtime BD ObjectTracking", value_error<BodyTrackingBDConfig>, R"("ObjectTracking")", ""},
      {"runtime BD {ObjectTracking: null}", value_error<BodyTrackingBDConfig>, R"({"ObjectTracking": null})",
       ""},
      {"runtime BD bare BodyTracking", value_error<BodyTrackingBDConfig>, R"("BodyTracking")",
       "invalid type: unit variant, expected struct variant"},
      {"runtime BD BodyTracking as an array", value_error<BodyTrackingBDConfig>,
       R"({"BodyTracking": [true, false]})", "invalid type: sequence, expected struct variant"},
      {"runtime BD Body", value_error<BodyTrackingBDConfig>, R"("Body")",
       "unknown variant `Body`, expected " + kBdModes},
      {"runtime sink without port", value_error<BodyTrackingSinkConfig>, R"({"VrchatBodyOsc": {}})",
       "missing field `port`"},
      {"runtime sink FakeViveTracker", value_error<BodyTrackingSinkConfig>, R"("FakeViveTracker")", ""},
      {"runtime sink vrchatBodyOsc", value_error<BodyTrackingSinkConfig>, R"({"vrchatBodyOsc": {"port": 1}})",
       "unknown variant `vrchatBodyOsc`, expected " + kBodySinks},
  });

  // Unselected data stays through writing and reading.
  const BodyTrackingSinkConfigDefault fake{.VrchatBodyOsc = {.port = 1},
                                           .variant = BodyTrackingSinkConfigDefaultVariant::FakeViveTracker};
  // Reads the stored text. The result equals `fake`, so port 1 of the unselected VrchatBodyOsc is
  // read rather than dropped.
  EXPECT_EQ(value_of<BodyTrackingSinkConfigDefault>(
                R"({"VrchatBodyOsc": {"port": 1}, "variant": "FakeViveTracker"})"),
            fake);
  // Write-and-read cycle for a sink whose unselected variant holds data.
  rec::testing::expect_round_trip(fake, "FakeViveTracker keeping a port");
  // ObjectTracking is selected, yet the BodyTracking options are set and must survive the round
  // trip.
  const BodyTrackingBDConfigDefault objects{
      .BodyTracking = {.high_accuracy = true, .prompt_calibration_on_start = false},
      .variant = BodyTrackingBDConfigDefaultVariant::ObjectTracking};
  // Round trip that checks the unselected BodyTracking options are kept.
  rec::testing::expect_round_trip(objects, "ObjectTracking keeping its options");

  // Runtime forms.
  const BodyTrackingConfig off{.sources = {}, .sink = {}, .tracked = true};
  // Value-initialized sources and sink write as both switches "Disabled" and sink
  // "FakeViveTracker", so these are the default states.
  EXPECT_EQ(
      rec::to_compact_text(off),
      R"({"sources":{"body_tracking_fb":"Disabled","body_tracking_bd":"Disabled"},"sink":"FakeViveTracker",)"
      R"("tracked":true})");
  // Default-constructed, so both switches start as Disabled.
  BodyTrackingSourcesConfig sources_on;
  // Assigning a BD configuration turns the switch on. ObjectTracking carries no data and is nested
  // under Enabled as a bare name.
  sources_on.body_tracking_bd = BodyTrackingBDConfig{BodyTrackingBDConfig::ObjectTracking{}};
  // The FB switch stays "Disabled", while the BD switch becomes {"Enabled": ...}.
  EXPECT_EQ(rec::to_compact_text(sources_on),
            R"({"body_tracking_fb":"Disabled","body_tracking_bd":{"Enabled":"ObjectTracking"}})");
  // Positional initialization: the expected text shows that the first value is high_accuracy and
  // the second is prompt_calibration_on_start.
  sources_on.body_tracking_bd = BodyTrackingBDConfig{BodyTrackingBDConfig::BodyTracking{{true, false}}};
  // Sets full_body to true and enables the FB switch.
  sources_on.body_tracking_fb = BodyTrackingFBConfig{true};
  // An enabled switch wraps its content under "Enabled". BodyTracking is written as a one-member
  // map holding its options in declared order.
  EXPECT_EQ(
      rec::to_compact_text(sources_on),
      R"({"body_tracking_fb":{"Enabled":{"full_body":true}},"body_tracking_bd":{"Enabled":{"BodyTracking":)"
      R"({"high_accuracy":true,"prompt_calibration_on_start":false}}}})");
  // The largest u16 port is written unchanged for the body sink.
  EXPECT_EQ(rec::to_compact_text(BodyTrackingSinkConfig{BodyTrackingSinkConfig::VrchatBodyOsc{{65535}}}),
            R"({"VrchatBodyOsc":{"port":65535}})");
}

// Reader cases for the VMC output, then a check of member order in the value tree and of compact
// text.
TEST(HeadsetTracking, VmcReaders) {
  // Runtime VMCConfig accepts members in any order. It also accepts gui_collapsed even when that
  // member is the number 1, so the skipped member is not type-checked. The runtime array form has
  // four elements, and null is rejected. The stored form has five: gui_collapsed, host, port,
  // publish and orientation_correction. A missing host is reported before a missing publish. An
  // empty host is a valid string, and a number is not. Only the value tree reports a too-long
  // array as "expected fewer elements".
  check_reads({
      {"runtime in another order", value_error<VMCConfig>,
       R"({"publish": true, "port": 39539, "orientation_correction": false, "host": "localhost"})", ""},
      {"runtime with gui_collapsed", value_error<VMCConfig>,
       R"({"gui_collapsed": 1, "host": "", "port": 0, "publish": true, "orientation_correction": false})",
       ""},
      {"runtime array of two", value_error<VMCConfig>, R"(["", 1])",
       "invalid length 2, expected struct VMCConfig with 4 elements"},
      {"runtime null", value_error<VMCConfig>, "null", "invalid type: null, expected struct VMCConfig"},
      {"stored without gui_collapsed", every_text_reader_error<VMCConfigDefault>,
       R"({"host": "", "port": 0, "publish": true, "orientation_correction": false})",
       "missing field `gui_collapsed`"},
      {"stored without host and publish", every_text_reader_error<VMCConfigDefault>,
       R"({"gui_collapsed": true, "port": 0, "orientation_correction": false})", "missing field `host`"},
      {"stored host twice", every_text_reader_error<VMCConfigDefault>,
       R"({"host": "a", "host": "a", "gui_collapsed": true, "port": 0, "publish": true, "orientation_correction": false})",
       "duplicate field `host`"},
      {"stored array", every_text_reader_error<VMCConfigDefault>, R"([false, "", 0, true, false])", ""},
      {"stored array of four", every_text_reader_error<VMCConfigDefault>, R"([false, "", 0, true])",
       "invalid length 4, expected struct VMCConfigDefault with 5 elements"},
      {"stored array of three", every_text_reader_error<VMCConfigDefault>, R"([false, "", 0])",
       "invalid length 3, expected struct VMCConfigDefault with 5 elements"},
      {"stored array of six, value tree", value_error<VMCConfigDefault>, R"([false, "", 0, true, false, 1])",
       "invalid length 6, expected fewer elements in array"},
      {"stored port 65535", every_text_reader_error<VMCConfigDefault>, R"([false, "", 65535, true, false])",
       ""},
      {"stored port 65536", every_text_reader_error<VMCConfigDefault>, R"([false, "", 65536, true, false])",
       "invalid value: integer `65536`, expected u16"},
      {"stored port -1", every_text_reader_error<VMCConfigDefault>, R"([false, "", -1, true, false])",
       "invalid value: integer `-1`, expected u16"},
      {"stored host a number", every_text_reader_error<VMCConfigDefault>, R"([false, 1, 0, true, false])",
       "invalid type: integer `1`, expected a string"},
  });

  // Stored record with an empty host and port 9000. It matches the five-element array read below.
  const VMCConfigDefault stored{
      .gui_collapsed = false, .host = "", .port = 9000, .publish = true, .orientation_correction = false};
  // Array elements map to fields in declared order: gui_collapsed, host, port, publish,
  // orientation_correction.
  EXPECT_EQ(value_of<VMCConfigDefault>(R"([false, "", 9000, true, false])"), stored);
  // Round trip that confirms an empty host is written and read back, not lost.
  rec::testing::expect_round_trip(stored, "an empty host");
  std::vector<std::string> keys;
  // The value tree holds the record as a map of member names.
  const json::Value tree = rec::to_value(stored);
  for (const auto& [key, value] : tree.items()) keys.push_back(key);
  // The value tree gives its keys in sorted order, not declared order. For example,
  // orientation_correction comes before port. This is the same sorting that makes sink precede
  // sources in the earlier error case.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"gui_collapsed", "host", "orientation_correction", "port", "publish"}));
  // A quote inside host is escaped as \". The runtime record is written in declared order with no
  // gui_collapsed member.
  EXPECT_EQ(rec::to_compact_text(
                VMCConfig{.host = "a\"b", .port = 1, .publish = false, .orientation_correction = true}),
            R"({"host":"a\"b","port":1,"publish":false,"orientation_correction":true})");
  // The default runtime VMC output has an empty host, port 0 and both flags false.
  EXPECT_EQ(rec::to_compact_text(VMCConfig{}),
            R"({"host":"","port":0,"publish":false,"orientation_correction":false})");
}

}  // namespace
}  // namespace headset_test
