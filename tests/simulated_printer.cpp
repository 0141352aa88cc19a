// SPDX-License-Identifier: Apache-2.0
// A printer on the loopback address for the scheduler test: it takes one connection after
// another and keeps each job's bytes in a file of its own. As a raw socket printer it answers
// every ink level query ("IQ" packet) with the given answer, DELAY seconds after the query has
// arrived (at once by default), or never ("-"); "@FILE" answers what FILE holds at the time. With
// "lpd" for the answer it is a line printer daemon instead: it acknowledges every command and keeps
// the data file of each job. Usage: simulated_printer PORT-FILE FOLDER ANSWER|lpd [DELAY]. It
// writes the port it listens on to PORT-FILE and runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "support.h"

namespace {

const std::string inkQuery("\x49\x51\x01\x00\x01", 5);

// Serves one raw connection: reads to its end, answering each query once it has arrived.
std::string serveRaw(int connection, const std::string& answer, unsigned delay) {
    std::string received;
    std::size_t answered = 0;
    char chunk[4096];
    ssize_t n;
    while ((n = read(connection, chunk, sizeof chunk)) > 0) {
        received.append(chunk, static_cast<std::size_t>(n));
        for (; answered < occurrences(received, inkQuery); ++answered) {
            if (answer == "-") continue;
            sleep(delay);
            // "@FILE": what the file holds when the query comes, so that a test can refill inks.
            std::string text = answer;
            if (answer[0] == '@') {
                std::ifstream file(answer.substr(1), std::ios::binary);
                text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            }
            send(connection, text.data(), text.size(), MSG_NOSIGNAL);
        }
    }
    return received;
}

// Reads up to and including the next line feed; false at the connection's end.
bool readLine(int connection, std::string& line) {
    line.clear();
    char c;
    while (read(connection, &c, 1) == 1) {
        line += c;
        if (c == '\n') return true;
    }
    return false;
}

bool readBytes(int connection, std::string& bytes, std::size_t count) {
    bytes.resize(count);
    for (std::size_t got = 0; got < count;) {
        const ssize_t n = read(connection, &bytes[got], count - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void acknowledge(int connection) { send(connection, "", 1, MSG_NOSIGNAL); }

// Serves one line printer daemon connection: "receive a job" (2), then its control file (2) and
// data file (3) subcommands, each "COUNT NAME" and followed by COUNT bytes and a zero byte, all
// acknowledged with a zero byte. Returns the data file's bytes.
std::string serveLpd(int connection) {
    std::string line, data, file;
    if (!readLine(connection, line) || line[0] != '\2') return data;
    acknowledge(connection);
    while (readLine(connection, line)) {
        const char kind = line[0];
        if (kind != '\2' && kind != '\3') break;
        acknowledge(connection);
        if (!readBytes(connection, file, std::strtoul(line.c_str() + 1, nullptr, 10) + 1)) break;
        acknowledge(connection);
        if (kind == '\3') data += file.substr(0, file.size() - 1);
    }
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: simulated_printer PORT-FILE FOLDER ANSWER|lpd [DELAY]\n");
        return 2;
    }
    const std::string answer = argv[3];
    const unsigned delay = argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 0;
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("simulated_printer");
        return 1;
    }
    const std::string portFile = argv[1];
    std::ofstream(portFile + ".new") << ntohs(address.sin_port) << '\n';
    std::rename((portFile + ".new").c_str(), portFile.c_str());  // whole when it appears
    for (int job = 1;; ++job) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) continue;
        const std::string received =
            answer == "lpd" ? serveLpd(connection) : serveRaw(connection, answer, delay);
        close(connection);
        const std::string name = std::string(argv[2]) + "/job-" + std::to_string(job);
        std::ofstream(name + ".new", std::ios::binary) << received;
        std::rename((name + ".new").c_str(), name.c_str());
    }
}
