/*
 * Checks how parsed JSON becomes a PrintRequest: names are matched, nulls skipped, types enforced
 * and integers read by the caller's NumberMode. All tests but the last go through decode(), which
 * parses a text and passes the value on; the last hands over a value it built itself, to follow
 * the memory of the content. Decoding yields a request or an error, so the tests check ok() before
 * they read members.
 */
#include "jobs/print_request.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <limits>

namespace tavenly {
namespace {

// Malformed text makes boost::json::parse throw, so a slip in a test's JSON shows up as an
// exception and not as a refused request.
Result<PrintRequest> decode(const char* json, NumberMode mode = NumberMode::IntegerLiteral) {
  return decodePrintRequest(boost::json::parse(json), mode);
}

// The values all differ, so two members mixed up with each other would show.
TEST(DecodePrintRequest, ReadsEveryMemberOfEveryGroup) {
  Result<PrintRequest> request = decode(R"({
    "printer": "Office", "content": "JVBERg==", "key": "k",
    "job": {"name": "Invoice", "copies": 3, "intervalMs": 1000},
    "pages": {"range": "1-3,5", "set": "odd"},
    "layout": {"scale": "fit", "orientation": "landscape"},
    "color": {"mode": "gray"}, "sides": {"mode": "duplex"},
    "paper": {"size": "A4"}, "tray": {"bin": "2"}})");
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request->Printer, "Office");
  EXPECT_EQ(request->Content, "JVBERg==");
  EXPECT_EQ(request->Key, "k");
  EXPECT_EQ(request->Job.Name, "Invoice");
  EXPECT_EQ(request->Job.Copies, 3);
  EXPECT_EQ(request->Job.IntervalMs, 1000);
  EXPECT_EQ(request->Pages.Range, "1-3,5");
  EXPECT_EQ(request->Pages.Set, "odd");
  EXPECT_EQ(request->Layout.Scale, "fit");
  EXPECT_EQ(request->Layout.Orientation, "landscape");
  EXPECT_EQ(request->Color.Mode, "gray");
  EXPECT_EQ(request->Sides.Mode, "duplex");
  EXPECT_EQ(request->Paper.Size, "A4");
  EXPECT_EQ(request->Tray.Bin, "2");
}

// The exact spelling stands between two loose ones, so neither a first-match nor a last-match rule
// would pass.
TEST(DecodePrintRequest, MatchesNamesWithoutRegardToCasePreferringTheExactOne) {
  Result<PrintRequest> request = decode(R"({
    "PRINTER": "Upper", "Job": {"Copies": 2, "INTERVALMS": 5},
    "Content": "loose", "content": "exact", "CONTENT": "loose again",
    "paper": {"SIZE": "letter"}})");
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request->Printer, "Upper");
  EXPECT_EQ(request->Job.Copies, 2);
  EXPECT_EQ(request->Job.IntervalMs, 5);
  EXPECT_EQ(request->Content, "exact");
  EXPECT_EQ(request->Paper.Size, "letter");
}

// Null counts as absent at the top, for a group and for a member. The resulting 0 copies is no
// error here; the processor prints one copy for it.
TEST(DecodePrintRequest, NullsMissingAndUnknownMembersLeaveEmptyValues) {
  for (const char* json : {"null", "{}", R"({"type": "print", "task_id": 7, "cmd": "print_task", "extra": [1, {}]})",
                           R"({"printer": null, "job": null, "paper": {"size": null}, "tray": {"other": 1}})",
                           R"({"job": {"copies": null, "intervalMs": null}})"}) {
    Result<PrintRequest> request = decode(json);
    ASSERT_TRUE(request.ok()) << json << ": " << request.error();
    EXPECT_EQ(request->Printer, "") << json;
    EXPECT_EQ(request->Job.Copies, 0) << json;
    EXPECT_EQ(request->Job.IntervalMs, 0) << json;
    EXPECT_EQ(request->Paper.Size, "") << json;
    EXPECT_EQ(request->Tray.Bin, "") << json;
  }
}

