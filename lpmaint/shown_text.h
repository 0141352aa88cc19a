// SPDX-License-Identifier: Apache-2.0
// Text from outside (printers, filters, the scheduler) made safe to show on a terminal.
#pragma once

#include <string>

// The text with every control character escaped, so that none reaches a terminal raw: C0 bytes
// (line feed and tab too), DEL and C1 code points become \xHH (C1 in UTF-8: \u0080 to \u009F),
// a backslash becomes \\, and bytes that are not UTF-8 become \xHH. Anything else is kept.
std::string shownText(const std::string& text);

// The same for a line that may hold text already shown with shownText() (a message built from
// the scheduler's texts): control characters and bytes that are not UTF-8 are escaped as above,
// but a backslash is kept as it is, so that nothing is escaped twice.
std::string shownControls(const std::string& text);
