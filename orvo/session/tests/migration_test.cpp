// Carrying stored settings and sessions of another layout onto the current one, on the stand-in
// settings tree and session record.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "orvo/common/logging.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/extrapolate.hpp"
#include "orvo/session/merge.hpp"
#include "stand_in.hpp"

namespace {

namespace rec = orvo::record;
using orvo::json::Value;
using orvo_session::extrapolate_session_settings_from_session_settings;
using orvo_session::merge_session;
using Pointer = Value::json_pointer;
using namespace stand_in;

// Parses a JSON text from the case tables. A parse failure is recorded as a test failure and
// yields a null value, so the case goes on instead of aborting the test.
Value parse(const std::string& text) {
  auto v = orvo::json::parse(text);
  EXPECT_TRUE(v) << text << ": " << v.error().text();
  return v ? *v : Value();
}

// Compact text for failure messages.
std::string print(const Value& v) {
  return orvo::json::print(v, orvo::json::TextWriter::Layout::Compact);
}

// ---- extrapolation ---------------------------------------------------------------------------

struct Expect {
  std::string pointer;   // where in the result
  std::string expected;  // the JSON expected there; empty: nothing there
};

// One extrapolation case: an incoming settings text, the values expected at JSON pointers in the
// result, and an optional edit of the base made before the call.
struct ExtrapolationCase {
  std::string name;
  std::string incoming;
  std::vector<Expect> expect;
  // Null when the base is the default settings unchanged. A case with an edit is also left out of
  // the final read-back check.
  std::function<void(Value&)> edit_base = nullptr;
};

// Each case extrapolates an incoming settings tree onto the default tree under the default schema,
// then checks the values at pointers.
TEST(Extrapolation, CarriesWhatFitsAndTakesTheRestFromBase) {
  const rec::SchemaNode schema = rec::schema(fake_settings_default());
  const Value defaults = rec::to_value(fake_settings_default());
  // The saturation limits as decimal text, to compare with parsed results.
  const std::string u64_max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  const std::string i64_max = std::to_string(std::numeric_limits<std::int64_t>::max());
  const std::string i64_min = std::to_string(std::numeric_limits<std::int64_t>::min());

  // Worked example from the first case. The width -2144.7 becomes 2144 (for unsigned, magnitude
  // then truncation). The flag set: 1 is no boolean, so base's false is taken, while content 1200
  // is carried. gui_collapsed is dropped because the Absolute data has no such flag. Likewise
  // 9007199254740993 is 2^53 + 1, which a 64-bit float cannot hold, so it arrives as
  // 9007199254740992. A text "5" is never read as a number: base's 4 and 1.5 are kept.
  const ExtrapolationCase cases[] = {
      {"the absolute size example",
       R"({"size": {"Absolute": {"width": -2144.7, "height": {"set": 1, "content": 1200}, "gui_collapsed": true}}})",
       {{"/size/Absolute", R"({"height": {"content": 1200, "set": false}, "width": 2144})"}}},
      {"unsigned: magnitude, truncated", R"({"encoder": {"threads": -3.7}})", {{"/encoder/threads", "3"}}},
      {"unsigned: truncated", R"({"encoder": {"threads": 2.9}})", {{"/encoder/threads", "2"}}},
      {"unsigned: saturated", R"({"encoder": {"threads": 1e20}})", {{"/encoder/threads", u64_max}}},
      {"unsigned: through a 64-bit float",
       R"({"encoder": {"threads": 9007199254740993}})",
       {{"/encoder/threads", "9007199254740992"}}},
      {"signed: truncated toward zero", R"({"encoder": {"level": -3.7}})", {{"/encoder/level", "-3"}}},
      {"signed: saturated above", R"({"encoder": {"level": 1e20}})", {{"/encoder/level", i64_max}}},
      {"signed: saturated below", R"({"encoder": {"level": -1e20}})", {{"/encoder/level", i64_min}}},
      {"float: the number unchanged", R"({"encoder": {"gain": 5}})", {{"/encoder/gain", "5"}}},
      {"a number as text: base",
       R"({"encoder": {"threads": "5", "gain": "5"}})",
       {{"/encoder/threads", "4"}, {"/encoder/gain", "1.5"}}},
      {"boolean and text of the wrong kind: base",
       R"({"encoder": {"fast": 1, "name": 2}})",
       {{"/encoder/fast", "false"}, {"/encoder/name", R"("enc")"}}},
      {"boolean and text of the right kind",
       R"({"encoder": {"fast": true, "name": "x"}})",
       {{"/encoder/fast", "true"}, {"/encoder/name", R"("x")"}}},
      {"a variant the schema no longer lists: base's, other data carried",
       R"({"size": {"variant": "Gone", "Scale": 2.0, "Gone": 1}})",
       {{"/size/variant", R"("Absolute")"}, {"/size/Scale", "2.0"}, {"/size/Gone", ""}}},
      {"a variant without data",
       R"({"size": {"variant": "Auto"}})",
       {{"/size/variant", R"("Auto")"}, {"/size/Auto", ""}}},
      {"collapsed flag of the wrong kind: base's",
       R"({"encoder": {"gui_collapsed": "no"}})",
       {{"/encoder/gui_collapsed", "true"}}},
      {"collapsed flag missing and base without one: null",
       R"({"encoder": {}})",
       {{"/encoder/gui_collapsed", "null"}},
       [](Value& base) { base["encoder"].erase("gui_collapsed"); }},
      {"a section that is not collapsible gets no flag",
       R"({"gui_collapsed": true, "stale": 1})",
       {{"/gui_collapsed", ""}, {"/stale", ""}}},
      {"optional: set and content",
       R"({"limit": {"set": true, "content": 7}})",
       {{"/limit", R"({"set": true, "content": 7})"}}},
      {"switch: a flag that is no boolean takes base's",
       R"({"recording": {"enabled": "on", "content": {"seconds": 5}}})",
       {{"/recording", R"({"enabled": false, "content": {"seconds": 5}})"}}},
      {"vector: longer, the extra elements onto the template",
       R"({"buttons": {"element": "z", "content": ["x", "y", 5]}})",
       {{"/buttons", R"({"gui_collapsed": false, "element": "z", "content": ["x", "y", "z"]})"}}},
      {"vector: an element of the wrong kind takes base's at its place",
       R"({"buttons": {"content": [1]}})",
       {{"/buttons/content", R"(["a"])"}}},
      {"vector: content that is no list gives base's",
       R"({"buttons": {"content": "x"}})",
       {{"/buttons/content", R"(["a", "b"])"}}},
      {"array: extra elements dropped",
       R"({"offset": {"content": [1, 2, 3, 4], "gui_collapsed": true}})",
       {{"/offset", R"({"gui_collapsed": true, "content": [1, 2, 3]})"}}},
      {"array: missing elements from base",
       R"({"offset": {"content": [9]}})",
       {{"/offset/content", R"([9, 0.0, -0.5])"}}},
      {"dictionary given as an object: entries onto base's or the template",
       R"({"options": {"content": {"rate": {"value": "7"}, "new": {"kind": {"variant": "Hevc"}}}}})",
       {{"/options/content", R"([["new", {"kind": {"variant": "Hevc"}, "value": "0"}],
                                  ["rate", {"kind": {"variant": "Hevc"}, "value": "7"}]])"}}},
      // The stored form writes a dictionary as [key, value] pairs; those are carried over too.
      {"dictionary in its stored form: carried in order",
       R"({"options": {"key": "k", "content": [["rate", {"value": "9"}], ["x"], ["priority", {"kind": {"variant": "Hevc"}}], ["new", {}]]}})",
       {{"/options/key", R"("k")"},
        {"/options/content", R"([["rate", {"kind": {"variant": "Hevc"}, "value": "9"}],
                                  ["priority", {"kind": {"variant": "Hevc"}, "value": "0"}],
                                  ["new", {"kind": {"variant": "H264"}, "value": "0"}]])"}}},
      {"dictionary content of another kind gives base's",
       R"({"options": {"content": 3}})",
       {{"/options/content", R"([["priority", {"kind": {"variant": "H264"}, "value": "0"}],
                                  ["rate", {"kind": {"variant": "Hevc"}, "value": "1"}]])"}}},
  };

  // A fresh base each pass, so one case's edit does not leak into the next.
  for (const ExtrapolationCase& c : cases) {
    Value base = defaults;
    if (c.edit_base) c.edit_base(base);
    const Value incoming = parse(c.incoming);
    // Copies taken before the call, to check that extrapolation reads both inputs without changing
    // either.
    const Value base_before = base, incoming_before = incoming;
    const Value out = extrapolate_session_settings_from_session_settings(base, incoming, schema);
    EXPECT_EQ(base, base_before) << c.name;
    EXPECT_EQ(incoming, incoming_before) << c.name;
    for (const Expect& e : c.expect) {
      const Pointer at(e.pointer);
      // An empty expected text asks for the pointer to be absent. The failure message prints
      // whatever is there, or null.
      if (e.expected.empty()) {
        EXPECT_FALSE(out.contains(at))
            << c.name << ": " << e.pointer << " = " << print(out.value(at, Value()));
        continue;
      }
      ASSERT_TRUE(out.contains(at)) << c.name << ": nothing at " << e.pointer;
      const Value expected = parse(e.expected);
      EXPECT_EQ(out.at(at), expected) << c.name << ": " << print(out.at(at)) << " at " << e.pointer;
      // The kind of number too: integers stay integers.
      EXPECT_EQ(out.at(at).is_number_integer(), expected.is_number_integer()) << c.name;
    }
    // Whatever came in, the result reads as the stored settings (base's width limits aside).
    if (c.name.find("saturated") == std::string::npos && c.name.find("64-bit float") == std::string::npos &&
        !c.edit_base) {
      // The saturation and 64-bit float cases give numbers wider than the stored fields. A case
      // with an edited base may lack a member. So only the remaining cases must read back as
      // FakeSettingsDefault.
      EXPECT_TRUE(rec::from_value<FakeSettingsDefault>(out)) << c.name;
    }
  }
}

// With nothing usable incoming, the result is base cut down to the schema. The unknown stale
// members, at the top and in encoder, are dropped. A leaf list is copied whole without checking
// its elements.
TEST(Extrapolation, NothingIncomingGivesBaseWithinTheSchema) {
  const rec::SchemaNode schema = rec::schema(fake_settings_default());
  const Value defaults = rec::to_value(fake_settings_default());
  Value base = defaults;
  base["stale"] = 1;
  base["encoder"]["stale"] = 2;
  base["buttons"]["content"] = Value::array({7, "kept whole"});  // not walked: copied as it is
  // Null, a string and an array each count as nothing usable, so all three give the same result.
  for (const Value& incoming : {Value(), Value("x"), Value::array({1, 2})}) {
    Value expected = defaults;
    expected["buttons"]["content"] = Value::array({7, "kept whole"});
    EXPECT_EQ(extrapolate_session_settings_from_session_settings(base, incoming, schema), expected)
        << print(incoming);
  }
}

// If base lacks a flag the schema requires and incoming does not supply it, the call throws
// orvo::Panic. Once incoming supplies that flag, base's copy is not consulted and nothing is
// thrown.
TEST(Extrapolation, BaseMissingARequiredFlagIsAnInternalFault) {
  const rec::SchemaNode schema = rec::schema(fake_settings_default());
  struct Case {
    const char* pointer;  // removed from base
    const char* key;
  };
  for (const Case c : {Case{"/limit", "set"}, Case{"/recording", "enabled"}, Case{"/offset", "gui_collapsed"},
                       Case{"/buttons", "gui_collapsed"}, Case{"/options", "key"}}) {
    Value base = rec::to_value(fake_settings_default());
    base.at(Pointer(c.pointer)).erase(c.key);
    EXPECT_THROW(extrapolate_session_settings_from_session_settings(base, Value(), schema), orvo::Panic)
        << c.pointer;
    // With a usable incoming value the base's is not needed.
    Value incoming = Value::object();
    // The pointer is the removed member's own path, such as /limit/set. options needs a string
    // key; the others need a boolean.
    incoming[Pointer(std::string(c.pointer) + "/" + c.key)] =
        std::string(c.key) == "key" ? Value("k") : Value(true);
    EXPECT_NO_THROW(extrapolate_session_settings_from_session_settings(base, incoming, schema)) << c.pointer;
  }
}

// ---- merge -------------------------------------------------------------------------------------

struct MergeCase {
  std::string name;
  std::function<Value()> stored;  // the stored session
  std::string error;              // empty: success
  // The record's version after the merge, as text.
  std::string version;
  // 1000 shows the stored driver configuration was kept; 800, as in the default session, shows the
  // record fell back to the default.
  std::uint32_t driver_width;
  std::set<std::string> clients;  // after the merge, each trusted
  std::function<void(const FakeSettingsDefault&)> check_settings = nullptr;
};

// A stored session of an older engine: version 19.0.0, driver width 1000, the trusted client
// "quest", eight encoder threads and level 2.
Value older_session() {
  FakeSession s = fake_default_session();
  s.server_version = orvo::Version::parse("19.0.0").value();
  s.openvr_config.width = 1000;
  s.client_connections["quest"] = {.display_name = "Quest", .trusted = true};
  s.session_settings.encoder.threads = 8;
  s.session_settings.encoder.level = 2;
  // Returned as a value tree so the cases can edit it as JSON.
  return rec::to_value(s);
}

// The same with one settings member gone (a layout the current engine does not read as a whole).
Value older_layout() {
  Value v = older_session();
  // Without gain the settings no longer read as a whole, which forces the merge down its
  // extrapolating path.
  v["session_settings"]["encoder"].erase("gain");
  return v;
}

// The stored threads and level survive. Gain, absent from the stored file, comes from the
// defaults.
void expect_carried(const FakeSettingsDefault& s) {
  EXPECT_EQ(s.encoder.threads, 8u);
  EXPECT_EQ(s.encoder.level, 2);
  EXPECT_EQ(s.encoder.gain, 1.5f);  // the member that was gone: the default
}

// For cases where the stored settings cannot be used at all.
void expect_defaults(const FakeSettingsDefault& s) {
  EXPECT_EQ(s, fake_settings_default());
}

// Each case merges a stored session value into a default record. It then checks the returned
// error, the version, the driver width, the client names and the settings.
TEST(SessionMerge, Scenarios) {
  const rec::SchemaNode schema = rec::schema(fake_settings_default());
  // Prefix of the error returned when the stored settings cannot be turned into a record. The
  // version, driver width and clients are still taken from the stored value, as the no-settings
  // case shows.
  const std::string failed = "Error while deserializing extrapolated session settings: ";
  // When the carried session reads as a whole, its version and driver configuration replace the
  // record's. When it does not, as with the missing gamma or the broken client, the record takes
  // the default's 20.14.0 and width 800. Readable client entries and the carried settings are
  // still kept.
  const MergeCase cases[] = {
      {"a session that reads as a whole replaces the record",
       older_session,
       "",
       "19.0.0",
       1000,
       {"quest"},
       [](const FakeSettingsDefault& s) {
         EXPECT_EQ(s.encoder.gain, 1.5f);
         EXPECT_EQ(s.encoder.threads, 8u);
       }},
      {"settings of an older layout: members kept, settings carried",
       older_layout,
       "",
       "19.0.0",
       1000,
       {"quest"},
       expect_carried},
      {"an unknown member is ignored",
       [] {
         Value v = older_layout();
         v["note"] = Value::array({1});
         return v;
       },
       "",
       "19.0.0",
       1000,
       {"quest"},
       expect_carried},
      // The merged record does not read: the default session, but the known headsets stay.
      {"a driver configuration lacking a field keeps the headsets",
       [] {
         Value v = older_layout();
         v["openvr_config"].erase("gamma");
         return v;
       },
       "",
       "20.14.0",
       800,
       {"quest"},
       expect_carried},
      {"a broken client entry is dropped, the others stay",
       [] {
         Value v = older_layout();
         // display_name 3 is no string, so only this entry is lost and the trusted quest entry
         // remains.
         v["client_connections"]["broken"] = {{"display_name", 3}, {"trusted", true}};
         return v;
       },
       "",
       "20.14.0",
       800,
       {"quest"},
       expect_carried},
      {"no settings: members kept, default settings",
       [] {
         Value v = older_session();
         // Without settings the merge returns the error yet keeps the stored version, width and
         // client.
         v.erase("session_settings");
         return v;
       },
       failed + "Unexpected None",
       "19.0.0",
       1000,
       {"quest"},
       expect_defaults},
      // The stored form writes dictionaries as [key, value] pairs; they survive the migration.
      {"stored dictionary pairs are carried",
       [] {
         Value v = older_layout();
         // The dictionary is given in its stored pair form with a single entry. The result holds
         // just that entry, not the default ones.
         v["session_settings"]["options"]["content"] =
             parse(R"([["rate", {"kind": {"variant": "H264"}, "value": "5"}]])");
         return v;
       },
       "",
       "19.0.0",
       1000,
       {"quest"},
       [](const FakeSettingsDefault& s) {
         ASSERT_EQ(s.options.content.size(), 1u);
         EXPECT_EQ(s.options.content[0].first, "rate");
         EXPECT_EQ(s.options.content[0].second.value, "5");
         EXPECT_EQ(s.encoder.threads, 8u);
       }},
      // A number beyond its field's width: that value is not kept, everything else is.
      {"a value beyond its field's width takes base's",
       [] {
         Value v = older_layout();
         // 5000000000 is beyond the threads field's width, so base's 4 is kept. The width -1e12
         // becomes 1e12 by magnitude, still too wide, so base's 1920 is kept. The limit content 7
         // fits and is carried.
         v["session_settings"]["encoder"]["threads"] = 5000000000u;
         v["session_settings"]["limit"]["content"] = 7;
         v["session_settings"]["size"]["Absolute"]["width"] = -1e12;
         return v;
       },
       "",
       "19.0.0",
       1000,
       {"quest"},
       [](const FakeSettingsDefault& s) {
         EXPECT_EQ(s.encoder.threads, 4u);
         EXPECT_EQ(s.encoder.level, 2);
         EXPECT_EQ(s.limit.content, 7);
         EXPECT_EQ(s.size.Absolute.width, 1920u);
       }},
  };

  // A fresh default record for each case, because the merge writes into it.
  for (const MergeCase& c : cases) {
    FakeSession record = fake_default_session();
    const Value stored = c.stored();
    const Value before = stored;
    auto merged = merge_session(record, stored, schema, fake_default_session());
    // The merge only reads the stored value.
    EXPECT_EQ(stored, before) << c.name;
    EXPECT_EQ(merged ? "" : merged.error().to_string(), c.error) << c.name;
    EXPECT_EQ(record.server_version.to_string(), c.version) << c.name;
    EXPECT_EQ(record.openvr_config.width, c.driver_width) << c.name;
    std::set<std::string> clients;
    for (const auto& [name, client] : record.client_connections) {
      // Every client left after a merge must be trusted; only the names are compared against the
      // case.
      EXPECT_TRUE(client.trusted) << c.name << ": " << name;
      clients.insert(name);
    }
    EXPECT_EQ(clients, c.clients) << c.name;
    // Names the case in any failure raised inside the settings check.
    SCOPED_TRACE(c.name);
    if (c.check_settings) c.check_settings(record.session_settings);
  }
}

// A value that is not a session object at all: the record keeps its own members.
TEST(SessionMerge, NotAnObjectKeepsTheRecord) {
  // For a string, number, null or array, the merge reports the settings error. The record keeps
  // its own version 20.13.1 and its client, but its settings return to the defaults, so threads 12
  // does not survive.
  const rec::SchemaNode schema = rec::schema(fake_settings_default());
  for (const Value& stored : {Value("x"), Value(5), Value(), Value::array({1})}) {
    FakeSession record = fake_default_session();
    record.server_version = orvo::Version::parse("20.13.1").value();
    record.client_connections["old"] = {.display_name = "Old", .trusted = true};
    record.session_settings.encoder.threads = 12;
    auto merged = merge_session(record, stored, schema, fake_default_session());
    ASSERT_FALSE(merged) << print(stored);
    EXPECT_EQ(merged.error().to_string(),
              "Error while deserializing extrapolated session settings: Unexpected None");
    EXPECT_EQ(record.server_version.to_string(), "20.13.1");
    EXPECT_EQ(record.client_connections.count("old"), 1u);
    EXPECT_EQ(record.session_settings, fake_settings_default());
  }
}

}  // namespace
