// SPDX-License-Identifier: Apache-2.0
// The stream checker rejects what a printer would choke on, so that its approval means something.
#include "stream_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Explicit lengths are needed because the literals hold zero bytes, where the constructor without
// a count would stop.
const std::string prologue("\x1B@\x1B(R\x08\x00\x00REMOTE1", 15);
const std::string exitMode("\x1B\x00\x00\x00", 4);
const std::string clean("CH\x02\x00\x00\x00", 6);
// A VI directly followed by its required NC; VI prints a page, so a stream holding it must have
// the page end.
const std::string selfTest =
    std::string("VI\x02\x00\x00\x00", 6) + std::string("NC\x02\x00\x00\x00", 6);

struct StreamCase {
    const char* name;
    std::string bytes;
    bool wellFormed;
};

// In "page end without a page", CH sets no page, so CR LF FF stands where the final reset must be.
// "cut packet" stops one byte short of CH's two parameters.
const StreamCase remoteCases[] = {
    {"empty job", prologue + exitMode + "\x1B@", true},
    {"page job", prologue + selfTest + exitMode + "\r\n\f\x1B@", true},
    {"nothing", "", false},
    {"page end without a page", prologue + clean + exitMode + "\r\n\f\x1B@", false},
    {"page without page end", prologue + selfTest + exitMode + "\x1B@", false},
    {"unknown packet", prologue + "XX" + std::string("\x00\x00", 2) + exitMode + "\x1B@", false},
    {"wrong count", prologue + std::string("CH\x03\x00\x00\x00\x00", 7) + exitMode + "\x1B@",
     false},
    {"half a pair", prologue + selfTest.substr(0, 6) + exitMode + "\x1B@", false},
    {"cut packet", prologue + clean.substr(0, 5), false},
    {"no final reset", prologue + exitMode, false},
    {"bytes after the reset", prologue + exitMode + "\x1B@\n", false},
};

TEST(StreamCheck, RemoteMode) {
    for (const StreamCase& c : remoteCases) {
        SCOPED_TRACE(c.name);
        // Only whether a problem was reported is compared, not its text or offset.
        EXPECT_EQ(checkRemoteModeStream(c.bytes).empty(), c.wellFormed);
    }
}

const std::string header("\x1B[K\x02\x00\x00\x1F"
                         "BJLSTART\n",
                         16);

// The last three cases need the end line to be exactly the remainder and the header to come first.
const StreamCase bjlCases[] = {
    {"empty job", header + "BJLEND\n", true},
    {"known lines", header + "@Cleaning=1K\n@TestPrint=Auto\nBJLEND\n", true},
    {"unknown line", header + "@Cleaning=1X\nBJLEND\n", false},
    {"line without line feed", header + "@TestPrint=AutoBJLEND\n", false},
    {"no end line", header + "@Cleaning=1K\n", false},
    {"bytes after the end line", header + "BJLEND\nBJLEND\n", false},
    {"no header", "BJLEND\n", false},
};

TEST(StreamCheck, Bjl) {
    for (const StreamCase& c : bjlCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkBjlStream(c.bytes).empty(), c.wellFormed);
    }
}

}  // namespace
