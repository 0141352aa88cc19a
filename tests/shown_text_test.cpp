// SPDX-License-Identifier: Apache-2.0
// What lpmaint shows of text from outside: no control character reaches a terminal raw, and
// every other character is kept as it is.
#include "shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, ControlCharactersAreEscapedAndTheRestKept) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"Light Cyan", "Light Cyan"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},  // a window title
        {"\x1b[2J", "\\x1B[2J"},                     // clears the screen
        {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},       // breaks a line-per-item form
        {"del\x7f", "del\\x7F"},                     // DEL
        {"c1 \xc2\x9b"
         "2J",
         "c1 \\u009B2J"},           // CSI as a UTF-8 C1 control
        {"raw \x9b", "raw \\x9B"},  // a lone C1 byte
        {"Cyan \xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8",
         "Cyan \xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8"},
        {"\xc0\xaf overlong, \xed\xa0\x80 surrogate",
         "\\xC0\\xAF overlong, \\xED\\xA0\\x80 surrogate"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"back\\slash", "back\\\\slash"},  // so that an escape in the text cannot pass for one
    };
    for (const Case& c : cases) EXPECT_EQ(shownText(c.text), c.shown) << c.text;
}

// An error line mixes what lpmaint was given with texts the scheduler's answer already showed
// escaped: each is escaped once.
TEST(ShownText, AnErrorLineEscapesEachPartOnce) {
    const std::string fromScheduler = shownText("paper \\x1B jam\x1b[2J");
    EXPECT_EQ(shownControls("q-\x1b: " + fromScheduler), "q-\\x1B: paper \\\\x1B jam\\x1B[2J");
}

}  // namespace
