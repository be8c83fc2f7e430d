#include <gtest/gtest.h>

#include "common/log_text.h"
#include "net/close_reason.h"
#include "printing/print_log_line.h"

namespace tavenly {
namespace {

TEST(EscapeForLog, ControlCharactersCannotForgeLines) {
  EXPECT_EQ(escapeForLog("plain name"), "plain name");
  EXPECT_EQ(escapeForLog("a\nb\r\tc"), "a\\nb\\r\\tc");
  EXPECT_EQ(escapeForLog(std::string_view("x\0y\x1b\x7f", 5)), "x\\x00y\\x1b\\x7f");
  EXPECT_EQ(escapeForLog("Drucker \xC3\xA4 \xE6\x89\x93"), "Drucker \xC3\xA4 \xE6\x89\x93");  // UTF-8 kept
}

TEST(EscapeForLog, ClientTextsInLogLines) {
  EXPECT_EQ(printingLogLine("Invoice", documentSizeText(1234), "PDF"),
            "Printing job 'Invoice': PDF of 1234 bytes to PDF");
  EXPECT_EQ(printingLogLine("", "/tmp/tavenly-1.pdf", "Office"), "Printing PDF file: /tmp/tavenly-1.pdf to Office");
  EXPECT_EQ(escapeForLog("c1 \xC2\x85 next line"), "c1 \\u0085 next line");
  // A close frame without a code is "no status received".
  EXPECT_EQ(describeClose(boost::beast::websocket::close_reason()), "websocket: close 1005 (no status)");
  EXPECT_EQ(describeClose(boost::beast::websocket::close_reason(std::uint16_t{1000})),
            "websocket: close 1000 (normal)");
  boost::beast::websocket::close_reason custom(std::uint16_t{4000});
  custom.reason = "bye\nnow";
  EXPECT_EQ(describeClose(custom), "websocket: close 4000: bye\\nnow");
}

TEST(ShortenForLog, CutsOnWholeCharactersAndNamesTheSize) {
  const std::string marker(kShortenedMarker);
  EXPECT_EQ(shortenForLog("short", 5), "short");
  EXPECT_EQ(shortenForLog("abcdef", 4), "abcd" + marker + "6 bytes]");
  // "\xE6\x89\x93" is one character: a cap inside it keeps none of it.
  EXPECT_EQ(shortenForLog("ab\xE6\x89\x93"
                          "cd",
                          4),
            "ab" + marker + "7 bytes]");
  EXPECT_EQ(shortenForLog("ab\xE6\x89\x93"
                          "cd",
                          5),
            "ab\xE6\x89\x93" + marker + "7 bytes]");
  // A run of stray continuation bytes is cut near the cap, not before all of it.
  EXPECT_EQ(shortenForLog("a" + std::string(20, '\x80'), 10), "a" + std::string(6, '\x80') + marker + "21 bytes]");
}

}  // namespace
}  // namespace tavenly
