#include "web/page/PageAssets.h"

#include "web/page/PageAssetTable.h"

const TPageAsset* FindPageAsset(std::string_view path) {
  // A handful of assets: a linear search costs less than building a map, and
  // needs nothing to be made before main.
  for (const TPageAsset& asset : PageAssetTable()) {
    if (path == asset.path) return &asset;
  }
  return nullptr;
}
