// The connection section and its value types (stream protocol, discovery, client flavour, socket
// buffer sizes, DSCP marking): readers of both forms, the runtime form as the engine writes it, what
// the stored form gives at run time, and the schema built from it.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "orvo/record/schema.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/settings/defaults.hpp"
#include "section_readers.hpp"

namespace section_test {
namespace {

// These are the section's 20 keys in declaration order. as_array uses them for positional arrays,
// and SchemaEntries checks entry names against them by index, so they must follow the struct's
// field order.
constexpr const char* kKeys[] = {"stream_protocol",
                                 "client_discovery",
                                 "wired_client_type",
                                 "wired_client_autolaunch",
                                 "enable_on_connect_script",
                                 "enable_on_disconnect_script",
                                 "allow_untrusted_http",
                                 "avoid_video_glitching",
                                 "packet_size",
                                 "stream_port",
                                 "web_server_port",
                                 "osc_local_port",
                                 "server_send_buffer_bytes",
                                 "server_recv_buffer_bytes",
                                 "client_send_buffer_bytes",
                                 "client_recv_buffer_bytes",
                                 "max_queued_server_video_frames",
                                 "statistics_history_size",
                                 "minimum_idr_interval_ms",
                                 "dscp"};

// The connection section's defaults are taken once, and every test here starts from a copy of
// them.
const ConnectionConfigDefault defaults = session_settings_default().connection;

// The first `count` values of a section object, in declaration order.
json::Value as_array(const json::Value& object, std::size_t count) {
  json::Value array = json::Value::array();
  for (std::size_t i = 0; i < count; ++i) array.push_back(object.at(kKeys[i]));
  return array;
}

using rec::testing::TreeCase;

// A change to a valid tree, and the error the reader of that form then gives ("" when it reads).
// Stored forms are read from text as well, by every reader, with the same outcome.
template <class T>
void check_tree_cases(const json::Value& valid, const std::vector<TreeCase>& cases) {
  // Each changed tree is read by T's tree reader, and that error is what the case is compared
  // against. For stored forms, the tree's text is also read by every stored reader and must give
  // the same error, so tree and text paths cannot drift apart. Runtime types skip the text pass.
  kyv::test::check_changes(valid, cases, [](const json::Value& tree) {
    const std::string error = rec::testing::tree_error<T>(tree);
    if constexpr (rec::StoredForm<T>) {
      EXPECT_EQ(stored_error<T>(tree.dump()), error) << "read from text";
    }
    return error;
  });
}

// Keys must match exactly, and unknown keys are passed over. A missing field is reported by the
// first one missing in declaration order. u16 ports stop at 65535, and packet_size is an i32, so
// -1 reads.
TEST(Connection, StoredSectionReaders) {
  check_tree_cases<ConnectionConfigDefault>(
      rec::to_value(defaults),
      {
          {"the defaults", [](json::Value&) {}, ""},
          {"no dscp", [](json::Value& t) { t.erase("dscp"); }, "missing field `dscp`"},
          {"no packet_size and no dscp",
           [](json::Value& t) {
             // dscp is erased first, yet the error names packet_size because it comes earlier in
             // declaration order.
             t.erase("dscp");
             t.erase("packet_size");
           },
           "missing field `packet_size`"},
          {"an extra gui_collapsed and another key",
           [](json::Value& t) {
             // gui_collapsed is no field of this section, so it is passed over like "zzz".
             t["gui_collapsed"] = true;
             t["zzz"] = json::Value::array({1, {{"a", nullptr}}});
           },
           ""},
          {"stream_protocol in other letters",
           [](json::Value& t) {
             // A key in other letters does not match, so it counts as unknown and the real key as
             // missing.
             t["Stream_Protocol"] = t["stream_protocol"];
             t.erase("stream_protocol");
           },
           "missing field `stream_protocol`"},
          {"web_server_port 65535", [](json::Value& t) { t["web_server_port"] = 65535; }, ""},
          {"web_server_port 65536", [](json::Value& t) { t["web_server_port"] = 65536; },
           "invalid value: integer `65536`, expected u16"},
          {"stream_port -1", [](json::Value& t) { t["stream_port"] = -1; },
           "invalid value: integer `-1`, expected u16"},
          {"packet_size -1", [](json::Value& t) { t["packet_size"] = -1; }, ""},
          {"packet_size 2^31", [](json::Value& t) { t["packet_size"] = 2147483648u; },
           "invalid value: integer `2147483648`, expected i32"},
          {"packet_size 1400.0", [](json::Value& t) { t["packet_size"] = 1400.0; },
           "invalid type: floating point `1400.0`, expected i32"},
          {"max_queued_server_video_frames -1",
           [](json::Value& t) { t["max_queued_server_video_frames"] = -1; },
           "invalid value: integer `-1`, expected u64"},
          {"a switch in the runtime shape", [](json::Value& t) { t["client_discovery"] = "Disabled"; },
           "invalid type: string \"Disabled\", expected struct SwitchDefault"},
          {"dscp as null", [](json::Value& t) { t["dscp"] = nullptr; },
           "invalid type: null, expected struct OptionalDefault"},
          {"the 20 values as an array", [](json::Value& t) { t = as_array(t, 20); }, ""},
          {"19 values", [](json::Value& t) { t = as_array(t, 19); },
           "invalid length 19, expected struct ConnectionConfigDefault with 20 elements"},
          {"a text", [](json::Value& t) { t = "connection"; },
           "invalid type: string \"connection\", expected struct ConnectionConfigDefault"},
      });

  // A tree cannot hold a key twice, so the duplicate is made in text.
  std::string text = rec::to_compact_text(defaults);
  // The duplicate is inserted right after the opening brace, so stream_port appears once there and
  // once in its usual place.
  text.insert(1, R"("stream_port":9000,)");
  // Only the text readers can see a duplicate, so only they are asked.
  EXPECT_EQ(text_readers_error<ConnectionConfigDefault>(text), "duplicate field `stream_port`");
}

TEST(Connection, StoredValueTypeReaders) {
  using enum rec::Reader;
  // This is the tail of every unknown-variant error for the DSCP marking, in declaration order.
  const std::string four =
      "expected one of `BestEffort`, `ClassSelector`, `AssuredForwarding`, `ExpeditedForwarding`";
  // A stored enum is an object whose "variant" is a name, or a one-key object holding null, or it
  // is an array of one. A SocketBufferSize and a ClientFlavor need both Custom and variant even
  // when a variant without data is chosen. A DscpTos needs ClassSelector, AssuredForwarding and
  // variant. u8 values accept 0 to 255 with no tighter range, so ClassSelector 255 and class 200
  // read.
  check_reads({
      {"protocol one-key object", stored_error<SocketProtocolDefault>, R"({"variant":{"Tcp":null}})", ""},
      {"protocol one-key object with data", stored_error<SocketProtocolDefault>, R"({"variant":{"Tcp":1}})",
       "invalid type: integer `1`, expected unit"},
      {"protocol in small letters", stored_error<SocketProtocolDefault>, R"({"variant":"udp"})",
       "unknown variant `udp`, expected `Udp` or `Tcp`"},
      {"protocol array", stored_error<SocketProtocolDefault>, R"(["Tcp"])", ""},
      {"protocol empty array", stored_error<SocketProtocolDefault>, "[]",
       "invalid length 0, expected struct SocketProtocolDefault with 1 element"},
      {"protocol with gui_collapsed", stored_error<SocketProtocolDefault>,
       R"({"variant":"Udp","gui_collapsed":true})", ""},
      // A variant of the wrong kind: the text readers stop at it, buffered content and a tree name it.
      {"protocol variant as a number, text", error_through<SocketProtocolDefault, Text, Stream>,
       R"({"variant":1})", "expected value"},
      {"protocol variant as a number, buffered", error_through<SocketProtocolDefault, Content, Value>,
       R"({"variant":1})", "invalid type: integer `1`, expected string or map"},
      {"discovery not a boolean", stored_error<DiscoveryConfigDefault>, R"({"auto_trust_clients":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"discovery with a note", stored_error<DiscoveryConfigDefault>,
       R"({"auto_trust_clients":true,"note":[1,2]})", ""},
      {"discovery repeated", text_readers_error<DiscoveryConfigDefault>,
       R"({"auto_trust_clients":true,"auto_trust_clients":false})", "duplicate field `auto_trust_clients`"},
      {"discovery empty array", stored_error<DiscoveryConfigDefault>, "[]",
       "invalid length 0, expected struct DiscoveryConfigDefault with 1 element"},
      {"buffer variant alone", stored_error<SocketBufferSizeDefault>, R"({"variant":"Maximum"})",
       "missing field `Custom`"},
      {"buffer Default alone", stored_error<SocketBufferSizeDefault>, R"({"variant":"Default"})",
       "missing field `Custom`"},
      {"buffer empty object", stored_error<SocketBufferSizeDefault>, "{}", "missing field `Custom`"},
      {"buffer Custom alone", stored_error<SocketBufferSizeDefault>, R"({"Custom":4096})",
       "missing field `variant`"},
      {"buffer variant first", stored_error<SocketBufferSizeDefault>,
       R"({"variant":"Custom","Custom":1048576})", ""},
      {"buffer array", stored_error<SocketBufferSizeDefault>, R"([4096,"Custom"])", ""},
      {"buffer array of one", stored_error<SocketBufferSizeDefault>, "[4096]",
       "invalid length 1, expected struct SocketBufferSizeDefault with 2 elements"},
      {"buffer Custom u32 max", stored_error<SocketBufferSizeDefault>, R"([4294967295,"Custom"])", ""},
      {"buffer Custom 2^32", stored_error<SocketBufferSizeDefault>,
       R"({"Custom":4294967296,"variant":"Custom"})", "invalid value: integer `4294967296`, expected u32"},
      {"buffer Custom -1", stored_error<SocketBufferSizeDefault>, R"({"Custom":-1,"variant":"Custom"})",
       "invalid value: integer `-1`, expected u32"},
      {"buffer Custom 65536.0", stored_error<SocketBufferSizeDefault>,
       R"({"Custom":65536.0,"variant":"Custom"})", "invalid type: floating point `65536.0`, expected u32"},
      {"buffer variant in small letters", stored_error<SocketBufferSizeDefault>,
       R"({"Custom":0,"variant":"maximum"})",
       "unknown variant `maximum`, expected one of `Default`, `Maximum`, `Custom`"},
      {"flavour variant alone", stored_error<orvo::ClientFlavorDefault>, R"({"variant":"Store"})",
       "missing field `Custom`"},
      {"flavour of another name", stored_error<orvo::ClientFlavorDefault>,
       R"({"Custom":"","variant":"Nightly"})",
       "unknown variant `Nightly`, expected one of `Store`, `Github`, `Custom`"},
      {"flavour as the runtime name", stored_error<orvo::ClientFlavorDefault>, R"("Store")",
       "invalid type: string \"Store\", expected struct ClientFlavorDefault"},
      {"flavour array of one", stored_error<orvo::ClientFlavorDefault>, R"([""])",
       "invalid length 1, expected struct ClientFlavorDefault with 2 elements"},
      {"dscp array", stored_error<DscpTosDefault>,
       R"([5, {"class":1,"drop_probability":{"variant":"High"}}, "ClassSelector"])", ""},
      {"dscp array of two", stored_error<DscpTosDefault>,
       R"([5, {"class":1,"drop_probability":{"variant":"High"}}])",
       "invalid length 2, expected struct DscpTosDefault with 3 elements"},
      {"dscp variant first", stored_error<DscpTosDefault>,
       R"({"variant":"AssuredForwarding","AssuredForwarding":{"drop_probability":{"variant":"Low"},"class":2},"ClassSelector":1})",
       ""},
      {"dscp without variant", stored_error<DscpTosDefault>,
       R"({"ClassSelector":1,"AssuredForwarding":{"class":2,"drop_probability":{"variant":"Low"}}})",
       "missing field `variant`"},
      {"dscp without AssuredForwarding", stored_error<DscpTosDefault>,
       R"({"ClassSelector":1,"variant":"ClassSelector"})", "missing field `AssuredForwarding`"},
      {"BestEffort without any data", stored_error<DscpTosDefault>, R"({"variant":"BestEffort"})",
       "missing field `ClassSelector`"},
      {"dscp variant in other letters", stored_error<DscpTosDefault>,
       R"([1, [2, ["Low"]], "expeditedForwarding"])", "unknown variant `expeditedForwarding`, " + four},
      {"ClassSelector 0 and class 0", stored_error<DscpTosDefault>, R"([0, [0, ["Low"]], "ClassSelector"])",
       ""},
      {"ClassSelector 255 and class 200", stored_error<DscpTosDefault>,
       R"([255, [200, ["Low"]], "ClassSelector"])", ""},
      {"ClassSelector 256", stored_error<DscpTosDefault>, R"([256, [2, ["Low"]], "ClassSelector"])",
       "invalid value: integer `256`, expected u8"},
      {"ClassSelector 2.5", stored_error<DscpTosDefault>, R"([2.5, [2, ["Low"]], "ClassSelector"])",
       "invalid type: floating point `2.5`, expected u8"},
      {"class 256", stored_error<DscpTosAssuredForwardingDefault>,
       R"({"class":256,"drop_probability":{"variant":"Low"}})", "invalid value: integer `256`, expected u8"},
      {"class -1", stored_error<DscpTosAssuredForwardingDefault>,
       R"({"class":-1,"drop_probability":{"variant":"Low"}})", "invalid value: integer `-1`, expected u8"},
      {"class 4.0", stored_error<DscpTosAssuredForwardingDefault>,
       R"({"class":4.0,"drop_probability":{"variant":"Low"}})",
       "invalid type: floating point `4.0`, expected u8"},
      {"drop probability as the runtime name", stored_error<DscpTosAssuredForwardingDefault>,
       R"({"class":1,"drop_probability":"Low"})",
       "invalid type: string \"Low\", expected struct DropProbabilityDefault"},
      {"assured forwarding array of one", stored_error<DscpTosAssuredForwardingDefault>, "[1]",
       "invalid length 1, expected struct DscpTosAssuredForwardingDefault with 2 elements"},
      {"drop probability in small letters", stored_error<DropProbabilityDefault>, R"({"variant":"low"})",
       "unknown variant `low`, expected one of `Low`, `Medium`, `High`"},
      {"drop probability with a comment", stored_error<DropProbabilityDefault>,
       R"({"variant":"Low","comment":1})", ""},
      {"drop probability empty array", stored_error<DropProbabilityDefault>, "[]",
       "invalid length 0, expected struct DropProbabilityDefault with 1 element"},
  });
}

// What a stored section remembers survives a read: the content of a switch that is off, an unset
// marking, the data of the variants not chosen.
TEST(Connection, StoredFormKeepsWhatIsNotChosen) {
  // Each changed field holds data that is not chosen: discovery is off with its option false, and
  // the flavour chooses Store but stores a Custom name with a quote and backslashes. The receive
  // buffer chooses Default over a Custom count, and the marking chooses BestEffort over both
  // data-carrying variants.
  ConnectionConfigDefault d = defaults;
  d.client_discovery = {.enabled = false, .content = {.auto_trust_clients = false}};
  d.wired_client_type = {.Custom = "com.example.\"client\"\\",
                         .variant = orvo::ClientFlavorDefaultVariant::Store};
  d.server_recv_buffer_bytes = {.Custom = 65536, .variant = SocketBufferSizeDefaultVariant::Default};
  d.dscp.content = {
      .ClassSelector = 5,
      .AssuredForwarding = {.class_ = 2, .drop_probability = {DropProbabilityDefaultVariant::High}},
      .variant = DscpTosDefaultVariant::BestEffort};
  rec::testing::expect_round_trip(d, "connection with remembered values");
  // The stored marking writes all three fields in declaration order whatever the variant. The drop
  // probability is nested as its own {"variant": ...} object.
  EXPECT_EQ(rec::to_compact_text(d.dscp.content),
            R"({"ClassSelector":5,"AssuredForwarding":{"class":2,"drop_probability":{"variant":"High"}},)"
            R"("variant":"BestEffort"})");
  EXPECT_EQ(rec::to_compact_text(d.server_recv_buffer_bytes), R"({"Custom":65536,"variant":"Default"})");
  // The escaped Custom name survives the indented writer and a read back.
  EXPECT_EQ(stored_of<ConnectionConfigDefault>(rec::to_indented_text(d)).wired_client_type.Custom,
            "com.example.\"client\"\\");
}

// The stored section is turned into its runtime tree and read as ConnectionConfig. A failed read
// is recorded with the error text, and an empty ConnectionConfig is returned so the test can go
// on.
ConnectionConfig runtime_connection(const ConnectionConfigDefault& d) {
  auto connection = rec::from_value<ConnectionConfig>(runtime_tree(d));
  EXPECT_TRUE(connection.has_value()) << (connection ? "" : connection.error().text());
  return connection ? *connection : ConnectionConfig{};
}

// The runtime tree of the defaults is the valid start. dscp is optional and may be left out, and
// packet_size is an i32 with no range, so -1 and 100000 read. A unit variant may be a bare name or
// a one-key object holding null. A variant with data must be a one-key object.
TEST(Connection, RuntimeSectionReader) {
  check_tree_cases<ConnectionConfig>(
      runtime_tree(defaults),
      {
          {"no dscp", [](json::Value& t) { t.erase("dscp"); }, ""},
          {"no packet_size and no stream_port",
           [](json::Value& t) {
             // stream_port is erased first, yet packet_size is reported because it comes earlier
             // in declaration order.
             t.erase("stream_port");
             t.erase("packet_size");
           },
           "missing field `packet_size`"},
          {"packet_size -1", [](json::Value& t) { t["packet_size"] = -1; }, ""},
          {"packet_size 100000", [](json::Value& t) { t["packet_size"] = 100000; }, ""},
          {"stream_port 65536", [](json::Value& t) { t["stream_port"] = 65536; },
           "invalid value: integer `65536`, expected u16"},
          {"max_queued_server_video_frames -1",
           [](json::Value& t) { t["max_queued_server_video_frames"] = -1; },
           "invalid value: integer `-1`, expected u64"},
          {"an extra gui_collapsed", [](json::Value& t) { t["gui_collapsed"] = true; }, ""},
          {"protocol {Tcp: null}",
           [](json::Value& t) {
             // A one-key object with null reads as the unit variant Tcp.
             t["stream_protocol"] = {{"Tcp", nullptr}};
           },
           ""},
          {"protocol in small letters", [](json::Value& t) { t["stream_protocol"] = "tcp"; },
           "unknown variant `tcp`, expected `Udp` or `Tcp`"},
          {"discovery without its option",
           [](json::Value& t) {
             // Enabled is present but its content lacks auto_trust_clients.
             t["client_discovery"] = {{"Enabled", json::Value::object()}};
           },
           "missing field `auto_trust_clients`"},
          {"discovery as an empty array",
           [](json::Value& t) {
             // An empty array as content fails on length, since DiscoveryConfig has one field.
             t["client_discovery"] = {{"Enabled", json::Value::array()}};
           },
           "invalid length 0, expected struct DiscoveryConfig with 1 element"},
          {"flavour of another name", [](json::Value& t) { t["wired_client_type"] = "Nightly"; },
           "unknown variant `Nightly`, expected one of `Store`, `Github`, `Custom`"},
          {"buffer Custom u32 max",
           [](json::Value& t) {
             // This is the largest u32, the top of the Custom range.
             t["client_send_buffer_bytes"] = {{"Custom", 4294967295u}};
           },
           ""},
          {"buffer Custom 2^32",
           [](json::Value& t) {
             // One more than the largest u32 is refused.
             t["client_send_buffer_bytes"] = {{"Custom", 4294967296u}};
           },
           "invalid value: integer `4294967296`, expected u32"},
          {"buffer Custom -1",
           [](json::Value& t) {
             t["client_send_buffer_bytes"] = {{"Custom", -1}};
           },
           "invalid value: integer `-1`, expected u32"},
          {"buffer bare Custom", [](json::Value& t) { t["client_send_buffer_bytes"] = "Custom"; },
           "invalid type: unit variant, expected newtype variant"},
          {"buffer in the stored shape",
           [](json::Value& t) {
             // Two keys form the stored shape, which the runtime reader refuses as not single-key.
             t["client_send_buffer_bytes"] = {{"Custom", 1}, {"variant", "Custom"}};
           },
           "invalid value: map, expected map with a single key"},
          {"dscp ClassSelector 0",
           [](json::Value& t) {
             // ClassSelector is a u8, so 0 and 200 read, while 256 and 2.5 do not.
             t["dscp"] = {{"ClassSelector", 0}};
           },
           ""},
          {"dscp ClassSelector 200",
           [](json::Value& t) {
             t["dscp"] = {{"ClassSelector", 200}};
           },
           ""},
          {"dscp ClassSelector 256",
           [](json::Value& t) {
             t["dscp"] = {{"ClassSelector", 256}};
           },
           "invalid value: integer `256`, expected u8"},
          {"dscp ClassSelector 2.5",
           [](json::Value& t) {
             t["dscp"] = {{"ClassSelector", 2.5}};
           },
           "invalid type: floating point `2.5`, expected u8"},
          {"dscp bare ClassSelector", [](json::Value& t) { t["dscp"] = "ClassSelector"; },
           "invalid type: unit variant, expected newtype variant"},
          {"dscp bare AssuredForwarding", [](json::Value& t) { t["dscp"] = "AssuredForwarding"; },
           "invalid type: unit variant, expected struct variant"},
          {"dscp without drop probability",
           [](json::Value& t) {
             // AssuredForwarding's data is a struct, so a missing drop_probability is named.
             t["dscp"] = {{"AssuredForwarding", {{"class", 3}}}};
           },
           "missing field `drop_probability`"},
          {"dscp assured forwarding as an array",
           [](json::Value& t) {
             // An array where a struct variant is wanted is refused outright, not read
             // positionally.
             t["dscp"] = {{"AssuredForwarding", json::Value::array({3, "Low"})}};
           },
           "invalid type: sequence, expected struct variant"},
          {"drop probability in the stored shape",
           [](json::Value& t) {
             // The stored {"variant":"High"} is read as a one-key runtime object, so its key
             // "variant" is taken as the variant name.
             t["dscp"] = {{"AssuredForwarding", {{"class", 3}, {"drop_probability", {{"variant", "High"}}}}}};
           },
           "unknown variant `variant`, expected one of `Low`, `Medium`, `High`"},
          {"dscp of another name", [](json::Value& t) { t["dscp"] = "Expedited"; },
           "unknown variant `Expedited`, expected one of `BestEffort`, `ClassSelector`, `AssuredForwarding`, "
           "`ExpeditedForwarding`"},
          {"the 20 values as an array", [](json::Value& t) { t = as_array(t, 20); }, ""},
          {"19 values", [](json::Value& t) { t = as_array(t, 19); },
           "invalid length 19, expected struct ConnectionConfig with 20 elements"},
          {"a number", [](json::Value& t) { t = 1; },
           "invalid type: integer `1`, expected struct ConnectionConfig"},
      });

  // With dscp removed, the reader gives an empty optional. The result is dereferenced directly, so
  // this read must succeed.
  json::Value tree = runtime_tree(defaults);
  tree.erase("dscp");
  EXPECT_EQ(rec::from_value<ConnectionConfig>(tree)->dscp, std::nullopt);
}

// The runtime form as the engine writes it, each line read back to the same text.
template <class T>
std::string reread(std::string_view text) {
  // The text is read through the runtime reader of T and written again. Equal text shows that
  // reading and writing agree.
  return rec::to_compact_text(value_of<T>(text));
}

// Fields are pushed to their edges: the lowest and highest ports, buffer counts of 0 and the
// largest u32, a negative packet_size and an escaped Custom name. The expected text lists all 20
// keys in declaration order, the untouched ones with their default runtime values.
TEST(Connection, RuntimeWriter) {
  ConnectionConfig c = runtime_connection(defaults);
  // An empty discovery optional is written as "Disabled".
  c.client_discovery = std::nullopt;
  c.wired_client_type = {orvo::ClientFlavor::Custom{"a\"b\\c"}};
  c.packet_size = -1;
  c.stream_port = 0;
  c.web_server_port = 65535;
  c.server_send_buffer_bytes = {SocketBufferSize::Custom{0}};
  c.server_recv_buffer_bytes = {SocketBufferSize::Custom{4294967295u}};
  c.client_send_buffer_bytes = {SocketBufferSize::Default{}};
  // AssuredForwarding is written as a one-key object whose struct holds its class and a bare drop
  // probability name.
  c.dscp = DscpTos{DscpTos::AssuredForwarding{{.class_ = 4, .drop_probability = DropProbability::High}}};
  const std::string text = rec::to_compact_text(c);
  EXPECT_EQ(
      text,
      R"({"stream_protocol":"Udp","client_discovery":"Disabled","wired_client_type":{"Custom":"a\"b\\c"},)"
      R"("wired_client_autolaunch":true,"enable_on_connect_script":false,"enable_on_disconnect_script":false,)"
      R"("allow_untrusted_http":false,"avoid_video_glitching":false,"packet_size":-1,"stream_port":0,)"
      R"("web_server_port":65535,"osc_local_port":9942,"server_send_buffer_bytes":{"Custom":0},)"
      R"("server_recv_buffer_bytes":{"Custom":4294967295},"client_send_buffer_bytes":"Default",)"
      R"("client_recv_buffer_bytes":"Maximum","max_queued_server_video_frames":1024,)"
      R"("statistics_history_size":256,"minimum_idr_interval_ms":100,)"
      R"("dscp":{"AssuredForwarding":{"class":4,"drop_probability":"High"}}})");
  // Reading the whole section back gives the same text, so every edge value above survives both
  // ways.
  EXPECT_EQ(reread<ConnectionConfig>(text), text);

