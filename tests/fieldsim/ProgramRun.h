#pragma once
// Running the built fieldsim program from a test: temporary files, a run to its end, the start lines.

#include "testkit/ChildProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fieldsim::test {

inline const std::string kProgram = FIELDSIM_PROGRAM;

// A file in the test's temporary directory, removed at the end of the test.
class TempFile {
public:
    TempFile(const std::string& name, const std::string& content)
        : path_(::testing::TempDir() + "fieldsim_" + std::to_string(::getpid()) + "_" + name) {
        std::ofstream(path_) << content;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs fieldsim with args to its end (bounded).
inline Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    testkit::ChildProcess child(args);
    const auto exitCode = child.waitExit(std::chrono::seconds(10));
    return Outcome{exitCode.value_or(-1), child.out(), child.err()};
}

// One device's start line: "fieldsim listening on 127.0.0.1:PORT" and what follows the port, or
// "fieldsim refusing connections on 127.0.0.1:PORT ...".
struct Endpoint {
    uint16_t port = 0;
    std::string suffix;
    bool refusing = false;
};

// Reads start lines until count device lines came; lines before them (replay notes) go to notes.
inline std::vector<Endpoint> listeningLines(testkit::ChildProcess& child, std::size_t count,
                                            std::vector<std::string>* notes = nullptr) {
    std::vector<Endpoint> endpoints;
    const std::regex listening(R"(fieldsim (listening|refusing connections) on 127\.0\.0\.1:(\d+)(.*))");
    for (int lines = 0; endpoints.size() < count && lines < 1000; ++lines) {
        const auto line = child.readLine(std::chrono::seconds(10));
        if (!line) break;
        std::smatch match;
        if (std::regex_match(*line, match, listening)) {
            endpoints.push_back(Endpoint{static_cast<uint16_t>(std::stoul(match[2])), match[3], match[1] != "listening"});
        } else if (endpoints.empty() && notes != nullptr) {
            notes->push_back(*line);
        } else {
            ADD_FAILURE() << "unexpected start line '" << *line << "'";
        }
    }
    if (endpoints.size() != count) {
        ADD_FAILURE() << "got " << endpoints.size() << " of " << count << " listening lines; stdout '" << child.out()
                      << "' stderr '" << child.err() << "'";
    }
    return endpoints;
}

}  // namespace fieldsim::test
