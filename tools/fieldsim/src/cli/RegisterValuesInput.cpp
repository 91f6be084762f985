/*
 * Turns register words from the command line into the fixed array that the server works with, from
 * either a comma-separated list or a JSON object. The list must name each register by position,
 * while the object names registers by number and leaves the rest at 0. Both share one strict digit
 * parser and check ranges before narrowing to 16 bits, so an oversized word is refused, not
 * wrapped.
 */
#include "RegisterValuesInput.h"

#include "JsonFile.h"

#include <json/json.h>

#include <stdexcept>
#include <vector>

namespace fieldsim {
namespace {

// Decimal digits only, at most five of them, so the value fits before the range check.
bool ParseDecimal(const std::string& text, unsigned long& value)
{
    // stoul alone would accept a sign, leading blanks or trailing text. With at most five digits
    // the largest result is 99999, so it cannot overflow; "00050" is accepted as 50.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoul(text);
    return true;
}

std::vector<std::string> SplitOnCommas(const std::string& text)
{
    std::vector<std::string> items;
    std::string::size_type begin = 0;
    for (;;) {
        const auto comma = text.find(',', begin);
        // For the last item comma is npos, and the huge length makes substr take the rest. Empty
        // items are kept: "1,,2" gives three, and an empty text gives one.
        items.push_back(text.substr(begin, comma - begin));
        if (comma == std::string::npos)
            return items;
        begin = comma + 1;
    }
}

}  // namespace

RegisterValues ParseValueList(const std::string& text)
{
    const std::vector<std::string> items = SplitOnCommas(text);
    // The exact count also keeps the index into values below in range.
    if (items.size() != kRegisterCount) {
        throw std::invalid_argument("--values needs " + std::to_string(kRegisterCount) +
                                    " comma-separated numbers, got " + std::to_string(items.size()));
    }
    RegisterValues values{};
    for (std::size_t i = 0; i < items.size(); ++i) {
        unsigned long value = 0;
        if (!ParseDecimal(items[i], value) || value > 65535) {
            // Position 3 is reported as register 53, the number the user knows, not the index.
            throw std::invalid_argument("--values: register " + std::to_string(kFirstRegister + static_cast<int>(i)) +
                                        " must be a number 0..65535, got '" + items[i] + "'");
        }
        values[i] = static_cast<uint16_t>(value);
    }
    return values;
}

RegisterValues ValuesFromJson(const Json::Value& object)
{
    if (!object.isObject())
        throw std::invalid_argument("must hold an object like {\"50\": 123}");
    // Zeroed here, which gives the registers the object does not name their 0.
    RegisterValues values{};
    for (const std::string& key : object.getMemberNames()) {
        unsigned long reg = 0;
        if (!ParseDecimal(key, reg) || reg < static_cast<unsigned long>(kFirstRegister) ||
            reg > static_cast<unsigned long>(kLastRegister)) {
            throw std::invalid_argument("key '" + key + "' is not a register number 50..75");
        }
        const Json::Value& word = object[key];
        // isUInt is false for a string, a negative number or a fraction, and the short circuit
        // keeps asUInt from being called on them.
        if (!word.isUInt() || word.asUInt() > 65535) {
            throw std::invalid_argument("register " + key + " must be a number 0..65535");
        }
        // Register 50 goes to index 0 and 75 to index 25; the range check on the key keeps the
        // subtraction from wrapping.
        values[reg - static_cast<unsigned long>(kFirstRegister)] = static_cast<uint16_t>(word.asUInt());
    }
    return values;
}

RegisterValues ReadValuesJson(const std::string& path)
{
    // Outside the try because its errors already begin with the option and path, which the handler
    // would add a second time.
    const Json::Value root = ReadJsonFile(path, "--json");
    try {
        return ValuesFromJson(root);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument("--json: '" + path + "': " + error.what());
    }
}

}  // namespace fieldsim
