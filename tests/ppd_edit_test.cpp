// SPDX-License-Identifier: Apache-2.0
// lpmaint's PPD edits: maintenance given, then taken away, gives any text back byte for byte;
// what it gives routes command files to the filter alone and advertises exactly its commands.
#include "ppd_edit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "printer_language.h"

namespace {

const std::string newForm = "*PPD-Adobe: \"4.3\"\n*NickName: \"New\"\n"
                            "*cupsFilter2: \"text/plain application/vnd.cups-raw 0 -\"\n";
const std::string oldForm = "*PPD-Adobe: \"4.3\"\n*cupsFilter: \"text/plain 0 -\"\n";
const std::string otherFilter =
    newForm + "*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-raw 0 other\"\n";
const std::string ownCommands = newForm + "*cupsCommands: \"AutoConfigure Clean\"\n";

struct Kind {
    const char* name;
    std::string ppd;
    const char* filterLine;  // the line that routes command files after enable
};

TEST(PpdEdit, EachKindGetsTheFilterAloneAndComesBack) {
    const Kind kinds[] = {
        {"new form", newForm,
         "*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-raw 0 "
         "maintremotejet\""},
        {"old form only", oldForm,
         "*cupsFilter: \"application/vnd.cups-command 0 maintremotejet\""},
        {"no filters (PostScript)", "*PPD-Adobe: \"4.3\"\n",
         "*cupsFilter: \"application/vnd.cups-postscript 0 -\"\n"
         "*cupsFilter: \"application/vnd.cups-command 0 maintremotejet\""},
        {"another command filter", otherFilter,
         "*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-raw 0 "
         "maintremotejet\""},
        {"own commands", ownCommands,
         "*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-raw 0 "
         "maintremotejet\""},
        {"CR LF, no final line ending",
         "*PPD-Adobe: \"4.3\"\r\n*cupsFilter2: \"text/plain text/plain 0 -\"\r\n*cupsCommands: "
         "\"A\r\nB\"",
         "*cupsFilter2: \"application/vnd.cups-command application/vnd.cups-raw 0 "
         "maintremotejet\"\r\n"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string enabled = enableMaintenance(kind.ppd, PrinterLanguage::Escp2);
        EXPECT_NE(enabled.find(kind.filterLine), std::string::npos) << enabled;
        EXPECT_EQ(commandFilter(enabled), "maintremotejet");
        EXPECT_EQ(givenLanguage(enabled), PrinterLanguage::Escp2);
        // Exactly one command list, the filter's; no other line routes command files.
        std::size_t lists = 0, routes = 0;
        for (std::size_t at = 0; (at = enabled.find("\n*cupsCommands", at)) != std::string::npos;
             ++at)
            ++lists;
        for (std::size_t at = 0;
             (at = enabled.find("application/vnd.cups-command", at)) != std::string::npos; ++at) {
            const std::size_t lineStart = enabled.rfind('\n', at) + 1;
            if (enabled.compare(lineStart, 2, "*%") != 0) ++routes;
        }
        EXPECT_EQ(lists, 1u);
        EXPECT_EQ(routes, 1u);
        EXPECT_NE(enabled.find("*cupsCommands: \"Clean PrintAlignmentPage PrintSelfTestPage "
                               "ReportLevels SetAlignment\""),
                  std::string::npos);
        EXPECT_EQ(enableMaintenance(enabled, PrinterLanguage::Escp2), enabled);  // twice: no change
        const std::string switched = enableMaintenance(enabled, PrinterLanguage::Bjl);
        EXPECT_EQ(commandFilter(switched), "maintbjlscript");
        EXPECT_EQ(disableMaintenance(switched), kind.ppd);
        EXPECT_EQ(disableMaintenance(enabled), kind.ppd);
    }
}

TEST(PpdEdit, ARawQueueGetsAPpdThatTakingMaintenanceAwayEmpties) {
    const std::string ppd = rawQueuePpd(PrinterLanguage::Bjl);
    EXPECT_EQ(commandFilter(ppd), "maintbjlscript");
    EXPECT_NE(ppd.find("*cupsFilter2: \"text/plain application/vnd.cups-raw 0 -\""),
              std::string::npos);
    EXPECT_EQ(disableMaintenance(ppd), "");
    EXPECT_EQ(disableMaintenance(enableMaintenance(ppd, PrinterLanguage::Escp2)), "");
    EXPECT_EQ(disableMaintenance(newForm), newForm);  // nothing of ours: unchanged
}

// Any text made of PPD-like pieces, marks of lpmaint's own among them, comes back unchanged.
TEST(PpdEdit, AnyTextComesBack) {
    const std::string longPiece(120, 'y');  // two make a line a comment mark must cut
    const char* pieces[] = {"*cupsCommands: \"",
                            "*%lpmaint-more: ",
                            longPiece.c_str(),
                            "*cupsFilter2: \"",
                            "*cupsFilter: \"",
                            "application/vnd.cups-command ",
                            "*%lpmaint-removed: ",
                            "*%lpmaint-end",
                            "*% comment \"",
                            "\"",
                            "\n",
                            "\r\n",
                            "\r",
                            " ",
                            "x",
                            "*1284DeviceID: \""};
    std::mt19937 random(1);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) text += pieces[random() % (sizeof pieces / sizeof *pieces)];
        for (const PrinterLanguage language : {PrinterLanguage::Escp2, PrinterLanguage::Bjl}) {
            const std::string enabled = enableMaintenance(text, language);
            ASSERT_EQ(givenLanguage(enabled), language) << text;
            ASSERT_EQ(disableMaintenance(enabled), text) << enabled;
        }
    }
}

