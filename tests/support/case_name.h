// Names parameterised tests after their cases' own descriptions (the
// `name` field of the case), with anything but letters and digits as '_'.
#pragma once

#include <cctype>
#include <string>

namespace kelsrc_test {

struct CaseName {
    template <typename Info>
    std::string operator()(const Info &info) const {
        std::string n = info.param.name;
        for (char &ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    }
};

}  // namespace kelsrc_test
