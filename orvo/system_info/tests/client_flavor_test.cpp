/*
 * Checks ClientFlavor's record text: each variant writes exactly the expected compact JSON and
 * reads back equal. Wrong case, unknown names, a bare Custom and a non-string Custom payload are
 * each refused with a known error fragment.
 */
#include "orvo/system_info/client_flavor.hpp"

#include <gtest/gtest.h>

#include "orvo/record/record.hpp"

namespace {

namespace rec = orvo::record;
using orvo::ClientFlavor;

TEST(ClientFlavor, JsonForms) {
  struct Case {
    ClientFlavor flavor;
    std::string_view text;
  };
  const Case cases[] = {
      {{ClientFlavor::Store{}}, R"("Store")"},
      {{ClientFlavor::Github{}}, R"("Github")"},
      {{ClientFlavor::Custom{"com.example.client"}}, R"({"Custom":"com.example.client"})"},
  };
  for (const auto& c : cases) {
    // The written form must match byte for byte, and parsing that same text must give the original
    // value back.
    EXPECT_EQ(rec::to_compact_text(c.flavor), c.text);
    auto back = rec::from_text<ClientFlavor>(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().text();
    EXPECT_EQ(*back, c.flavor);
  }
}

TEST(ClientFlavor, RejectsOtherNamesAndCustomWithoutText) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"("store")", "unknown variant `store`, expected one of `Store`, `Github`, `Custom`"},
      {R"("Nightly")", "unknown variant `Nightly`, expected one of `Store`, `Github`, `Custom`"},
      {R"("Custom")", "expected newtype variant"},
      {R"({"Custom":7})", "expected a string"},
  };
  for (const auto& c : cases) {
    auto r = rec::from_text<ClientFlavor>(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only a substring of the error is matched, so text around the fragment doesn't fail the test.
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.text << ": " << r.error().text();
  }
}

}  // namespace
