#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "web/page/PageAssetTable.h"
#include "web/page/PageAssets.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string_view Bytes(const TPageAsset& asset) {
  return std::string_view(reinterpret_cast<const char*>(asset.data), asset.size);
}

struct TExpectedAsset {
  const char* path;
  const char* contentType;
  std::string file;  // what the build embedded it from
};

const std::string kSource = COMBRIDGE_WEB_PAGE_SOURCE_DIR;
const std::string kNpm = COMBRIDGE_WEB_PAGE_NPM_DIR;

const TExpectedAsset kExpected[] = {
    {"/", "text/html; charset=utf-8", kSource + "/index.html"},
    {"/assets/page.css", "text/css; charset=utf-8", kSource + "/page.css"},
    {"/assets/page.js", "text/javascript; charset=utf-8", kSource + "/page.js"},
    {"/assets/xterm.js", "text/javascript; charset=utf-8", kNpm + "/@xterm/xterm/lib/xterm.js"},
    {"/assets/xterm.css", "text/css; charset=utf-8", kNpm + "/@xterm/xterm/css/xterm.css"},
    {"/assets/addon-fit.js", "text/javascript; charset=utf-8", kNpm + "/@xterm/addon-fit/lib/addon-fit.js"},
};

// Each asset is found at its path with its type, and holds the file it came
// from byte for byte (a stale or cut embedding shows here).
TEST(PageAssetsTest, EachAssetHoldsItsFileWithItsType) {
  for (const TExpectedAsset& expected : kExpected) {
    SCOPED_TRACE(expected.path);
    const TPageAsset* asset = FindPageAsset(expected.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_STREQ(asset->path, expected.path);
    EXPECT_STREQ(asset->contentType, expected.contentType);
    const std::string file = ReadFile(expected.file);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(asset->size, file.size());
    EXPECT_TRUE(Bytes(*asset) == file) << "the embedded bytes differ from " << expected.file;
  }
}

TEST(PageAssetsTest, TheTableHoldsTheseAssetsAndNoOthers) {
  std::set<std::string> expected;
  for (const TExpectedAsset& asset : kExpected) expected.insert(asset.path);
  std::set<std::string> embedded;
  for (const TPageAsset& asset : PageAssetTable()) {
    EXPECT_TRUE(embedded.insert(asset.path).second) << asset.path << " is embedded twice";
  }
  EXPECT_EQ(embedded, expected);
}

TEST(PageAssetsTest, OtherPathsFindNothing) {
  for (const char* path :
       {"", "//", "/index.html", "/assets", "/assets/", "/assets/page.js/", "/assets/../assets/page.js",
        "/ASSETS/page.js", "/assets/page.js?v=1", "assets/page.js", "/assets/xterm.js.map", "/api/status"}) {
    EXPECT_EQ(FindPageAsset(path), nullptr) << path;
  }
  // A path is compared whole, not up to an embedded NUL.
  EXPECT_EQ(FindPageAsset(std::string_view("/\0x", 3)), nullptr);
}

// Every value of a src="..." or href="..." attribute in the markup.
std::set<std::string> References(const std::string& html) {
  // A plain scan rather than std::regex, which GCC 12 warns about (a false
  // maybe-uninitialized inside <regex>) in the sanitizer builds.
  std::set<std::string> found;
  for (const std::string_view attribute : {" src=\"", " href=\""}) {
    for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
      const std::size_t start = at + attribute.size();
      const std::size_t end = html.find('"', start);
      if (end == std::string::npos) break;
      found.insert(html.substr(start, end - start));
    }
  }
  return found;
}

TEST(PageAssetsTest, ReferencesAreFoundInMarkup) {
  EXPECT_EQ(References("<link rel=\"a\" href=\"/x.css\"><script src=\"/y.js\"></script><img src=\"\">"),
            (std::set<std::string>{"/x.css", "/y.js", ""}));
  EXPECT_EQ(References("<p>no reference, nor data-src=\"/z\"</p>"), std::set<std::string>{});
}

// The page loads every other asset, and nothing that is not embedded: a
// renamed file or a forgotten one fails here rather than in a browser.
TEST(PageAssetsTest, TheIndexReferencesExactlyTheEmbeddedAssets) {
  const TPageAsset* index = FindPageAsset("/");
  ASSERT_NE(index, nullptr);
  const std::set<std::string> referenced = References(std::string(Bytes(*index)));
  for (const std::string& target : referenced) {
    EXPECT_NE(FindPageAsset(target), nullptr) << "the index refers to " << target << ", which is not embedded";
  }
  std::set<std::string> others;
  for (const TPageAsset& asset : PageAssetTable()) {
    if (std::string_view(asset.path) != "/") others.insert(asset.path);
  }
  EXPECT_EQ(referenced, others);
}

}  // namespace
