// The table of the built page compiled into the program (generated from web/build at build time).
#pragma once

#include "framework/assets/asset_table.hpp"

namespace trelmora::assets {

const AssetTableData& embedded_page_assets();

}  // namespace trelmora::assets
