// Runs built programs with redirected streams through fork and exec.
#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

std::string readBack(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string bytes;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) bytes.append(chunk, n);
    return bytes;
}

TempFile::TempFile(const std::string& content) {
    char pattern[] = "/tmp/maintfilter-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    path_ = folder_ + "/commands";
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot create " + path_);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

TempFile::~TempFile() {
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
}

namespace {

// An anonymous read-write file: gone from the folder at once, from the disk on close.
int captureFile() {
    char pattern[] = "/tmp/maintfilter-io-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    unlink(pattern);
    return fd;
}

std::string readDescriptor(int fd) {
    std::string bytes;
    char chunk[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& stdinBytes, StdoutTarget target) {
    const int in = captureFile();
    if (write(in, stdinBytes.data(), stdinBytes.size()) != static_cast<ssize_t>(stdinBytes.size()))
        throw std::runtime_error("cannot write standard input");
    lseek(in, 0, SEEK_SET);
    const int out = captureFile();
    const int err = captureFile();

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in, 0);
        dup2(err, 2);
        if (target == StdoutTarget::Capture) {
            dup2(out, 1);
        } else if (target == StdoutTarget::DevFull) {
            dup2(open("/dev/full", O_WRONLY), 1);
        } else {
            close(1);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(in);
    ProgramRun run{readDescriptor(out), readDescriptor(err), -1};
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    return run;
}
