// Tables of cases as parameterised tests, so that every row reports on its own.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace rows {

// A row's label as a test name: letters and digits stay, the rest becomes '_'.
inline std::string test_name(const std::string& label) {
    std::string name;
    for (char c : label)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Names each row after its `name`.
struct ByName {
    template <class Row> std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return test_name(info.param.name);
    }
};

} // namespace rows
