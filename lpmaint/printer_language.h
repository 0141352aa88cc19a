// SPDX-License-Identifier: Apache-2.0
// The printer language of a queue: what its PPD file, its make and model and the device IDs the
// scheduler gives tell of it, only where they tell it for certain. A wrong language gives a
// printer bytes it prints as garbage.
#pragma once

#include <optional>
#include <string>

#include "ppd_edit.h"

// The printer language an IEEE 1284 device ID names in its command set ("CMD:" or
// "COMMAND SET:"), if it names one lpmaint knows.
std::optional<PrinterLanguage> languageFromDeviceId(const std::string& deviceId);

// The printer language a make and model ("EPSON Stylus Photo R300", "Canon PIXMA MG3650") names
// with certainty: only inkjet families whose every model takes that language's maintenance
// commands. Other models of the same makers (lasers, dot-matrix, receipt and large-format
// printers) and every other maker name none.
std::optional<PrinterLanguage> languageFromMakeAndModel(const std::string& makeAndModel);

// The make and model an IEEE 1284 device ID names (its MFG and MDL fields), or "".
std::string deviceIdMakeAndModel(const std::string& deviceId);

// The printer language of a queue, from its PPD file (none for a raw queue) and the make and
// model and device ID the scheduler gives: the language of the filter of ours the file already
// names, else the one every device ID command set and every known make and model there
// agree on. Nothing when none tells, or when two tell different languages.
std::optional<PrinterLanguage> queueLanguage(const std::optional<std::string>& ppd,
                                             const std::string& makeAndModel,
                                             const std::string& deviceId);
