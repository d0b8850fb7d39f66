/*
 * Checks IpAddress: which notations parse and how they print back, the mapped-address rule of
 * same_host in both argument orders, the JSON form as a quoted string with its error texts, and
 * the packet form as a little-endian u32 family index followed by the octets.
 */
#include "orvo/net/ip_address.hpp"
#include "orvo/net/same_host.hpp"

#include <gtest/gtest.h>

#include "orvo/record/binary.hpp"
#include "orvo/record/record.hpp"

namespace orvo_net {
namespace {

namespace rec = orvo::record;

TEST(IpAddress, TextForms) {
  struct Case {
    const char* text;
    const char* written;  // nothing: refused
  };
  // Uppercase IPv6 prints lowercase and compressed, and a mapped address keeps its dotted tail. A
  // short IPv4, an octet above 255, a leading zero, a port, a zone, a name and empty text are all
  // refused.
  const Case cases[] = {
      {"10.0.0.2", "10.0.0.2"},
      {"0.0.0.0", "0.0.0.0"},
      {"fe80::1", "fe80::1"},
      {"FE80:0:0:0:0:0:0:1", "fe80::1"},
      {"::ffff:10.0.0.2", "::ffff:10.0.0.2"},
      {"10.0.0", nullptr},
      {"10.0.0.256", nullptr},
      {"010.0.0.2", nullptr},
      {"10.0.0.2:9943", nullptr},
      {"fe80::1%eth0", nullptr},
      {"headset", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto address = IpAddress::parse(c.text);
    if (!c.written) {
      EXPECT_FALSE(address) << c.text;
      continue;
    }
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->to_string(), c.written);
  }
}

// Hosts are compared in one form: an IPv4-mapped IPv6 address is its IPv4 host, and only that.
TEST(IpAddress, AnIPv4MappedAddressIsTheSameHostAsItsIPv4Form) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"::ffff:127.0.0.15", "127.0.0.15", true},
      {"127.0.0.15", "::FFFF:7f00:f", true},
      {"::ffff:10.0.0.2", "::ffff:10.0.0.2", true},
      {"::ffff:10.0.0.2", "10.0.0.3", false},
      {"::10.0.0.2", "10.0.0.2", false},         // IPv4-compatible, not mapped
      {"::ffff:0:10.0.0.2", "10.0.0.2", false},  // IPv4-translated
      {"64:ff9b::a00:2", "10.0.0.2", false},     // a translator's prefix is another host
      {"fe80::1", "fe80::1", true},
  };
  for (const Case& c : cases) {
    const auto a = IpAddress::parse(c.a), b = IpAddress::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(same_host(*a, *b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(same_host(*b, *a), c.same) << c.b << " " << c.a;
  }
  EXPECT_EQ(host_form(*IpAddress::parse("::ffff:192.0.2.1")), IpAddress::v4(192, 0, 2, 1));
  EXPECT_EQ(host_form(*IpAddress::parse("::ffff:192.0.2.1")).to_string(), "192.0.2.1");
}

TEST(IpAddress, JsonIsTheTextForm) {
  const auto v4 = IpAddress::v4(192, 168, 1, 20);
  EXPECT_EQ(rec::to_compact_text(std::vector<IpAddress>{v4, *IpAddress::parse("fe80::2")}),
            R"(["192.168.1.20","fe80::2"])");
  EXPECT_EQ(rec::from_text<IpAddress>(R"("192.168.1.20")").value(), v4);
  // The column points just past the closing quote of the 11-character input.
  EXPECT_EQ(rec::from_text<IpAddress>(R"("192.168.1")").error().text(),
            "invalid IP address syntax at line 1 column 11");
  EXPECT_EQ(rec::from_text<IpAddress>("7").error().text(),
            "invalid type: integer `7`, expected IP address at line 1 column 1");
}

TEST(IpAddress, PacketFormIsTheChoiceOfV4OrV6) {
  const auto v4 = IpAddress::v4(10, 0, 0, 2);
  // Family index 0 as four little-endian bytes, then the four octets.
  EXPECT_EQ(rec::to_binary(v4), (rec::Bytes{0, 0, 0, 0, 10, 0, 0, 2}));
  const auto v6 = *IpAddress::parse("fe80::1");
  const rec::Bytes v6_bytes = {1, 0, 0, 0, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(rec::to_binary(v6), v6_bytes);
  EXPECT_EQ(rec::from_binary<IpAddress>(v6_bytes).value(), v6);
  // Index 2 is refused before any octet is read, and a V4 index followed by only three octets
  // fails as end of data.
  const auto bad = rec::from_binary<IpAddress>(rec::Bytes{2, 0, 0, 0, 1, 2, 3, 4}).error();
  EXPECT_EQ(bad.kind, rec::BinaryErrorKind::InvalidVariantIndex);
  EXPECT_EQ(std::tie(bad.what, bad.found, bad.allowed), std::tuple("IpAddr", 2u, 2u));
  EXPECT_EQ(rec::from_binary<IpAddress>(rec::Bytes{0, 0, 0, 0, 1, 2, 3}).error().kind,
            rec::BinaryErrorKind::EndOfData);
}

}  // namespace
}  // namespace orvo_net
