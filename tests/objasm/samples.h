// Object descriptions that several tests assemble.
#pragma once

#include <string>

namespace objasm_samples {

// main sums 1..1000 into s, hands s to the one-argument built-in `report`
// and ends through the built-in exit.
inline std::string sum_to_a_thousand(const std::string &report)
{
    return R"(
        object
        var i long
        var s long
        function main locals i s
            PUSH s
            PUSHBYTE 0
            MOVE
            PUSH i
            PUSHBYTE 1
            MOVE
        loop:
            XXY_ADD s i
            X_INCR i
            PUSH i
            PUSHINT 1000
            CBLE loop
            PUSH s
            JSR_P )" + report + R"( 1
            JSR_0P exit
            RET
        end
    )";
}

}  // namespace objasm_samples
