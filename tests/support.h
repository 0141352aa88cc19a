// Test helpers: hex dumps, stream capture, and running a built filter as a spooler would.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// "1B 40 0A": what a mismatch shows on both sides.
std::string hex(const std::string& bytes);

// Everything written to a stream opened with tmpfile(), from its start.
std::string readBack(std::FILE* stream);

// Where the program's standard output goes.
enum class StdoutTarget { Capture, DevFull, Closed };

struct ProgramRun {
    std::string out;
    std::string err;
    int status;  // exit status, or -1 when the program did not exit normally
};

// Runs program with the given arguments after the invocation name, stdinBytes as standard input.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& stdinBytes, StdoutTarget target = StdoutTarget::Capture);

// A file in a fresh temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& content);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string path_;
};
