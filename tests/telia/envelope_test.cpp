// NEBI message ids, the three header variants and the two envelopes: stored
// expected documents byte for byte, escaping, and ids that never repeat.
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/telia/envelope.hpp"
#include "internal/backend/telia/message_id.hpp"
#include "internal/backend/telia/xml_read.hpp"
#include "internal/backend/telia/xml_text.hpp"
#include "tests/support/fake_peer.hpp"

namespace korvane::telia {
namespace {

using testsupport::ReadTestData;

HeaderSettings envelopeSettings() { return {"Korvane.Example.SE", "GW1", "nfrattmb", "ACC-1"}; }

// The three ids differ only in the last digit of their milliseconds, .120, .121 and .122, so a
// header that writes one id where another belongs no longer equals its stored document. The
// timestamp is left to the caller because the AF34 and business variants write it differently.
HeaderStamp fixedStamp(std::string timestamp) {
  return {"2025-03-01T13:05:09.120Z@korvane.example.se", "2025-03-01T13:05:09.121Z@korvane.example.se",
          "2025-03-01T13:05:09.122Z@korvane.example.se", std::move(timestamp)};
}

// The stored file without the newline that ends it.
std::string expected(const std::string& name) {
  // The loop takes every newline at the end, and the empty check keeps back() off an empty string.
  // The built envelopes get no such trimming, so one that ended in a newline would fail the
  // comparison.
  std::string text = ReadTestData("telia/testdata/" + name);
  while (!text.empty() && (text.back() == '\n')) text.pop_back();
  return text;
}

TEST(EnvelopeTest, HeaderVariantsMatchStoredDocuments) {
  const auto af34 = buildSOAPEnvelope(envelopeSettings(), "www.nebi.se:AbilityRequest_0.8", "BD:AbilityRequest_0_8",
                                      "<doc/>", fixedStamp("2025/03/01 13:05:09"));
  EXPECT_EQ(af34, expected("af34_envelope.xml"));
  // 14:05:09.123 at +01:00 is 13:05:09.123Z, one millisecond after the last of the fixed ids. One
  // stamp serves both business headers, so their two documents differ by header kind and not by
  // ids.
  const auto stamp = fixedStamp("2025-03-01T14:05:09.123+01:00");
  EXPECT_EQ(buildBusinessEnvelope(buildAbilityHeader(envelopeSettings(), stamp), "<doc/>"),
            expected("ability_envelope.xml"));
  EXPECT_EQ(buildBusinessEnvelope(buildOrderHeader(envelopeSettings(), "BTA:Cancellation", stamp), "<doc/>"),
            expected("order_envelope.xml"));
}

TEST(EnvelopeTest, SettingsValuesAreEscapedAndComeBackIntact) {
  // Holds each of the five characters that escaping replaces, so one missed replacement shows up
  // as a failed parse or a changed value.
  const std::string hostile = "A&B <c> \"d\" 'e'";
  // All four settings get the same string. This test therefore shows that each place is escaped,
  // while the stored documents, whose settings differ, show which setting goes where.
  HeaderSettings s{hostile, hostile, hostile, hostile};
  const std::string envelope = buildSOAPEnvelope(s, "p", "t", "<doc/>", fixedStamp("2025/03/01 13:05:09"));
  pugi::xml_document doc;
  ASSERT_TRUE(parseXML(doc, envelope));
  const auto hdr = childNamed(childNamed(rootElement(doc), "Header"), "MsgHdr");
  EXPECT_EQ(childText(childNamed(hdr, "From"), "Actor"), hostile);
  EXPECT_EQ(childText(childNamed(hdr, "From"), "ReplyGateway"), hostile);
  EXPECT_EQ(childText(childNamed(hdr, "To"), "Gateway"), hostile);
  EXPECT_EQ(childText(childNamed(childNamed(hdr, "Attributes"), "Attribute"), "Value"), hostile);
}

TEST(EnvelopeTest, FreshStampsHaveTheirVariantsForms) {
  // Real clock values cannot be compared with a constant, so only the form is checked. regex_match
  // has to consume the whole string, so extra text before or after the timestamp fails too.
  const auto af34 = newAF34Stamp("X");
  EXPECT_TRUE(std::regex_match(af34.Timestamp, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})"))) << af34.Timestamp;
  const auto business = newBusinessStamp("X");
  EXPECT_TRUE(
      std::regex_match(business.Timestamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2})")))
      << business.Timestamp;
  // Three distinct ids per header.
  EXPECT_NE(af34.ProcessID, af34.TransactionID);
  EXPECT_NE(af34.TransactionID, af34.MessageID);
}

TEST(XMLTextTest, EscapesExactlyFiveCharacters) {
  // Both quote characters are expected as numeric references, &#39; and &#34;, so switching to the
  // named forms would fail here although a parser reads them alike.
  EXPECT_EQ(xmlEscape("a&b'c<d>e\"f"), "a&amp;b&#39;c&lt;d&gt;e&#34;f");
  EXPECT_EQ(xmlEscape("Åkervägen 3\t;%#\n"), "Åkervägen 3\t;%#\n");
}

TEST(XMLTextTest, RefusesWhatXMLCannotCarry) {
  // XML 1.0 allows only tab, CR and LF below 0x20, so BEL and ESC are refused. 0xff occurs nowhere
  // in UTF-8, and 0xc3 opens a two-byte sequence that is cut short here. The NUL case passes its
  // length, 3, because a plain literal would end at the NUL and leave the valid text "a".
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {"Storgatan", true},
      {"tab\tcr\rlf\n", true},
      {"Umeå", true},
      {"", true},
      {std::string("a\0b", 3), false},
      {"bell\x07", false},
      {"esc\x1b", false},
      {"bad\xff", false},
      {"cut\xc3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = checkXMLText("street", c.value);
    EXPECT_EQ(got.has_value(), c.ok);
  }
}

TEST(MessageIDTest, FormatAndLowerCaseActor) {
  using namespace std::chrono;
  // Seven milliseconds must come out as .007, which shows that the fraction is padded to three
  // digits.
  const auto at = sys_days{year{2025} / 3 / 1} + hours{13} + minutes{5} + seconds{9} + milliseconds{7};
  EXPECT_EQ(formatMessageID(time_point_cast<milliseconds>(at), "Korvane.SE"), "2025-03-01T13:05:09.007Z@korvane.se");
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z@mixed\.case\.actor)");
  EXPECT_TRUE(std::regex_match(nebiMessageID("Mixed.CASE.Actor"), form));
}

// Ids of one actor differ only in their millisecond timestamp, so 8 threads with 2000 ids each
// need 16,000 different milliseconds, 16 seconds' worth. Reading the clock alone would give
// duplicates as soon as two calls fell in the same millisecond.
TEST(MessageIDTest, NoDuplicatesAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  // Sized before the threads start, so each thread writes to its own element and the outer vector
  // never reallocates; no lock is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      ids[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(nebiMessageID("actor"));
    });
  }
  // The lists may be read without a lock only once every writer has ended.
  for (auto& t : threads) t.join();
  std::set<std::string> seen;
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z@actor)");
  for (const auto& list : ids) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      ASSERT_TRUE(std::regex_match(list[i], form)) << list[i];
      EXPECT_TRUE(seen.insert(list[i]).second) << "duplicate " << list[i];
      // Each thread sees its ids in increasing order.
      if (i > 0) {
        // Each field has a fixed width and runs from year to millisecond, so comparing the strings
        // compares the times.
        EXPECT_LT(list[i - 1], list[i]);
      }
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace korvane::telia
