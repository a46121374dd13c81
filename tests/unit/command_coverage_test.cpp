// Every granted command key has a handler, so no granted call answers "not found". The groups
// still to be built are listed apart; each must shrink away once its handlers exist.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "framework/app.h"
#include "framework/command.h"
#include "framework/plugin.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/shell.h"
#include "framework/plugins/updater.h"
#include "orvantine/app_context.h"

namespace {

const std::set<std::string> kGroupsStillToBuild = {};

std::string group_of(const std::string& key) {
    auto start = key.find(':') + 1;
    return key.substr(start, key.find('|') - start);
}

TEST(CommandCoverage, EveryGrantedKeyHasAHandler) {
    // The plug-ins as the shell registers them.
    auto builder = fw::new_app_builder();
    fw::add_plugin(builder, fw::plugins::shell::init());
    fw::add_plugin(builder, fw::plugins::notification::init());
    fw::add_plugin(builder, fw::plugins::updater::Builder().build());
    auto app = fw::build_app(std::move(builder), orvantine::load_app_context(fw::AssetCatalog{}));
    ASSERT_TRUE(app) << app.error().text();
    auto keys = fw::command_keys(*app);
    const std::set<std::string> handled(keys.begin(), keys.end());

    std::map<std::string, int> missing_in_group;
    int granted_built = 0;
    for (const auto& [key, grants] : fw::app_context(*app).access_authority.granted_commands()) {
        auto group = group_of(key);
        if (kGroupsStillToBuild.contains(group)) {
            if (!handled.contains(key)) ++missing_in_group[group];
            continue;
        }
        ++granted_built;
        EXPECT_TRUE(handled.contains(key)) << key << " is granted but has no handler";
    }
    // app 7, event 4, image 5, menu 22, path 8, resources 1, tray 11, webview 4, window 34;
    // notification 16, shell 4, updater 4: all 120.
    EXPECT_EQ(granted_built, 120);
    for (const auto& group : kGroupsStillToBuild) {
        EXPECT_GT(missing_in_group[group], 0)
            << "every granted command of \"" << group
            << "\" has a handler now: take it off the list of groups still to build";
    }
}

}  // namespace
