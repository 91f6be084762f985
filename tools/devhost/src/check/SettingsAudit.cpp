/*
 * Predicts from a device's JSON settings, its address and the files in its workdir what the plugin
 * will load, ignore or fail on, and returns that as warnings and notes. Auditor walks the settings
 * as InitSetting would, with the `b_mode` value choosing between the signal-ID file, the signal
 * identifiers and the thresholds. A setting that would make InitSetting throw is recorded first
 * and then ends the walk through InitSettingFails; the address is checked in either case. Numbers
 * and file names go through the sdk::detail helpers, so that the findings show what those helpers
 * make of the text.
 */
#include "check/SettingsAudit.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <map>
#include <numeric>
#include <optional>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "device/PolledAddress.h"
#include "sdk/detail/SettingsNumber.h"
#include "sdk/detail/SignalIdSearch.h"

namespace devhost {
namespace {

using Level = SettingsFinding::Level;

// The names unknownKeys() accepts at each level. Their order decides which one is suggested when
// two are equally near.
const std::vector<std::string> kTopKeys = {"appSetting", "thresholdSetting"};
const std::vector<std::string> kAppSettingKeys = {"b_mode"};
const std::vector<std::string> kIdentifierEntryKeys = {"SignalName", "NMAlarmID", "ID", "SignalNumber"};

// One limit triple of a mode-5 entry and the threshold map it feeds.
struct Triple {
    const char* map;  // how messages name the map
    const char* limit;
    const char* recover;
    const char* level;
};
// A triple's position here is also its index into mode5()'s `storedBy`.
const Triple kTriples[] = {
    {"Up", "UpValue", "UpReconverValue", "UpAlarmLevel"},
    {"Up2", "Up2Value", "Up2ReconverValue", "Up2AlarmLevel"},
    {"Low", "LowValue", "LowReconverValue", "LowAlarmLevel"},
    {"Low2", "Low2Value", "Low2ReconverValue", "Low2AlarmLevel"},
};

// Derived from kTriples, so a triple added there is accepted by unknownKeys() as well: 2 names
// plus 4 triples of 3 keys make 14.
std::vector<std::string> ThresholdEntryKeys()
{
    std::vector<std::string> keys = {"ID", "SignalName"};
    for (const Triple& triple : kTriples) {
        keys.insert(keys.end(), {triple.limit, triple.recover, triple.level});
    }
    return keys;
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Worded to follow "is " in a message, hence the articles.
std::string TypeName(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue:
        return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        return "a number";
    case Json::stringValue:
        return "a string";
    case Json::booleanValue:
        return "a boolean";
    case Json::arrayValue:
        return "an array";
    case Json::objectValue:
        return "an object";
    }
    return "a value";
}

// Values jsoncpp's asString cannot turn into text: the plugin's read of them throws.
bool HasNoText(const Json::Value& value)
{
    return value.isArray() || value.isObject();
}

// Whether the text says exactly the integer that atoi makes of it.
bool IsPlainInteger(const std::string& text)
{
    // The number is printed back and compared with the text: "5" and "+5" pass, while "05" and
    // "5x" both print back as "5" and do not. The empty test comes first because `text[0]` is
    // looked at afterwards.
    return !text.empty() && std::to_string(sdk::detail::SettingsInt(text)) == (text[0] == '+' ? text.substr(1) : text);
}

// Whether strtod reads the whole text as a number.
bool IsPlainNumber(const std::string& text)
{
    // strtod skips leading white space, so " 1.5" would pass the end test below if it were not
    // turned away here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) != 0) {
        return false;
    }
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    // Trailing characters leave `end` short of the text's end: "1.5V" stops at the "V" and is not
    // plain.
    return end == text.c_str() + text.size();
}

std::string NumberText(double value)
{
    // std::to_string writes six decimals: 2.5 becomes "2.500000" and is cut to "2.5"; 100 becomes
    // "100.000000", then "100." and "100". The decimal point stops the trimming, so zeros of the
    // integer part stay. A value as small as 0.0000001 shows as "0".
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// The address the plugin polls for the text, as inet_ntop writes it; false when it polls none.
bool AddressAccepted(const std::string& address, std::string& readAs)
{
    const std::optional<in_addr> polled = PolledIPv4Address(address);
    if (!polled) {
        return false;
    }
    // INET_ADDRSTRLEN has room for the longest dotted IPv4 text and its terminator.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &*polled, text, sizeof text);
    readAs = text;
    return true;
}

// Raised when the audit reaches a setting that makes InitSetting throw: the plugin reads no further.
struct InitSettingFails {};

// One audit of one device. It keeps a reference, so the AuditedDevice must outlive it, and run()
// is good for one call because it moves the findings out.
class Auditor {
public:
    explicit Auditor(const AuditedDevice& device) : device_(device) {}

    std::vector<SettingsFinding> run()
    {
        // What was found before the throw stays in `findings_`, so the catch has nothing to add.
        try {
            auditInitSetting();
        } catch (const InitSettingFails&) {
        }
        auditAddress();
        return std::move(findings_);
    }

private:
    void add(Level level, std::string key, std::string message)
    {
        findings_.push_back(SettingsFinding{level, device_.dataId, std::move(key), std::move(message)});
    }

    // Records the finding before throwing, since the exception itself carries no text. Callers
    // rely on this not returning: the code after a call assumes the value had the right type.
    [[noreturn]] void fails(const std::string& key, const std::string& why)
    {
        add(Level::Warning, key, why + ": InitSetting will fail here and the device will not start");
        throw InitSettingFails{};
    }

    // Numbers and booleans become text here, so `5` and `"5"` are audited alike. Callers test for
    // null first, because jsoncpp turns null into an empty string, which would be reported as
    // empty and not as missing.
    std::string textOf(const Json::Value& value, const std::string& key)
    {
        if (HasNoText(value)) {
            fails(key, "is " + TypeName(value) + ", which has no text");
        }
        return value.asString();
    }

    // `object` must be a JSON object, as getMemberNames() does not accept other types except null,
    // and `known` must not be empty, or there would be no nearest key to name. `prefix` is the
    // path down to the object with its closing dot, such as "appSetting.".
    void unknownKeys(const Json::Value& object, const std::string& prefix, const std::vector<std::string>& known)
    {
        for (const std::string& name : object.getMemberNames()) {
            if (std::find(known.begin(), known.end(), name) != known.end()) {
                continue;
            }
            std::string nearest;
            std::size_t best = SIZE_MAX;
            for (const std::string& candidate : known) {
                const std::size_t distance = EditDistance(name, candidate);
                // The strict comparison keeps the earlier key of `known` on a tie.
                if (distance < best) {
                    best = distance;
                    nearest = candidate;
                }
            }
            std::string message = "unknown key, not read by the plugin; ";
            // A key counts as a likely typo within 2 edits, or within a third of the longer name
            // if that is more. "mode" is 2 edits from "b_mode" and gets the question; "m" is 5
            // edits away, over the limit of 2, and gets the list of known keys. For
            // "thresholdSetting", with 16 characters, the limit is 5.
            if (best <= std::max<std::size_t>(2, std::max(name.size(), nearest.size()) / 3)) {
                message += "did you mean " + Quoted(nearest) + "?";
            } else {
                message += "the nearest known key is " + Quoted(nearest) + " (known here: ";
                for (std::size_t i = 0; i < known.size(); ++i) {
                    message += (i == 0 ? "" : ", ") + known[i];
                }
                message += ")";
            }
            add(Level::Warning, prefix + name, message);
        }
    }

    void auditInitSetting()
    {
        const Json::Value& settings = device_.settings;
        // Must come before the lookups by key below, which jsoncpp allows on an object or null but
        // not on other types.
        if (!settings.isNull() && !settings.isObject()) {
            fails("settings", "is " + TypeName(settings) + ", not an object");
        }
        // No settings at all is a valid configuration and means mode 1, the same default
        // readMode() gives.
        if (settings.isNull()) {
            mode1();
            return;
        }
        unknownKeys(settings, "", kTopKeys);
        // `settings` is const, so looking up an absent key yields a null value and adds nothing to
        // the object.
        const int mode = readMode(settings["appSetting"]);
        const Json::Value& thresholdSetting = settings["thresholdSetting"];
        if (mode == 1) {
            mode1();
        } else if (mode == 3) {
            mode3(thresholdSetting);
        } else if (mode == 5) {
            mode5(thresholdSetting);
        }
        // Covers mode 1 and the modes that select nothing. It is not reached when mode1() throws,
        // in keeping with a plugin that reads no further.
        if (mode != 3 && mode != 5 && !thresholdSetting.isNull()) {
            add(Level::Warning, "thresholdSetting",
                "not read in mode " + std::to_string(mode) + "; only modes 3 and 5 read it");
        }
    }

    // Returns the mode the device will work in. A missing or non-object `appSetting` and a missing
    // `b_mode` all give 1, but a `b_mode` that is present is taken as it reads: "3x" gives 3 with
    // a note, and "abc" gives 0 with a note and the warning that the mode selects nothing.
    int readMode(const Json::Value& appSetting)
    {
        if (appSetting.isNull()) {
            return 1;
        }
        if (!appSetting.isObject()) {
            add(Level::Warning, "appSetting",
                "is " + TypeName(appSetting) + ", not an object: it is ignored and the device works in mode 1");
            return 1;
        }
        unknownKeys(appSetting, "appSetting.", kAppSettingKeys);
        const Json::Value& value = appSetting["b_mode"];
        if (value.isNull()) {
            return 1;
        }
        const std::string text = textOf(value, "appSetting.b_mode");
        const int mode = sdk::detail::SettingsInt(text);
        if (!IsPlainInteger(text)) {
            add(Level::Note, "appSetting.b_mode", Quoted(text) + " reads as " + std::to_string(mode));
        }
        if (mode != 1 && mode != 3 && mode != 5) {
            add(Level::Warning, "appSetting.b_mode",
                "mode " + std::to_string(mode) +
                    " selects nothing (1, 3 and 5 select work): no signal-ID file or threshold is loaded");
        }
        return mode;
    }

    // Finds the signal-ID file that mode 1 would pick and checks that it can be loaded. Having no
    // file, or a .yaml one, leaves the device without signals but lets it start; an INI file that
    // cannot be read or lacks a section stops InitSetting.
    void mode1()
    {
        const std::vector<std::string> candidates =
            sdk::detail::SignalIdCandidates(std::to_string(device_.dataId), device_.deviceType);
        std::vector<std::string> present;
        for (const std::string& name : candidates) {
            // F_OK asks just whether the name exists. A file that exists but cannot be opened is
            // still the chosen one and comes out as a read error below.
            if (::access(inWorkdir(name).c_str(), F_OK) == 0) {
                present.push_back(name);
            }
        }
        if (present.empty()) {
            add(Level::Warning, "signal-ID file",
                "none found under " + workdirShown() + " (looked for " + candidates.front() + " ... " +
                    candidates.back() + "): mode 1 loads no signals");
            return;
        }
        // `present` keeps the search order, so its first element is the file that wins.
        const std::string chosen = present.front();
        // Files further down the search order, named after the verdict on the chosen one.
        const auto shadowed = [&] {
            // Starts at 1 because element 0 is the chosen file.
            for (std::size_t i = 1; i < present.size(); ++i) {
                add(Level::Note, present[i], "present but not used: " + chosen + " comes first");
            }
        };
        if (!sdk::detail::SignalIdFileIsRead(chosen)) {
            add(Level::Warning, chosen, "will be used, but a .yaml signal file is not read: mode 1 loads no signals");
            shadowed();
            return;
        }
        std::string problem;
        boost::property_tree::ptree tree;
        try {
            boost::property_tree::read_ini(inWorkdir(chosen), tree);
        } catch (const std::exception& e) {
            problem = std::string("cannot be read as an INI file (") + e.what() + ")";
        }
        // The lookups are made even after a read error; the `problem.empty()` tests then keep the
        // first reason from being overwritten.
        const auto ai = tree.get_child_optional("AI");
        const auto alarm = tree.get_child_optional("ALARM");
        // Boost's INI reader drops a section that holds no keys, so an empty [AI] is reported just
        // like a missing one.
        if (problem.empty() && !ai) {
            problem = "has no [AI] section with entries";
        }
        if (problem.empty() && !alarm) {
            problem = "has no [ALARM] section with entries";
        }
        if (!problem.empty()) {
            add(Level::Warning, chosen, problem + ": InitSetting will fail here and the device will not start");
            shadowed();
            // Thrown here and not through fails(), so that the shadowed files are listed after the
            // verdict and before the walk ends.
            throw InitSettingFails{};
        }
        // Both sections are known to exist at this point, so the optionals can be dereferenced;
        // size() counts a section's keys.
        add(Level::Note, chosen,
            "will be used: " + std::to_string(ai->size()) + " AI and " + std::to_string(alarm->size()) +
                " ALARM signal(s)");
        shadowed();
    }

    // A wrong shape of `thresholdSetting` or of an entry costs signals but does not stop the
    // device. An array or object as the value of a known key does stop it, through textOf().
    void mode3(const Json::Value& thresholdSetting)
    {
        if (thresholdSetting.isNull()) {
            add(Level::Warning, "thresholdSetting", "missing: mode 3 loads no signal identifiers");
            return;
        }
        if (!thresholdSetting.isObject()) {
            add(Level::Warning, "thresholdSetting",
                "is " + TypeName(thresholdSetting) + ", not an object: mode 3 loads no signal identifiers");
            return;
        }
        for (const std::string& name : thresholdSetting.getMemberNames()) {
            const Json::Value& entry = thresholdSetting[name];
            const std::string path = "thresholdSetting." + name;
            if (!entry.isObject()) {
                add(Level::Warning, path, "is " + TypeName(entry) + ", not an object: skipped");
                continue;
            }
            unknownKeys(entry, path + ".", kIdentifierEntryKeys);
            for (const std::string& key : kIdentifierEntryKeys) {
                if (!entry[key].isNull()) {
                    // Called for its check alone: it throws when the value has no text, and the
                    // text itself is not needed.
                    textOf(entry[key], path + "." + key);
                }
            }
        }
    }

    // Follows the threshold loader entry by entry and counts the limit triples that load. The four
    // triples of an entry stand alone: one that is incomplete does not keep the others from
    // loading.
    void mode5(const Json::Value& thresholdSetting)
    {
        if (thresholdSetting.isNull()) {
            add(Level::Warning, "thresholdSetting", "missing: mode 5 evaluates no thresholds");
            return;
        }
        if (!thresholdSetting.isObject()) {
            add(Level::Warning, "thresholdSetting",
                "is " + TypeName(thresholdSetting) + ", not an object: mode 5 evaluates no thresholds");
            return;
        }
        static const std::vector<std::string> entryKeys = ThresholdEntryKeys();
        // Per map, the entry that last stored each signal: a later entry replaces it.
        std::map<std::string, std::string> storedBy[std::size(kTriples)];
        // Counts triples, not entries, and includes those that replace an earlier one.
        std::size_t loaded = 0;
        for (const std::string& name : thresholdSetting.getMemberNames()) {
            const Json::Value& entry = thresholdSetting[name];
            const std::string path = "thresholdSetting." + name;
            if (!entry.isObject()) {
                add(Level::Warning, path, "is " + TypeName(entry) + ", not an object: skipped");
                continue;
            }
            unknownKeys(entry, path + ".", entryKeys);
            std::string id;
            std::string signal;
            // The ID is checked first, and a bad one skips the entry before its SignalName is
            // looked at, so such an entry gets one finding for the two. The ID's text has no
            // further use here.
            if (!usableText(entry, "ID", path, id) || !usableText(entry, "SignalName", path, signal)) {
                continue;
            }
            for (std::size_t t = 0; t < std::size(kTriples); ++t) {
                if (!tripleLoads(entry, kTriples[t], path)) {
                    continue;
                }
                ++loaded;
                // If entries "a" and "b" both hold a full Up triple for one signal, the emplace
                // for "b" finds the path of "a" and changes nothing. The warning names "a", and
                // the stored path then becomes that of "b", so a third entry is reported as
                // replacing "b". Up and Low of the same signal do not clash, as each triple has
                // its own map.
                auto [earlier, fresh] = storedBy[t].emplace(signal, path);
                if (!fresh) {
                    add(Level::Warning, path,
                        std::string("replaces the ") + kTriples[t].map + " threshold of " + earlier->second +
                            " for signal " + Quoted(signal) + " (the entry whose name sorts later wins)");
                    earlier->second = path;
                }
            }
        }
        if (loaded == 0) {
            add(Level::Warning, "thresholdSetting", "no entry yields a threshold: mode 5 evaluates nothing");
        }
    }

    // The entry's "ID" or "SignalName" text; false, with the reason, when the loader passes over the entry.
    bool usableText(const Json::Value& entry, const char* key, const std::string& path, std::string& text)
    {
        // Null and empty text skip just this entry, while an array or object ends the whole walk
        // in textOf().
        const Json::Value& value = entry[key];
        if (value.isNull()) {
            add(Level::Warning, path, std::string("skipped: it has no ") + key);
            return false;
        }
        text = textOf(value, path + "." + key);
        if (text.empty()) {
            add(Level::Warning, path + "." + key, "is empty: the entry is skipped");
            return false;
        }
        return true;
    }

    // Whether one limit triple is loaded, checked in the loader's order; says why not, and how text reads.
    bool tripleLoads(const Json::Value& entry, const Triple& triple, const std::string& path)
    {
        const char* keys[] = {triple.limit, triple.recover, triple.level};
        const auto absent =
            std::count_if(std::begin(keys), std::end(keys), [&](const char* key) { return entry[key].isNull(); });
        // An entry need not set all four thresholds, so a triple with none of its keys is passed
        // over without a finding. One or two missing keys are reported below.
        if (absent == 3) {
            return false;
        }
        const std::string together =
            std::string(" (") + triple.limit + ", " + triple.recover + " and " + triple.level + " are needed together)";
        for (const char* key : keys) {
            if (entry[key].isNull()) {
                add(Level::Warning, path + "." + key,
                    std::string("missing: the ") + triple.map + " threshold is skipped" + together);
                return false;
            }
        }
        // All three texts must be usable before any is judged as a number. They are taken in
        // order, so an empty limit skips the triple before a level that is an array could make
        // InitSetting fail.
        std::string texts[3];
        for (std::size_t k = 0; k < 3; ++k) {
            texts[k] = textOf(entry[keys[k]], path + "." + keys[k]);
            if (texts[k].empty()) {
                add(Level::Warning, path + "." + keys[k],
                    std::string("is empty: the ") + triple.map + " threshold is skipped" + together);
                return false;
            }
        }
        // Limit and recovery value are read as reals, the level after them as an integer. Text
        // that is not plain, such as "80%", earns a note and the triple still counts as loaded.
        for (std::size_t k = 0; k < 2; ++k) {
            if (!IsPlainNumber(texts[k])) {
                add(Level::Note, path + "." + keys[k],
                    Quoted(texts[k]) + " reads as " + NumberText(sdk::detail::SettingsReal(texts[k])));
            }
        }
        if (!IsPlainInteger(texts[2])) {
            add(Level::Note, path + "." + keys[2],
                Quoted(texts[2]) + " reads as " + std::to_string(sdk::detail::SettingsInt(texts[2])));
        }
        return true;
    }

    void auditAddress()
    {
        const std::string& address = device_.address;
        if (address.empty()) {
            add(Level::Warning, "ip", "empty: the device is not configured and is never polled");
            return;
        }
        std::string readAs;
        // `readAs` is set when the address is accepted, so the comparison in the else branch has a
        // value to work with.
        if (!AddressAccepted(address, readAs)) {
            add(Level::Warning, "ip",
                Quoted(address) +
                    " is not an IPv4 address the plugin accepts (such as 127.0.0.1; no host "
                    "names): it will never connect");
        } else if (readAs != address) {
            add(Level::Note, "ip", Quoted(address) + " reads as " + readAs);
        }
    }

    // RunCheck audits before it changes into the workdir, so relative names are joined to it here.
    // An empty workdir means the current directory.
    std::string inWorkdir(const std::string& relative) const
    {
        return (device_.workdir.empty() ? std::string(".") : device_.workdir) + "/" + relative;
    }

    std::string workdirShown() const { return device_.workdir.empty() ? "the current directory" : device_.workdir; }

    const AuditedDevice& device_;
    std::vector<SettingsFinding> findings_;
};

}  // namespace

std::vector<SettingsFinding> AuditDeviceSettings(const AuditedDevice& device)
{
    return Auditor(device).run();
}

// Two spaces set the fields apart, as in "device 7  warning  ip: empty: ...".
std::string FormatFinding(const SettingsFinding& finding)
{
    return "device " + std::to_string(finding.dataId) + "  " +
           (finding.level == SettingsFinding::Level::Note ? "note" : "warning") + "  " + finding.key + ": " +
           finding.message;
}

// Counts the insertions, deletions and substitutions that turn `a` into `b`, case-sensitively,
// keeping one row of the usual table. After round i, `row[j]` is the distance from the first i
// characters of `a` to the first j of `b`. For "ab" and "b" the row goes from 0 1 to 1 1 and then
// 2 1, so the result is 1.
std::size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten: the previous round's value in this column is the
            // diagonal for the next one.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace devhost
