// The program serving the test fixture page instead of the embedded one.
#include "app/startup/run.hpp"
#include "framework/assets/asset_table.hpp"

namespace trelmora::assets {
const AssetTableData& e2e_fixture_assets();
}

int main(int argc, char** argv) {
  return trelmora::app::run(
      argc, argv, {.page = &trelmora::assets::e2e_fixture_assets(), .app_config_json = {}});
}
