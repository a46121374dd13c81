#pragma once

// Command steps for tables of page calls whose replies are matched loosely: a step names the
// command, its arguments and either the value's members that matter or the exact failure text.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/page_calls.h"

namespace testing_support {

// Every member of `expected` is in `actual` with a matching value; arrays match element-wise and
// in length.
bool matches(const nlohmann::json& actual, const nlohmann::json& expected);

struct Step {
    std::string cmd;  // "plugin:<group>|<name>", or a name of the step table's group
    nlohmann::json args;
    nlohmann::json value = nullptr;  // what the value must match when the call succeeds
    std::string error;               // the exact failure text, when the call fails
    std::string kind = "";           // the failure's kind, when it matters
};

// Runs the shell, makes the calls in order (a bare name gets "plugin:<group>|"), and checks each
// reply with gtest expectations.
void run_steps(const std::string& group, const std::vector<Step>& steps);

}  // namespace testing_support
