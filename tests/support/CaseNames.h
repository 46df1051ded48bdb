#pragma once
// Names for the cases of parameterised tests, so that a run lists
// Grids/SarnovelPlanesDrawTest.X/Hex25x20Max instead of .../0 and a dump of
// the parameter's bytes.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

/// text as one CamelCase word of letters and digits (all GoogleTest takes):
/// every run of other characters ends a word, and the next word starts with
/// a capital. "hex 25x20 max" gives Hex25x20Max.
inline std::string CamelCaseName(std::string_view text)
{
    std::string name;
    bool wordStart = true;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) || u > 127) {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(u)) : c;
        wordStart = false;
    }
    return name.empty() ? std::string("Case") : name;
}

/// The name generator of INSTANTIATE_TEST_SUITE_P for parameters that print
/// readably (a PrintTo, or a string): the printed case as CamelCaseName.
struct NamedByPrintedCase {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return CamelCaseName(::testing::PrintToString(info.param));
    }
};
