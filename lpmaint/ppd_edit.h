// SPDX-License-Identifier: Apache-2.0
// The edits lpmaint makes to a queue's PPD file, as plain text in and out. Giving maintenance
// turns every line it must take out (what routes command files elsewhere, the queue's own
// command list) into a marked comment and appends a marked block with the filter's lines, so
// that taking maintenance away gives the text back byte for byte, from the file alone.
#pragma once

#include <optional>
#include <string>

enum class PrinterLanguage { Escp2, Bjl };

// The language's name as the command line takes it ("escp2", "bjl"), and back.
const char* languageName(PrinterLanguage language);
std::optional<PrinterLanguage> languageNamed(const std::string& name);

// The filter a language's command files go to, and the commands it carries out; and the language
// of a filter of ours.
const char* filterFor(PrinterLanguage language);
std::optional<PrinterLanguage> languageOfFilter(const std::string& filter);
const char* commandsFor(PrinterLanguage language);

// The PPD with maintenance for the language: the same text when it already has it for that
// language; given for the other language, switched to this one.
std::string enableMaintenance(const std::string& ppd, PrinterLanguage language);

// The PPD as it was before enableMaintenance, with every line added since kept wherever it
// stands; the same text when it has no maintenance of ours. An empty text for a queue that had
// no PPD file, when the file is still the one rawQueuePpd made.
std::string disableMaintenance(const std::string& ppd);

// Whether the PPD carries a maintenance block: none, one that enableMaintenance wrote, or a
// foreign one: a line that starts like lpmaint's mark but is no block of its (a vendor's line, a
// block cut or changed by hand). enableMaintenance and disableMaintenance leave a PPD with a
// foreign block unchanged.
enum class MaintenanceMark { None, Ours, Foreign };
MaintenanceMark maintenanceMark(const std::string& ppd);

// Whether the PPD carries maintenance that enableMaintenance gave, and for which language.
std::optional<PrinterLanguage> givenLanguage(const std::string& ppd);

// A small PPD for a queue that had none (a raw queue): a page size, pass-through lines that keep
// raw jobs, plain text and untyped files unchanged, and maintenance for the language. It is
// marked so that disableMaintenance gives back an empty text, which means "make it raw again".
std::string rawQueuePpd(PrinterLanguage language);

// The program the PPD routes command files to, or "" when none does (a route through "-" hands
// them to the device unchanged).
std::string commandFilter(const std::string& ppd);

// The value of the PPD's *1284DeviceID line, or "".
std::string ppdDeviceId(const std::string& ppd);

// The quoted value of the PPD's first line with the main keyword (such as "*NickName"), or "".
std::string ppdValue(const std::string& ppd, const char* keyword);
