#pragma once

#include <cstddef>
#include <span>

#include "web/page/PageAssets.h"

// Every asset of the page, as the build embedded them (the generated
// PageAssetData.cpp in the build folder): FindPageAsset looks them up, and
// the tests go through all of them.
std::span<const TPageAsset> PageAssetTable();