  // Each DSCP variant is checked alone: variants without data as bare strings, and the others as
  // one-key objects.
  struct Case {
    DscpTos dscp;
    std::string expected;
  };
  const Case cases[] = {
      {{DscpTos::BestEffort{}}, R"("BestEffort")"},
      {{DscpTos::ClassSelector{0}}, R"({"ClassSelector":0})"},
      {{DscpTos::ClassSelector{255}}, R"({"ClassSelector":255})"},
      {{DscpTos::AssuredForwarding{{.class_ = 1, .drop_probability = DropProbability::Medium}}},
       R"({"AssuredForwarding":{"class":1,"drop_probability":"Medium"}})"},
      {{DscpTos::ExpeditedForwarding{}}, R"("ExpeditedForwarding")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rec::to_compact_text(c.dscp), c.expected);
    // The value read is compared too, not only the text, with the text as the failure message.
    EXPECT_EQ(value_of<DscpTos>(c.expected), c.dscp) << c.expected;
  }
}

TEST(Connection, StoredToRuntime) {
  ConnectionConfigDefault d = defaults;
  // Choosing Tcp, turning discovery off, choosing Custom for the flavour and choosing a different
  // variant for each of three buffer sizes shows that each runtime value comes from the chosen
  // variant alone.
  d.stream_protocol.variant = SocketProtocolDefaultVariant::Tcp;
  d.client_discovery.enabled = false;
  d.wired_client_type.variant = orvo::ClientFlavorDefaultVariant::Custom;
  d.server_send_buffer_bytes = {.Custom = 65536, .variant = SocketBufferSizeDefaultVariant::Maximum};
  d.server_recv_buffer_bytes = {.Custom = 65536, .variant = SocketBufferSizeDefaultVariant::Custom};
  d.client_send_buffer_bytes.variant = SocketBufferSizeDefaultVariant::Default;
  ConnectionConfig c = runtime_connection(d);
  EXPECT_EQ(c.stream_protocol, SocketProtocol::Tcp);
  EXPECT_EQ(c.client_discovery, std::nullopt);
  // Choosing Custom brings in the Custom name held in the stored defaults.
  EXPECT_EQ(c.wired_client_type, (orvo::ClientFlavor{orvo::ClientFlavor::Custom{"orvo.client"}}));
  // Maximum is chosen, so the stored count of 65536 is dropped.
  EXPECT_EQ(c.server_send_buffer_bytes, (SocketBufferSize{SocketBufferSize::Maximum{}}));
  EXPECT_EQ(c.server_recv_buffer_bytes, (SocketBufferSize{SocketBufferSize::Custom{65536}}));
  EXPECT_EQ(c.client_send_buffer_bytes, (SocketBufferSize{SocketBufferSize::Default{}}));
  // The marking is unset in the defaults, so it is empty whatever its content holds.
  EXPECT_EQ(c.dscp, std::nullopt);

  // A set marking takes the chosen variant with the data stored under its name.
  struct Case {
    DscpTosDefaultVariant variant;
    std::string runtime;
  };
  const Case cases[] = {
      {DscpTosDefaultVariant::BestEffort, R"("BestEffort")"},
      {DscpTosDefaultVariant::ClassSelector, R"({"ClassSelector":7})"},
      {DscpTosDefaultVariant::AssuredForwarding,
       R"({"AssuredForwarding":{"class":4,"drop_probability":"Low"}})"},
      {DscpTosDefaultVariant::ExpeditedForwarding, R"("ExpeditedForwarding")"},
  };
  // Once the marking is set, each variant takes its data from the stored content. ClassSelector 7,
  // class 4 and Low come from the defaults, since only the variant changes in the loop.
  d.dscp.set = true;
  for (const Case& k : cases) {
    d.dscp.content.variant = k.variant;
    c = runtime_connection(d);
    ASSERT_TRUE(c.dscp.has_value());
    // has_value was asserted just before, so the dereference is only reached with a value.
    EXPECT_EQ(rec::to_compact_text(*c.dscp), k.runtime);
  }
}

// entry.content is dereferenced twice to reach the node, so callers pass only entries whose
// content is present.
const rec::SchemaNode& content(const rec::SchemaEntry& entry) {
  return **entry.content;
}

// The values changed here differ from the defaults, so each schema default checked below is seen
// to come from d.
TEST(Connection, SchemaEntries) {
  ConnectionConfigDefault d = defaults;
  d.packet_size = -1;
  d.stream_port = 65535;
  d.client_discovery.enabled = false;
  d.wired_client_type.Custom = "";
  d.server_send_buffer_bytes.Custom = 4294967295u;
  d.dscp.content.ClassSelector = 5;
  d.dscp.content.variant = DscpTosDefaultVariant::ClassSelector;
  const rec::SchemaNode node = rec::schema(d);
  const auto& section = std::get<rec::SchemaNode::Section>(node.kind);
  // This section has no fold flag of its own, so it is not collapsible.
  EXPECT_FALSE(section.collapsible);
  // The entry count is asserted first, because the loop indexes all 20 entries.
  ASSERT_EQ(section.entries.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    const rec::SchemaEntry& e = section.entries[i];
    EXPECT_EQ(e.name, kKeys[i]);
    // enable_on_disconnect_script and allow_untrusted_http carry "real-time",
    // minimum_idr_interval_ms carries "steamvr-restart", and every other entry has no flags.
    const std::set<std::string> flags = i == 5 || i == 6 ? std::set<std::string>{"real-time"}
                                        : i == 18        ? std::set<std::string>{"steamvr-restart"}
                                                         : std::set<std::string>{};
    EXPECT_EQ(e.flags, flags) << e.name;
    // Only the four socket buffer sizes and minimum_idr_interval_ms have a display_name.
    EXPECT_EQ(e.strings.contains("display_name"), (i >= 12 && i <= 15) || i == 18) << e.name;
  }
  // The schema holds numbers as doubles, so packet_size -1 and stream_port 65535 come out as -1.0
  // and 65535.0.
  EXPECT_EQ(std::get<rec::SchemaNode::Number>(content(section.entries[8]).kind).default_value, -1.0);
  EXPECT_EQ(std::get<rec::SchemaNode::Number>(content(section.entries[9]).kind).default_value, 65535.0);

  // Discovery is off here, and its content section has one entry, auto_trust_clients.
  const auto& discovery = std::get<rec::SchemaNode::Switch>(content(section.entries[1]).kind);
  EXPECT_FALSE(discovery.default_enabled);
  EXPECT_EQ(std::get<rec::SchemaNode::Section>(discovery.content->kind).entries.size(), 1u);

  const auto& flavour = std::get<rec::SchemaNode::Choice>(content(section.entries[2]).kind);
  EXPECT_EQ(flavour.default_variant, "Store");
  EXPECT_EQ(std::get<rec::SchemaNode::Text>(content(flavour.variants[2]).kind).default_value, "");

  // A buffer size that chooses Maximum still offers its stored count.
  const auto& buffer = std::get<rec::SchemaNode::Choice>(content(section.entries[12]).kind);
  EXPECT_EQ(buffer.default_variant, "Maximum");
  EXPECT_EQ(std::get<rec::SchemaNode::Number>(content(buffer.variants[2]).kind).default_value, 4294967295.0);

  // The unset marking still holds the whole choice, its defaults from the stored content.
  const auto& dscp = std::get<rec::SchemaNode::Optional>(content(section.entries[19]).kind);
  EXPECT_FALSE(dscp.default_set);
  const auto& marking = std::get<rec::SchemaNode::Choice>(dscp.content->kind);
  EXPECT_EQ(marking.default_variant, "ClassSelector");
  EXPECT_EQ(std::get<rec::SchemaNode::Number>(content(marking.variants[1]).kind).default_value, 5.0);
  // AssuredForwarding's section takes class 4 and drop probability Low from the stored defaults,
  // although ClassSelector is chosen.
  const auto& assured = std::get<rec::SchemaNode::Section>(content(marking.variants[2]).kind);
  EXPECT_EQ(std::get<rec::SchemaNode::Number>(content(assured.entries[0]).kind).default_value, 4.0);
  EXPECT_EQ(std::get<rec::SchemaNode::Choice>(content(assured.entries[1]).kind).default_variant, "Low");
}

}  // namespace
}  // namespace section_test
