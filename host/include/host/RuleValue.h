#pragma once
#include <string>

// A rule value the host gathers for its batch threshold check; devices only count and hand them back.
struct rule_value {
    std::string signalId;
    float value = 0.0f;
    int level = 0;
};
