#include "common/frontend_files.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tavenly {
namespace {

TEST(FrontendFiles, PageAndEveryAssetItLoadsAreEmbedded) {
  if (!TAVENLY_FRONTEND_EMBEDDED) GTEST_SKIP() << "built with TAVENLY_FRONTEND=OFF";
  const auto page = frontendFile("index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html(*page);
  // No <title>: a desktop window keeps the title its process gave it, and a browser tab is
  // named by the page once it runs.
  EXPECT_EQ(html.find("<title>"), std::string::npos);
  EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);

  // The page is served both at the shell's root and under /ui/, so it must name its assets
  // relatively; each one it names must be in the program.
  const std::regex asset(R"re((src|href)="\./(assets/[^"]+)")re");
  int scripts = 0;
  int styles = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), asset); it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[2];
    const auto data = frontendFile(path);
    ASSERT_TRUE(data.has_value()) << path;
    EXPECT_FALSE(data->empty()) << path;
    if (path.ends_with(".js")) ++scripts;
    if (path.ends_with(".css")) ++styles;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
}

TEST(FrontendFiles, UnknownPathsAreAbsent) {
  for (const char* path : {"", "/index.html", "dist/index.html", "../CMakeLists.txt", "assets/"}) {
    EXPECT_FALSE(frontendFile(path).has_value()) << path;
  }
}

TEST(FrontendMediaType, ModuleScriptsAndStylesGetTheirExactTypes) {
  EXPECT_EQ(frontendMediaType("index.html"), "text/html");
  EXPECT_EQ(frontendMediaType("assets/index-1a2b3c.js"), "text/javascript");
  EXPECT_EQ(frontendMediaType("assets/index-1a2b3c.css"), "text/css");
  EXPECT_EQ(frontendMediaType("assets/logo.svg"), "image/svg+xml");
  EXPECT_EQ(frontendMediaType("assets/font.woff2"), "font/woff2");
  EXPECT_EQ(frontendMediaType("assets/js"), "application/octet-stream");
  EXPECT_EQ(frontendMediaType("README"), "application/octet-stream");
}

}  // namespace
}  // namespace tavenly
