// SPDX-License-Identifier: Apache-2.0
// The printer language of a queue, from what it carries.
#include "printer_language.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The value of a device ID's field, by either of its names (keys are matched without regard to
// case), or "".
std::string deviceIdField(const std::string& deviceId, const char* name, const char* longName) {
    std::size_t start = 0;
    while (start < deviceId.size()) {
        std::size_t end = deviceId.find(';', start);
        if (end == std::string::npos) end = deviceId.size();
        const std::string field = deviceId.substr(start, end - start);
        const std::size_t colon = field.find(':');
        const std::string key = upper(field.substr(0, colon));
        if (colon != std::string::npos && (key == name || key == longName))
            return field.substr(colon + 1);
        start = end + 1;
    }
    return "";
}

// The words of a text, upper-cased.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    std::size_t start = text.find_first_not_of(" \t");
    while (start != std::string::npos) {
        const std::size_t end = text.find_first_of(" \t", start);
        found.push_back(upper(text.substr(start, end - start)));
        start = end == std::string::npos ? end : text.find_first_not_of(" \t", end);
    }
    return found;
}

bool startsWithDigit(const std::string& word, std::size_t at) {
    return word.size() > at && std::isdigit(static_cast<unsigned char>(word[at]));
}

// Inkjet families whose models all take ESC/P2 remote-mode maintenance commands: the series
// names, and model numbers such as XP-2100, ET-2850 and L3150. Not AcuLaser or the WorkForce
// AL- lasers, the LQ/FX dot-matrix or TM receipt printers, the large-format printers (SureColor,
// Stylus Pro, and the PX- models from 6000 up, such as PX-20000), the WorkForce Enterprise line
// printers, nor the M models, lasers and inkjets alike.
bool escp2Family(const std::vector<std::string>& model) {
    const std::string& first = model[0];
    if (first == "STYLUS" && model.size() > 1 && model[1] == "PRO") return false;
    if (first.compare(0, 3, "PX-") == 0 && startsWithDigit(first, 3) &&
        std::strtol(first.c_str() + 3, nullptr, 10) >= 6000)
        return false;
    if (first == "WORKFORCE") {
        return model.size() < 2 || (model[1] != "ENTERPRISE" && model[1].compare(0, 3, "AL-") != 0);
    }
    for (const char* series : {"STYLUS", "EXPRESSION", "ARTISAN", "ECOTANK", "PICTUREMATE"}) {
        if (first == series) return true;
    }
    for (const char* prefix : {"XP-", "ET-", "PX-", "EP-", "EW-", "WF-"}) {
        if (first.compare(0, std::strlen(prefix), prefix) == 0 && startsWithDigit(first, 3))
            return true;
    }
    return first[0] == 'L' && startsWithDigit(first, 1);
}

// Inkjet families whose models all take BJL maintenance commands: PIXMA and its model numbers
// (iP, MP, MG, MX, TS, TR, G, iX), and the older BJ, BJC, i and S bubble-jets. Not the lasers
// (i-SENSYS, imageCLASS, imageRUNNER, LBP, MF), nor MAXIFY, imagePROGRAF or SELPHY.
bool bjlFamily(const std::vector<std::string>& model) {
    const std::string& first = model[0];
    if (first == "PIXMA") return true;
    for (const char* prefix : {"IP", "MP", "MG", "MX", "TS", "TR", "IX", "BJC-", "BJ-"}) {
        const std::size_t length = std::strlen(prefix);
        if (first.compare(0, length, prefix) == 0 && startsWithDigit(first, length)) return true;
    }
    for (const char* prefix : {"BJC", "BJ", "G", "I", "S"}) {
        const std::size_t length = std::strlen(prefix);
        if (first.compare(0, length, prefix) == 0 && startsWithDigit(first, length)) return true;
    }
    return false;
}

}  // namespace

std::optional<PrinterLanguage> languageFromMakeAndModel(const std::string& makeAndModel) {
    const std::vector<std::string> all = words(makeAndModel);
    if (all.size() < 2) return std::nullopt;
    const std::vector<std::string> model(all.begin() + 1, all.end());
    if (all[0] == "EPSON" && escp2Family(model)) return PrinterLanguage::Escp2;
    if (all[0] == "CANON" && bjlFamily(model)) return PrinterLanguage::Bjl;
    return std::nullopt;
}

std::string deviceIdMakeAndModel(const std::string& deviceId) {
    const std::string make = deviceIdField(deviceId, "MFG", "MANUFACTURER");
    const std::string model = deviceIdField(deviceId, "MDL", "MODEL");
    if (make.empty() || model.empty()) return "";
    // Some devices repeat the maker in the model.
    return upper(model).compare(0, make.size() + 1, upper(make) + " ") == 0 ? model
                                                                            : make + " " + model;
}

std::optional<PrinterLanguage> languageFromDeviceId(const std::string& deviceId) {
    const std::string commands = "," + upper(deviceIdField(deviceId, "CMD", "COMMAND SET")) + ",";
    for (const char* name : {",ESCPL2,", ",ESCP2,", ",ESC/P2,"}) {
        if (commands.find(name) != std::string::npos) return PrinterLanguage::Escp2;
    }
    if (commands.find(",BJL,") != std::string::npos) return PrinterLanguage::Bjl;
    return std::nullopt;
}

std::optional<PrinterLanguage> queueLanguage(const std::optional<std::string>& ppd,
                                             const std::string& makeAndModel,
                                             const std::string& deviceId) {
    if (ppd) {
        if (const std::optional<PrinterLanguage> given = givenLanguage(*ppd)) return given;
        if (const std::optional<PrinterLanguage> named = languageOfFilter(commandFilter(*ppd)))
            return named;
    }
    std::vector<std::string> deviceIds = {deviceId};
    std::vector<std::string> models = {makeAndModel, deviceIdMakeAndModel(deviceId)};
    if (ppd) {
        deviceIds.push_back(ppdDeviceId(*ppd));
        models.push_back(deviceIdMakeAndModel(ppdDeviceId(*ppd)));
        models.push_back(ppdValue(*ppd, "*NickName"));
        // The model name may leave out the maker.
        const std::string make = ppdValue(*ppd, "*Manufacturer");
        const std::string model = ppdValue(*ppd, "*ModelName");
        models.push_back(
            upper(model).compare(0, make.size(), upper(make)) == 0 ? model : make + " " + model);
    }
    std::optional<PrinterLanguage> found;
    bool disagree = false;
    const auto tell = [&](std::optional<PrinterLanguage> language) {
        if (!language) return;
        disagree = disagree || (found && found != language);
        found = language;
    };
    for (const std::string& id : deviceIds) tell(languageFromDeviceId(id));
    for (const std::string& model : models) tell(languageFromMakeAndModel(model));
    if (disagree) return std::nullopt;
    return found;
}
