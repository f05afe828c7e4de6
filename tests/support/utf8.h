#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace sorafuda::testing {

inline bool is_wellformed_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();  // nlohmann refuses to write ill-formed UTF-8
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

}  // namespace sorafuda::testing
