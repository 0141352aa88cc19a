// SPDX-License-Identifier: Apache-2.0
// A printer on the loopback address for the scheduler test: it takes one connection after
// another, keeps each job's bytes in a file of its own, and answers every ink level query
// ("IQ" packet) with the given answer as soon as the query has arrived, or never ("-").
// Usage: simulated_printer PORT-FILE FOLDER ANSWER. It writes the port it listens on to
// PORT-FILE and runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "support.h"

namespace {

const std::string inkQuery("\x49\x51\x01\x00\x01", 5);

// Serves one connection: reads to its end, answering each query once it has arrived.
std::string serve(int connection, const std::string& answer) {
    std::string received;
    std::size_t answered = 0;
    char chunk[4096];
    ssize_t n;
    while ((n = read(connection, chunk, sizeof chunk)) > 0) {
        received.append(chunk, static_cast<std::size_t>(n));
        for (; answered < occurrences(received, inkQuery); ++answered) {
            if (answer != "-") send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
    return received;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: simulated_printer PORT-FILE FOLDER ANSWER\n");
        return 2;
    }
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
        const std::string received = serve(connection, argv[3]);
        close(connection);
        std::ofstream(std::string(argv[2]) + "/job-" + std::to_string(job), std::ios::binary)
            << received;
    }
}