TEST(PpdEdit, LanguageFromDeviceId) {
    const std::pair<const char*, std::optional<PrinterLanguage>> cases[] = {
        {"MFG:Acme;CMD:ESCPL2,BDC,D4;MDL:X;", PrinterLanguage::Escp2},
        {"mfg:acme;command set:escpl2;", PrinterLanguage::Escp2},
        {"MFG:Acme;CMD:BJL,BJRaster3;", PrinterLanguage::Bjl},
        {"MFG:Acme;CMD:PCL,PostScript;", std::nullopt},
        {"MFG:Acme;MDL:ESCPL2;", std::nullopt},  // not in the command set
        {"", std::nullopt},
    };
    for (const auto& [id, language] : cases) EXPECT_EQ(languageFromDeviceId(id), language) << id;
    EXPECT_EQ(languageOfFilter("maintbjlscript"), PrinterLanguage::Bjl);
    EXPECT_EQ(languageOfFilter("othercommands"), std::nullopt);
    EXPECT_EQ(ppdDeviceId("*PPD-Adobe: \"4.3\"\n*1284DeviceID: \"MFG:A;CMD:BJL;\"\n"),
              "MFG:A;CMD:BJL;");
}

TEST(PpdEdit, LanguageFromMakeAndModelOnlyWhereCertain) {
    const std::pair<const char*, std::optional<PrinterLanguage>> cases[] = {
        {"EPSON Stylus Photo R300", PrinterLanguage::Escp2},
        {"Epson Stylus Photo R300 - CUPS+Gutenprint v5.3.4", PrinterLanguage::Escp2},
        {"EPSON ET-2850 Series", PrinterLanguage::Escp2},
        {"Epson Expression Home XP-2100", PrinterLanguage::Escp2},
        {"EPSON XP-4100 Series", PrinterLanguage::Escp2},
        {"EPSON L3150 Series", PrinterLanguage::Escp2},
        {"EPSON WorkForce WF-2830 Series", PrinterLanguage::Escp2},
        {"Canon PIXMA MG3650", PrinterLanguage::Bjl},
        {"Canon MG3600 series", PrinterLanguage::Bjl},
        {"Canon iP4200", PrinterLanguage::Bjl},
        {"Canon TS5050 series", PrinterLanguage::Bjl},
        {"Canon BJC-8200", PrinterLanguage::Bjl},
        {"Canon i560", PrinterLanguage::Bjl},
        // The same makers' printers that take neither, and others.
        {"EPSON AcuLaser C1100", std::nullopt},
        {"Epson WorkForce AL-M300", std::nullopt},
        {"EPSON LQ-590", std::nullopt},
        {"EPSON TM-T88V", std::nullopt},
        {"Epson SureColor SC-P600", std::nullopt},
        {"EPSON Stylus Pro 7880", std::nullopt},  // large-format
        {"EPSON PX-20000", std::nullopt},
        {"EPSON PX-5500", PrinterLanguage::Escp2},  // a desktop photo printer
        {"EPSON PX-105", PrinterLanguage::Escp2},
        {"EPSON M2140 Series", std::nullopt},
        {"Canon i-SENSYS MF4010", std::nullopt},
        {"Canon MF4010", std::nullopt},
        {"Canon iR1133", std::nullopt},
        {"Canon LBP6030", std::nullopt},
        {"Canon imagePROGRAF PRO-1000", std::nullopt},
        {"Canon SELPHY CP1300", std::nullopt},
        {"HP Deskjet 2130", std::nullopt},
        {"Generic PostScript Printer", std::nullopt},
        {"EPSON", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [model, language] : cases)
        EXPECT_EQ(languageFromMakeAndModel(model), language) << model;
    EXPECT_EQ(deviceIdMakeAndModel("MFG:EPSON;CMD:ESCPR1;MDL:ET-2850 Series;"),
              "EPSON ET-2850 Series");
    EXPECT_EQ(deviceIdMakeAndModel("MANUFACTURER:Canon;MODEL:Canon iP4200;"), "Canon iP4200");
}

TEST(PpdEdit, AQueueLanguageWhereEverythingThatTellsAgrees) {
    const std::string epson = "*PPD-Adobe: \"4.3\"\n*Manufacturer: \"EPSON\"\n"
                              "*ModelName: \"ET-2850 Series\"\n";
    EXPECT_EQ(queueLanguage(epson, "", ""), PrinterLanguage::Escp2);  // maker added to the model
    EXPECT_EQ(queueLanguage(std::nullopt, "Canon PIXMA iP4200", ""), PrinterLanguage::Bjl);
    EXPECT_EQ(queueLanguage(std::nullopt, "", "MFG:Acme;CMD:BJL;"), PrinterLanguage::Bjl);
    // Tellers that disagree tell nothing; the filter a file already names tells alone.
    EXPECT_EQ(queueLanguage(epson, "Canon PIXMA iP4200", ""), std::nullopt);
    EXPECT_EQ(queueLanguage(epson, "", "MFG:Acme;CMD:BJL;"), std::nullopt);
    EXPECT_EQ(queueLanguage(enableMaintenance(epson, PrinterLanguage::Bjl), "", ""),
              PrinterLanguage::Bjl);
    EXPECT_EQ(queueLanguage(std::nullopt, "Local Raw Printer", ""), std::nullopt);
}

}  // namespace

