// SPDX-License-Identifier: Apache-2.0
// Which devices pass the printer's answers back: read from the device URI, by the filter that
// waits for an answer and by the administrator's tool that decides whether to ask at all.
#pragma once

// Devices whose backend passes nothing of the printer's back: a file, and the spooler's lpd,
// ipp and smb backends. A dnssd device is one of the spooler's network backends, chosen by the
// service type in its name. What the warning calls each.
struct SilentDevice {
    const char* mark;
    const char* shown;
};
inline constexpr SilentDevice silentSchemes[] = {
    {"file:", "a file"},  {"lpd:", "an lpd"},     {"ipp:", "an ipp"}, {"ipps:", "an ipps"},
    {"http:", "an http"}, {"https:", "an https"}, {"smb:", "an smb"},
};
inline constexpr SilentDevice silentDnssdServices[] = {
    {"._ipp._tcp.", "a dnssd (IPP)"},
    {"._ipps._tcp.", "a dnssd (IPPS)"},
    {"._printer._tcp.", "a dnssd (LPD)"},
};

// URI schemes and service types are ASCII, compared without regard to case.
inline char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool startsWithIgnoringCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (lowerAscii(*text) != *prefix) return false;
    }
    return true;
}

// What the warning calls the device, when its backend passes no answers back; else nullptr.
inline const char* silentDevice(const char* uri) {
    for (const SilentDevice& device : silentSchemes) {
        if (startsWithIgnoringCase(uri, device.mark)) return device.shown;
    }
    if (!startsWithIgnoringCase(uri, "dnssd://")) return nullptr;
    // The service type stands in the host name: dnssd://NAME._ipp._tcp.DOMAIN/...
    for (const char* host = uri + 8; *host != '\0' && *host != '/' && *host != '?' && *host != '#';
         ++host) {
        for (const SilentDevice& service : silentDnssdServices) {
            if (startsWithIgnoringCase(host, service.mark)) return service.shown;
        }
    }
    return nullptr;
}
