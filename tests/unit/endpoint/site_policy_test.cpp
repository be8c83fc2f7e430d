#include "endpoint/site_policy.h"

#include <gtest/gtest.h>

#include <chrono>

#include "endpoint/refusal_log.h"

namespace tavenly {
namespace {

TEST(NormaliseOrigin, ComparesSitesAsBrowsersSendThem) {
  struct Case {
    const char* origin;
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://shop.example", "https://shop.example"},
      {"https://Shop.Example:443", "https://shop.example"},
      {"HTTPS://SHOP.EXAMPLE/", "https://shop.example"},
      {"http://shop.example:80", "http://shop.example"},
      {"http://shop.example:443", "http://shop.example:443"},
      {"https://shop.example:8443", "https://shop.example:8443"},
      {"https://shop.example:08443", "https://shop.example:8443"},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"null", nullptr},
      {"", nullptr},
      {"file:///home/user/page.html", nullptr},
      {"chrome-extension://abcdef", nullptr},
      {"https://", nullptr},
      {"https://shop.example/path", nullptr},
      {"https://shop.example?x=1", nullptr},
      {"https://shop.example#top", nullptr},
      {"https://user@shop.example", nullptr},
      {"https://shop.example:99999", nullptr},
      {"https://shop.example:", nullptr},
      {"https://sh%6Fp.example", nullptr},
      {"shop.example", nullptr},
  };
  for (const auto& c : cases) {
    auto normal = normaliseOrigin(c.origin);
    if (c.expected == nullptr) {
      EXPECT_FALSE(normal) << c.origin;
      if (!normal) {
        EXPECT_EQ(normal.error(), std::string("not a site origin: ") + c.origin);
      }
    } else {
      ASSERT_TRUE(normal) << c.origin << ": " << normal.error();
      EXPECT_EQ(*normal, c.expected) << c.origin;
    }
  }
}

TEST(JudgeSite, DecisionTable) {
  const auto policy = [](SiteMode mode) {
    return siteAccessFrom(siteModeName(mode), {"https://Shop.Example:443", "https://both.example"},
                          {"https://evil.example", "https://both.example"}, SiteMode::any);
  };
  struct Case {
    SiteMode mode;
    std::optional<std::string_view> origin;
    SiteVerdict expected;
  };
  const Case cases[] = {
      // A program on this machine sends no Origin: no mode applies to it.
      {SiteMode::list, std::nullopt, SiteVerdict::admit},
      {SiteMode::ask, std::nullopt, SiteVerdict::admit},
      {SiteMode::any, "https://evil.example", SiteVerdict::admit},
      {SiteMode::any, "null", SiteVerdict::admit},
      {SiteMode::list, "https://shop.example", SiteVerdict::admit},
      {SiteMode::list, "https://SHOP.example:443", SiteVerdict::admit},
      {SiteMode::list, "https://other.example", SiteVerdict::refuse},
      {SiteMode::list, "https://evil.example", SiteVerdict::refuse},
      {SiteMode::list, "https://both.example", SiteVerdict::refuse},
      {SiteMode::list, "http://shop.example", SiteVerdict::refuse},
      {SiteMode::list, "null", SiteVerdict::refuse},
      {SiteMode::ask, "https://shop.example", SiteVerdict::admit},
      {SiteMode::ask, "https://evil.example", SiteVerdict::refuse},
      {SiteMode::ask, "https://both.example", SiteVerdict::refuse},
      {SiteMode::ask, "https://other.example", SiteVerdict::ask},
      {SiteMode::ask, "null", SiteVerdict::refuse},
      {SiteMode::ask, "", SiteVerdict::refuse},
      {SiteMode::ask, "https://shop.example/x", SiteVerdict::refuse},
  };
  for (const auto& c : cases) {
    std::string site;
    EXPECT_EQ(judgeSite(policy(c.mode), c.origin, site), c.expected)
        << siteModeName(c.mode) << " " << c.origin.value_or("(no Origin)");
  }
  std::string site;
  (void)judgeSite(policy(SiteMode::ask), "https://Other.Example:443", site);
  EXPECT_EQ(site, "https://other.example");
}

TEST(SiteAccessFrom, UsesTheDefaultWhenUnsetAndTheStrictestModeForASlip) {
  std::vector<std::string> problems;
  EXPECT_EQ(siteAccessFrom("", {}, {}, SiteMode::ask, &problems).mode, SiteMode::ask);
  EXPECT_EQ(siteAccessFrom("", {}, {}, SiteMode::any, &problems).mode, SiteMode::any);
  EXPECT_EQ(siteAccessFrom("any", {}, {}, SiteMode::ask, &problems).mode, SiteMode::any);
  EXPECT_TRUE(problems.empty());

  const SiteAccess slip = siteAccessFrom("Any", {"https://ok.example", "not a site"}, {}, SiteMode::ask, &problems);
  EXPECT_EQ(slip.mode, SiteMode::list);
  EXPECT_EQ(slip.allowed, (std::set<std::string, std::less<>>{"https://ok.example"}));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("sitePolicy \"Any\""), std::string::npos);
  EXPECT_NE(problems[1].find("allowedSites: not a site origin: not a site"), std::string::npos);
}

TEST(RefusalLog, LogsASiteOncePerMinuteAndCountsTheRest) {
  auto now = std::chrono::steady_clock::time_point{};
  RefusalLog log(4, [&] { return now; });
  EXPECT_EQ(log.note("https://a.example", "127.0.0.1:1"), "Site not allowed: https://a.example from 127.0.0.1:1");
  EXPECT_FALSE(log.note("https://a.example", "127.0.0.1:2"));
  EXPECT_FALSE(log.note("https://a.example", "127.0.0.1:3"));
  EXPECT_TRUE(log.note("https://b.example", "127.0.0.1:4"));
  now += std::chrono::seconds(59);
  EXPECT_FALSE(log.note("https://a.example", "127.0.0.1:5"));
  now += std::chrono::seconds(1);
  EXPECT_EQ(log.note("https://a.example", "127.0.0.1:6"),
            "Site not allowed: https://a.example from 127.0.0.1:6 (3 more since the last line)");
}

TEST(RefusalLog, AFloodOfInventedSitesStaysBoundedAndQuiet) {
  auto now = std::chrono::steady_clock::time_point{};
  RefusalLog log(8, [&] { return now; });
  size_t lines = 0;
  for (int i = 0; i < 10000; ++i) {
    if (log.note("https://x" + std::to_string(i) + ".example", "127.0.0.1:1")) ++lines;
  }
  EXPECT_EQ(log.size(), 8u);
  // Eight sites of their own, then one line for all the others this minute.
  EXPECT_EQ(lines, 9u);
  now += RefusalLog::kInterval;
  auto line = log.note("https://late.example", "127.0.0.1:1");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "Site not allowed: https://late.example from 127.0.0.1:1");
  EXPECT_LE(log.size(), 8u);
}

}  // namespace
}  // namespace tavenly
