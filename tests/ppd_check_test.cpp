// SPDX-License-Identifier: Apache-2.0
// Hostile PPD texts through enable and disable, judged by the spooler's own PPD reader: each
// loads after enable with command files going to the filter alone and every printing filter as
// before, no line past the reader's limit; disable gives the text back byte for byte. A file the
// reader cannot take is refused.
#include "ppd_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ppd_edit.h"

namespace {

// A file the reader loads, with the given lines after its head and LF line ends.
std::string ppdWith(const std::string& lines) {
    return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
           "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"T.PPD\"\n"
           "*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n*ModelName: \"Test\"\n"
           "*ShortNickName: \"Test\"\n*NickName: \"Test\"\n*OpenUI *PageSize: PickOne\n"
           "*DefaultPageSize: A4\n*PageSize A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
           "*CloseUI: *PageSize\n" +
           lines;
}

// Each LF becomes the given ending and every other byte is kept, so "a\nb\n" with "\r\n" becomes
// "a\r\nb\r\n"; this is how texts built with LF alone are turned into CR or CR LF files.
std::string withEndings(std::string text, const std::string& ending) {
    std::string result;
    for (const char c : text) result += c == '\n' ? ending : std::string(1, c);
    return result;
}

// Drops the last byte, which must exist; on a text whose line end is a single CR, this leaves the
// last line unterminated.
std::string withoutLastEnding(std::string text) {
    text.pop_back();
    return text;
}

// A printing route; enable must leave it as it is, and checkEdit judges whether every printing
// filter stays as before.
const std::string printing = "*cupsFilter2: \"text/plain application/vnd.cups-raw 0 -\"\n";
// A second route for command files to another filter; enable must silence it so that the
// maintenance filter gets command files alone.
const std::string otherRoute =
    "*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-raw 0 othercommands\"\n";

struct Hostile {
    const char* name;
    std::string ppd;
};

TEST(PpdCheck, HostileFilesLoadRouteToTheFilterAndComeBack) {
    // The line is 246 characters: 76 before the x's, 160 x's and 10 after. That fits under 255,
    // but any prefix of ten or more characters, such as a comment mark, would push it past.
    const std::string longRoute = "*cupsFilter2: \"application/vnd.cups-command "
                                  "application/vnd.cups-raw 0 /opt/" +
                                  std::string(160, 'x') + "/commands\"\n";
    const Hostile cases[] = {
        {"CR line ends", withEndings(ppdWith(printing + otherRoute), "\r")},
        {"CR LF line ends", withEndings(ppdWith(printing + otherRoute), "\r\n")},
        {"CR line ends, the last unterminated",
         withoutLastEnding(withEndings(ppdWith(printing + otherRoute), "\r"))},
        {"an inch mark in an option keyword",
         ppdWith("*OpenUI *Size2: PickOne\n*Size2 4x6\"/4 by 6 in: \"x\"\n*CloseUI: *Size2\n" +
                 printing + otherRoute)},
        {"a quote in a comment", ppdWith("*% a \"comment: \"\n" + printing + otherRoute)},
        {"a route that a comment mark would push past the line limit",
         ppdWith(printing + longRoute)},
        {"a command list over two lines",
         ppdWith(printing + "*cupsCommands: \"Clean\n" + std::string(240, 'P') + "\"\n")},
        {"the command type in other case",
         ppdWith(
             printing +
             "*cupsFilter2: \"Application/Vnd.Cups-Command application/vnd.cups-raw 0 other\"\n")},
        {"the newer keyword in other case",
         ppdWith(
             printing +
             "*CUPSFILTER2: \"application/vnd.cups-command application/vnd.cups-raw 0 other\"\n")},
        {"older lines silent behind the only newer one",
         ppdWith("*cupsFilter: \"text/plain 0 textfilter\"\n" + otherRoute)},
        {"older lines only", ppdWith("*cupsFilter: \"text/plain 0 -\"\n")},
        {"no filter lines (PostScript)", ppdWith("")},
    };
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.name);
        // No case routes command files to "none", so this message, rather than a load error, shows
        // that the reader took the file as given.
        EXPECT_EQ(checkEdit(std::nullopt, hostile.ppd, "none"),
                  "command files would not reach none alone")
            << "the file as given should load";
        for (const PrinterLanguage language : {PrinterLanguage::Escp2, PrinterLanguage::Bjl}) {
            const std::string enabled = enableMaintenance(hostile.ppd, language);
            EXPECT_EQ(checkEdit(hostile.ppd, enabled, filterFor(language)), "") << enabled;
            EXPECT_EQ(commandFilter(enabled), filterFor(language));
            // The length restarts at each CR or LF, so CR, LF and CR LF files are all measured per
            // line; 255 is the reader's limit named in its refusal message.
            std::size_t length = 0, longest = 0;
            for (const char c : enabled) {
                length = c == '\r' || c == '\n' ? 0 : length + 1;
                longest = std::max(longest, length);
            }
            EXPECT_LE(longest, 255u);
            // Disable must undo the whole edit, CR ends and a missing final line end included.
            EXPECT_EQ(disableMaintenance(enabled), hostile.ppd);
        }
    }
}

TEST(PpdCheck, RefusesWhatTheReaderWouldNotSeeAsMeant) {
    const std::string good = ppdWith(printing);
    const std::string tooLong = ppdWith(printing + "*Foo: \"" + std::string(260, 'a') + "\"\n");
    EXPECT_EQ(
        checkEdit(tooLong, enableMaintenance(tooLong, PrinterLanguage::Escp2), "maintremotejet"),
        "the scheduler could not load the changed file (Line longer than the maximum "
        "allowed (255 characters) on line 17)");
    // A route the text edit did not see: the reader finds two.
    EXPECT_EQ(checkEdit(good, enableMaintenance(good, PrinterLanguage::Escp2) + otherRoute,
                        "maintremotejet"),
              "command files would not reach maintremotejet alone");
    // Adding a route for PNG images changes what prints and through which filter, and that is
    // refused with its own message.
    EXPECT_EQ(checkEdit(good,
                        enableMaintenance(good, PrinterLanguage::Escp2) +
                            "*cupsFilter2: \"image/png application/vnd.cups-raw 0 -\"\n",
                        "maintremotejet"),
              "the scheduler would print other documents through other filters");
}

}  // namespace
