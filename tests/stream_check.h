// SPDX-License-Identifier: Apache-2.0
// Framing checks for the filters' standard output: a printer must never get a malformed stream.
#pragma once

#include <string>
#include <string_view>

// Both return an empty string for a well-formed job, otherwise what is wrong and where.

// Reset and remote-mode entry; whole known packets with their fixed parameter counts; remote-mode
// exit; CR LF FF exactly when a page command was accepted; a final reset; nothing after it.
std::string checkRemoteModeStream(std::string_view bytes);

// The 16-byte start header; only the six known "@" lines; "BJLEND\n"; nothing after it.
std::string checkBjlStream(std::string_view bytes);

// What maintremotejet writes on standard error after its ink level queries: each line one of
// the fixed warnings, a supply alert set or cleared ("STATE: "), or an "ATTR: " line of marker
// colours, high levels (100), levels (-2 or 0 to 100), low levels (one percent), names and types
// that line up, one to sixteen inks, in printable ASCII. Empty when all are.
std::string checkLevelsMessages(std::string_view text);
