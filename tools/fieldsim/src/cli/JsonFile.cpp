/*
 * Reads JSON from outside under fixed limits and turns failures into std::invalid_argument with a
 * one-line message. A file is read in chunks up to the size limit, then its text goes through the
 * same path as text given directly: total size, then a scan of line length and nesting, then
 * jsoncpp in strict mode. The scan has to come first because it bounds what the parser is given.
 */
#include "JsonFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fieldsim {
namespace {

[[noreturn]] void Refuse(const std::string& name, std::size_t line, const std::string& reason)
{
    throw std::invalid_argument(name + ": line " + std::to_string(line) + ": " + reason);
}

// Line length and nesting, checked before jsoncpp sees the text: its parser recurses per level and
// would name no line.
void CheckShape(const std::string& text, const std::string& name)
{
    std::size_t line = 1;
    std::size_t lineStart = 0;
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The newline is handled before the length test, so it does not count: a line of exactly
        // kMaxJsonLineBytes passes, and one byte more is refused.
        if (c == '\n') {
            ++line;
            lineStart = i + 1;
            continue;
        }
        if (i - lineStart >= kMaxJsonLineBytes)
            Refuse(name, line, "longer than " + std::to_string(kMaxJsonLineBytes) + " bytes");
        // Brackets inside a string are text and must not change the depth.
        if (inString) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Sixteen open levels pass; the seventeenth bracket is refused with its line.
            if (++depth > kMaxJsonDepth)
                Refuse(name, line, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        } else if (c == ']' || c == '}') {
            // Unmatched or mismatched closers are not judged here; the parser rejects them.
            --depth;
        }
    }
}

// jsoncpp reports over several indented lines; error messages here are one line.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (const char c : text) {
        const bool space = c == '\n' || c == ' ' || c == '\t';
        // A run of blanks becomes one space and leading blanks vanish, so "a\n  b" reads "a b".
        if (space && (line.empty() || line.back() == ' '))
            continue;
        line += space ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

}  // namespace

Json::Value ParseJsonText(const std::string& text, const std::string& name)
{
    if (text.size() > kMaxJsonBytes)
        throw std::invalid_argument(name + ": larger than " + std::to_string(kMaxJsonBytes) + " bytes");
    CheckShape(text, name);
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Set after strictMode, which writes a stackLimit of its own. One above the scan's limit, so
    // the scan, which can name the line, refuses first.
    builder["stackLimit"] = kMaxJsonDepth + 1;
    std::istringstream in(text);
    Json::Value root;
    std::string errors;
    // jsoncpp fails in two ways, by returning false with a report or by throwing. The
    // invalid_argument thrown inside is no Json::Exception, so it passes this handler unchanged.
    try {
        if (!Json::parseFromStream(builder, in, &root, &errors))
            throw std::invalid_argument(name + " is not valid JSON: " + OneLine(errors));
    } catch (const Json::Exception& error) {
        throw std::invalid_argument(name + " is not valid JSON: " + OneLine(error.what()));
    }
    return root;
}

Json::Value ReadJsonFile(const std::string& path, const std::string& option)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::invalid_argument(option + ": cannot read '" + path + "': " + std::strerror(errno));
    std::string text;
    char chunk[65536];
    // The last, partial read fails but still has bytes to keep: 70000 bytes arrive as 65536, then
    // 4464 through the gcount test, and the next read gives 0 and ends the loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxJsonBytes)
            break;  // refused by ParseJsonText without reading the rest
    }
    // Reaching the end also sets failbit, so only badbit tells a read error from a normal end.
    if (file.bad())
        throw std::invalid_argument(option + ": cannot read '" + path + "': " + std::strerror(errno));
    return ParseJsonText(text, option + ": '" + path + "'");
}

}  // namespace fieldsim