TEST(DecodePrintRequest, WrongJsonTypeFailsTheWholeDecoding) {
  const char* cases[] = {
      R"({"job": {"copies": "3"}})",
      R"({"job": {"copies": true}})",
      R"({"content": {"a": 1}})",
      R"({"printer": 5})",
      R"({"key": false})",
      R"({"job": "Invoice"})",
      R"({"paper": ["A4"]})",
      R"({"tray": {"bin": 2}})",
      R"({"Pages": {"Range": [1, 3]}})",
      R"([{"printer": "Office"}])",
      R"("text")",
      R"(42)",
  };
  for (const char* json : cases) {
    // WholeValue widens which numbers are accepted, not which types: the string "3" is refused in
    // both modes.
    for (NumberMode mode : {NumberMode::IntegerLiteral, NumberMode::WholeValue}) {
      EXPECT_FALSE(decode(json, mode).ok()) << json;
    }
  }
  // A good printer member does not save the request, and the error names the path of the member
  // that failed.
  Result<PrintRequest> failed = decode(R"({"printer": "Office", "job": {"copies": "3"}})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "cannot decode job.copies: expected an integer, got a string");
}

struct NumberCase {
  // Kept as JSON text, because 2 and 2.0 parse to different kinds of value.
  const char* copies;
  std::optional<int64_t> literalMode;  // nothing: refused
  std::optional<int64_t> wholeMode;
};

// IntegerLiteral takes only numbers written as integers; WholeValue also takes 2.0 or 1e3, whose
// value is whole. Both stop at the int64_t range: 9223372036854775807 fits, one more is refused.
// 4611686018427387904.0 is 2 to the power 62, which a double holds exactly.
TEST(DecodePrintRequest, IntegerMembersFollowTheCallersNumberMode) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const NumberCase cases[] = {
      {"2", 2, 2},
      {"-5", -5, -5},
      {"-0", 0, 0},
      {"2.0", std::nullopt, 2},
      {"1e3", std::nullopt, 1000},
      {"-1E2", std::nullopt, -100},
      {"2.5", std::nullopt, std::nullopt},
      {"1e-1", std::nullopt, std::nullopt},
      {"9223372036854775807", kMax, kMax},
      {"-9223372036854775808", kMin, kMin},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"1e19", std::nullopt, std::nullopt},
      {"-1e19", std::nullopt, std::nullopt},
      {"4611686018427387904.0", std::nullopt, int64_t{4611686018427387904}},
  };
  for (const NumberCase& c : cases) {
    const std::string json = std::string(R"({"job": {"copies": )") + c.copies + "}}";
    for (auto [mode, expected] :
         {std::pair{NumberMode::IntegerLiteral, c.literalMode}, std::pair{NumberMode::WholeValue, c.wholeMode}}) {
      Result<PrintRequest> request = decode(json.c_str(), mode);
      if (expected) {
        ASSERT_TRUE(request.ok()) << c.copies << ": " << request.error();
        EXPECT_EQ(request->Job.Copies, *expected) << c.copies;
      } else {
        // The streamed text is evaluated only when the expectation fails, that is, when request
        // holds a value to read.
        EXPECT_FALSE(request.ok()) << c.copies << " decoded as " << request->Job.Copies;
      }
    }
  }
}

TEST(DecodePrintRequest, ATakenMessageHandsItsDocumentOverWithoutACopy) {
  boost::json::value message = {{"printer", "PDF"}, {"CONTENT", std::string(100000, 'A')}};
  // Read before the move hands the text away. At 100000 characters it lies on the heap, so the
  // buffer can change owner and keep its address; a short text could be stored inside the string
  // object itself.
  const char* text = message.at("CONTENT").as_string().data();
  Result<PrintRequest> request = decodePrintRequest(std::move(message), NumberMode::WholeValue);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->Content.size(), 100000U);
  EXPECT_EQ(request->Content.data(), text);
}

}  // namespace
}  // namespace tavenly
