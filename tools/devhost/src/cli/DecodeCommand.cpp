/*
 * Decodes one record typed as hex and prints its fields, one per line. The text goes through
 * FromHex to bytes and through DecodeRecord to fields; a failure at either step becomes a
 * tools::Error with the usage exit code, thrown before anything is printed.
 */
#include "cli/DecodeCommand.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/Error.h"
#include "format/RecordFormat.h"
#include "outputs/Console.h"

namespace devhost::cli {
namespace {

int DecodeHex(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    try {
        // FromHex reports bad text as std::invalid_argument; it is rethrown as the program's own
        // error so that it carries an exit code.
        bytes = FromHex(hex);
    } catch (const std::invalid_argument& e) {
        throw tools::Error(tools::kExitUsage, std::string("decode: ") + e.what());
    }
    const auto record = DecodeRecord(bytes);
    // Valid hex of the wrong length ends here: 124 digits are reported as 62 bytes where 63 were
    // expected.
    if (!record) {
        throw tools::Error(tools::kExitUsage, "decode: expected " + std::to_string(kRecordSize) + " bytes (" +
                                                  std::to_string(2 * kRecordSize) + " hex digits), got " +
                                                  std::to_string(bytes.size()) + " bytes");
    }
    PrintLine("dataId   " + std::to_string(record->dataId));
    PrintLine("devTime  " + FormatDeviceTime(record->devTime));
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        char line[64];
        // The register's number is its index plus kFirstRegister. A value of 10 shows as 10 padded
        // to five columns, then 0x000a.
        std::snprintf(line, sizeof line, "reg %d   %5u  0x%04x", kFirstRegister + static_cast<int>(i),
                      static_cast<unsigned>(record->regs[i]), static_cast<unsigned>(record->regs[i]));
        PrintLine(line);
    }
    return tools::kExitOk;
}

CLI::App* AddDecodeOptions(CLI::App& app, std::string& hex)
{
    CLI::App* decode = app.add_subcommand("decode", "Decode a 63-byte record given as hex into its fields");
    decode->add_option("hex", hex, "The record as 126 hex digits (as in the journal's \"hex\")")
        ->required()
        ->type_name("HEX");
    decode->footer(
        "Exit status:\n"
        "  0  the record was decoded\n"
        "  2  bad command line, or text that is not one record in hex");
    return decode;
}

}  // namespace

Command AddDecodeCommand(CLI::App& app)
{
    // Shared with the lambda because CLI11 writes the text during parsing, after this function has
    // returned.
    auto hex = std::make_shared<std::string>();
    return {AddDecodeOptions(app, *hex), [hex] { return DecodeHex(*hex); }};
}

}  // namespace devhost::cli
