// A stand-in for the page until the real one is embedded here: one small
// document at "/" that says where the view's answers are.
#include "web/page/PageAssets.h"

namespace {

constexpr unsigned char kIndex[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>combridge</title></head>\n"
    "<body><h1>combridge</h1><p>The page is not built into this program yet. The view answers at "
    "<a href=\"/api/status\">/api/status</a> and <a href=\"/metrics\">/metrics</a>.</p></body></html>\n";

// Without the terminating NUL of the literal.
constexpr TPageAsset kAssets[] = {{"/", "text/html; charset=utf-8", kIndex, sizeof kIndex - 1}};

}  // namespace

const TPageAsset* FindPageAsset(std::string_view path) {
  for (const TPageAsset& asset : kAssets) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}
