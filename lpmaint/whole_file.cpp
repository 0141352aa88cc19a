// SPDX-License-Identifier: Apache-2.0
// Files written whole.
#include "whole_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lpmaint {

bool writeWhole(const std::string& path, const std::string& text, mode_t mode) {
    const std::size_t slash = path.rfind('/');
    // The temporary sits in the same folder so that rename replaces the file within one file
    // system: "/d/m.prom" gives "/d/.m.prom.XXXXXX", a bare "m.prom" gives "./.m.prom.XXXXXX".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "/." + base + ".XXXXXX";
    // mkstemp fills in the X's in place, which is why temporary is a writable string.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin without progress.
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    int error = errno;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (ok) error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
}

}  // namespace lpmaint
