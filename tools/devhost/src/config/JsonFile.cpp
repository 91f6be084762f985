#include "config/JsonFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>

#include <json/reader.h>

namespace devhost {
namespace {

// Line and column (from 1) of byte `offset` of `text`.
std::string Position(const std::string& text, std::size_t offset)
{
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return std::to_string(line) + ":" + std::to_string(offset - lineStart + 1);
}

struct Flaw {
    std::size_t offset;
    std::string reason;
};

// What the text holds outside its strings that the library would not refuse with its place: nesting
// beyond `maxDepth` (it throws without a place) and comments (it skips them inside objects even in its
// strict mode). A '/' is never JSON outside a string.
std::optional<Flaw> StructuralFlaw(const std::string& text, std::size_t maxDepth)
{
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '/') {
            return Flaw{i, "not valid JSON: a comment (JSON has none)"};
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return Flaw{i, "nested deeper than " + std::to_string(maxDepth) + " levels of arrays and objects"};
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// The reader's first error on one line: "* Line 2, Column 17\n  Missing ',' or '}' in object
// declaration\n..." becomes ":2:17: not valid JSON: Missing ...", to follow the file's name.
std::string FirstError(const std::string& report)
{
    static const std::regex first(R"(\* Line (\d+), Column (\d+)\n\s*([^\n]*))");
    std::smatch match;
    if (std::regex_search(report, match, first)) {
        return ":" + match[1].str() + ":" + match[2].str() + ": not valid JSON: " + match[3].str();
    }
    return ": not valid JSON: " + report.substr(0, report.find('\n'));
}

[[noreturn]] void CannotRead(const std::string& path, const std::string& why)
{
    throw JsonFileError(path + ": cannot be read: " + why + " (expected a JSON config file)");
}

std::string ReadWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        CannotRead(path, std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        CannotRead(path, std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        CannotRead(path, "it is a folder");
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            CannotRead(path, std::strerror(errno));
        }
        if (n == 0) {
            return text;
        }
        if (text.size() + static_cast<std::size_t>(n) > kMaxJsonFileBytes) {
            CannotRead(path, "larger than " + std::to_string(kMaxJsonFileBytes / (1024 * 1024)) + " MiB");
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

Json::Value ParseJsonText(const std::string& text, const std::string& source)
{
    if (const std::optional<Flaw> flaw = StructuralFlaw(text, kMaxJsonNesting)) {
        throw JsonFileError(source + ":" + Position(text, flaw->offset) + ": " + flaw->reason);
    }
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["strictRoot"] = false;  // a value of another kind is refused by the caller, which says what it expected
    builder["stackLimit"] = static_cast<int>(kMaxJsonNesting + 1);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception& e) {
        errors = e.what();
    }
    if (!parsed) {
        throw JsonFileError(source + FirstError(errors));
    }
    return root;
}

Json::Value ReadJsonFile(const std::string& path)
{
    return ParseJsonText(ReadWhole(path), path);
}

}  // namespace devhost
