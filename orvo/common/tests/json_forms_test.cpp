/*
 * Tests the text and binary record forms of the shared enums and config types. Enums are written
 * as their exact variant names, and any other name is rejected with a list of the valid ones. In
 * binary, LogSeverity travels as a four-byte little-endian variant index in declared order.
 * LogEntry and DebugGroupsConfig read from an object with keys in any order, or from an array with
 * fields in declared order. read_error returns the message of a read that is expected to fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvo/common/enum_name.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/common/states.hpp"
#include "orvo/record/binary.hpp"
#include "orvo/record/record.hpp"

namespace {

using namespace orvo;
namespace rec = orvo::record;

template <class T>
std::string read_error(std::string_view text) {
  // Returns an empty string when the read unexpectedly succeeds, so the caller's find also fails
  // alongside the EXPECT_FALSE.
  auto r = rec::from_text<T>(text);
  EXPECT_FALSE(r) << text;
  return r ? std::string() : r.error().text();
}

TEST(EnumJson, NamesExactlyAsWritten) {
  EXPECT_EQ(rec::to_compact_text(LogSeverity::Warning), R"("Warning")");
  EXPECT_EQ(rec::from_text<LogSeverity>(R"("Debug")").value(), LogSeverity::Debug);
  EXPECT_EQ(rec::to_compact_text(ConnectionState::Disconnecting), R"("Disconnecting")");
  const auto streaming = rec::from_text<ConnectionState>(R"("Streaming")");
  ASSERT_TRUE(streaming);
  // Streaming's underlying value is 3, fourth of the five states listed below.
  EXPECT_EQ(static_cast<int>(*streaming), 3);

  // Names match case sensitively: lowercase "error" is unknown, and the message lists every
  // variant in declared order.
  EXPECT_NE(read_error<LogSeverity>(R"("error")")
                .find("unknown variant `error`, expected one of `Error`, `Warning`, `Info`, `Debug`"),
            std::string::npos);
  EXPECT_NE(
      read_error<ConnectionState>(R"("streaming")")
          .find("expected one of `Disconnected`, `Connecting`, `Connected`, `Streaming`, `Disconnecting`"),
      std::string::npos);
  EXPECT_NE(read_error<ConnectionState>(R"("Paused")").find("unknown variant `Paused`"), std::string::npos);
}

TEST(EnumJson, SeverityPacketIndexIsTheDeclaredOrder) {
  struct Case {
    LogSeverity severity;
    std::uint8_t index;
  };
  // The binary index follows declaration order, Error to Debug, which is the reverse of the
  // underlying integer values checked below.
  const Case cases[] = {
      {LogSeverity::Error, 0}, {LogSeverity::Warning, 1}, {LogSeverity::Info, 2}, {LogSeverity::Debug, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(rec::to_binary(c.severity), (rec::Bytes{c.index, 0, 0, 0})) << enum_name(c.severity);
    EXPECT_EQ(rec::from_binary<LogSeverity>(rec::Bytes{c.index, 0, 0, 0}).value(), c.severity)
        << enum_name(c.severity);
  }
  EXPECT_EQ(static_cast<int>(LogSeverity::Error), 3);
  EXPECT_EQ(static_cast<int>(LogSeverity::Debug), 0);
}

TEST(EnumJson, SeverityPacketIndexPastTheLastVariantFails) {
  // 4 is past Debug; 0x100 and 0x1000000 would be 0 if only the low byte were looked at.
  const rec::Bytes indexes[] = {{4, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto& bytes : indexes) {
    const auto r = rec::from_binary<LogSeverity>(bytes);
    ASSERT_FALSE(r) << int(bytes[0]) << " " << int(bytes[1]) << " " << int(bytes[3]);
    EXPECT_EQ(r.error().kind, rec::BinaryErrorKind::InvalidVariantIndex);
  }
  // The bound in the message is the variant count, 4.
  EXPECT_EQ(rec::from_binary<LogSeverity>(rec::Bytes{4, 0, 0, 0}).error().message,
            "invalid variant index 4 of enum LogSeverity, expected below 4");
  // Three bytes are too few for the four-byte index, which is reported as running out of data
  // rather than as a bad index.
  EXPECT_EQ(rec::from_binary<LogSeverity>(rec::Bytes{3, 0, 0}).error().kind, rec::BinaryErrorKind::EndOfData);
}

TEST(LogEntryJson, ObjectInAnyOrderOrPair) {
  const LogEntry entry{LogSeverity::Warning, "socket closed"};
  // Written as an object with fields in declared order, severity then content.
  EXPECT_EQ(rec::to_compact_text(entry), R"({"severity":"Warning","content":"socket closed"})");
  EXPECT_EQ(
      rec::from_text<LogEntry>(R"({"content":"socket closed","severity":"Warning","source":"x"})").value(),
      entry);
  // The array form takes fields by position and needs exactly two; one or three elements fail
  // below.
  EXPECT_EQ(rec::from_text<LogEntry>(R"(["Warning","socket closed"])").value(), entry);
  EXPECT_NE(read_error<LogEntry>(R"({"severity":"Info"})").find("missing field `content`"),
            std::string::npos);
  // A key given twice is rejected even when both values are valid.
  EXPECT_NE(read_error<LogEntry>(R"({"severity":"Info","content":"a","content":"b"})")
                .find("duplicate field `content`"),
            std::string::npos);
  EXPECT_FALSE(rec::from_text<LogEntry>(R"(["Info"])"));
  EXPECT_FALSE(rec::from_text<LogEntry>(R"(["Info","a","b"])"));
}

TEST(DebugGroupsJson, AllTenFlagsInOrder) {
  // A default config has every flag false; only connection and decoder are set here.
  DebugGroupsConfig groups;
  groups.connection = true;
  groups.decoder = true;
  const std::string text =
      R"({"server_impl":false,"client_impl":false,"server_core":false,"client_core":false,"connection":true,)"
      R"("sockets":false,"server_gfx":false,"client_gfx":false,"encoder":false,"decoder":true})";
  EXPECT_EQ(rec::to_compact_text(groups), text);
  EXPECT_EQ(rec::from_text<DebugGroupsConfig>(text).value(), groups);
  // The array form lists the ten flags in the same order as the object keys.
  EXPECT_EQ(rec::from_text<DebugGroupsConfig>("[false,false,false,false,true,false,false,false,false,true]")
                .value(),
            groups);

  // Nine of the ten keys fail, whichever is missing.
  const std::string without_sockets =
      R"({"server_impl":false,"client_impl":false,"server_core":false,"client_core":false,"connection":true,)"
      R"("server_gfx":false,"client_gfx":false,"encoder":false,"decoder":true})";
  EXPECT_NE(read_error<DebugGroupsConfig>(without_sockets).find("missing field `sockets`"),
            std::string::npos);
  // Nine elements are too few for the array form as well.
  EXPECT_FALSE(rec::from_text<DebugGroupsConfig>("[false,false,false,false,true,false,false,false,false]"));
}

}  // namespace