namespace {

// A line that only starts like lpmaint's mark, or a block cut or changed by hand, is not
// lpmaint's: enable and disable leave such a file as it is, and never take it for a raw queue's.
TEST(PpdEdit, OnlyItsOwnWholeBlockIsLpmaints) {
    const std::string enabled = enableMaintenance(newForm, PrinterLanguage::Escp2);
    const std::size_t end = enabled.find("*%lpmaint-end");
    const std::string cases[] = {
        newForm + "*%lpmaint-begin escp2\n",
        newForm + "*%lpmaint-begin escp2 raw\n",
        "*%lpmaint-begin escp2 raw\n" + newForm,
        enabled.substr(0, end),                                      // the end cut off
        enabled.substr(0, end - 3) + "X\"\n" + enabled.substr(end),  // a block line changed
        enabled + "*%lpmaint-begin bjl\n",                           // a second begin line
        enabled + enableMaintenance(oldForm, PrinterLanguage::Bjl),  // a second block
    };
    for (const std::string& ppd : cases) {
        SCOPED_TRACE(ppd);
        EXPECT_EQ(maintenanceMark(ppd), MaintenanceMark::Foreign);
        EXPECT_EQ(givenLanguage(ppd), std::nullopt);
        EXPECT_EQ(enableMaintenance(ppd, PrinterLanguage::Bjl), ppd);
        EXPECT_EQ(disableMaintenance(ppd), ppd);
    }
    EXPECT_EQ(maintenanceMark(newForm), MaintenanceMark::None);
    EXPECT_EQ(maintenanceMark(enabled), MaintenanceMark::Ours);
    // A comment of the file's own that starts like the mark is no block: it is kept, and the
    // file gets maintenance.
    const std::string comment = newForm + "*%lpmaint-removed: an old note\n";
    EXPECT_EQ(disableMaintenance(enableMaintenance(comment, PrinterLanguage::Escp2)), comment);
}

// Lines that the scheduler, lpadmin -o or an editor adds after enable, before the block or after
// it, stay through disable and through a switch of language.
TEST(PpdEdit, LinesAddedAfterEnableStay) {
    const std::string added = "*cupsSNMPSupplies: False\n";
    for (const std::string& ppd : {newForm, oldForm, std::string("*PPD-Adobe: \"4.3\"")}) {
        SCOPED_TRACE(ppd);
        const std::string enabled = enableMaintenance(ppd, PrinterLanguage::Escp2);
        const std::string withLine = enabled + added;
        const bool terminated = ppd.back() == '\n';
        const std::string expected = ppd + (terminated ? "" : "\n") + added;
        EXPECT_EQ(disableMaintenance(withLine), expected);
        const std::string switched = enableMaintenance(withLine, PrinterLanguage::Bjl);
        EXPECT_EQ(givenLanguage(switched), PrinterLanguage::Bjl);
        EXPECT_NE(switched.find(added), std::string::npos);
        EXPECT_EQ(disableMaintenance(switched), expected);
        const std::string atTop = added + enabled;
        EXPECT_EQ(disableMaintenance(atTop), added + ppd);
    }
    // A raw queue's file with a line added is kept, the line with it, not emptied.
    const std::string raw = rawQueuePpd(PrinterLanguage::Bjl) + added;
    EXPECT_NE(disableMaintenance(raw), "");
    EXPECT_NE(disableMaintenance(raw).find(added), std::string::npos);
}

}  // namespace
