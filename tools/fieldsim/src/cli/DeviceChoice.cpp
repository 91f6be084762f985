/*
 * Turns the user's device picks into the ids under which a recording keeps its polls, and ids back
 * into names for messages. The selection walks the recording's devices and resolves each pick
 * against them, so the result follows the recording and not the command line. A pick that resolves
 * to nothing ends the selection with an exception listing what could have been picked.
 */
#include "DeviceChoice.h"

#include <algorithm>
#include <stdexcept>

namespace fieldsim {
namespace {

bool IsNumber(const std::string& text)
{
    // The order matters: stoull throws on empty text, and ten digits at most cannot overflow it.
    // 4294967295 passes, 4294967296 does not.
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos &&
           std::stoull(text) <= UINT32_MAX;
}

std::string DeviceList(const Recording& recording)
{
    std::string list;
    for (const auto& [id, polls] : recording.devices) {
        list += (list.empty() ? "" : ", ") + std::to_string(id);
        if (!recording.captured.empty())
            list += " " + DeviceName(recording, id);
    }
    return list;
}

uint32_t Picked(const Recording& recording, const std::string& pick, const std::string& path)
{
    // A numeric pick is looked up only as an id, any other only as a captured address, compared
    // character by character. Both fall through to the refusal below.
    if (IsNumber(pick)) {
        const auto id = static_cast<uint32_t>(std::stoull(pick));
        if (recording.devices.count(id) != 0)
            return id;
    } else {
        for (const journal::CapturedDevice& device : recording.captured) {
            // A captured address counts only if polls are kept under its index.
            if (device.address == pick && recording.devices.count(device.index) != 0)
                return device.index;
        }
    }
    const std::string kind = recording.captured.empty() ? "data id" : "device index or ADDRESS:PORT";
    throw std::invalid_argument("--device " + pick + " is no " + kind + " of " + path +
                                " (devices: " + DeviceList(recording) + ")");
}

}  // namespace

std::vector<uint32_t> ChosenDevices(const Recording& recording, const std::vector<std::string>& picks,
                                    const std::string& path)
{
    std::vector<uint32_t> chosen;
    for (const auto& [id, polls] : recording.devices) {
        // Picks 5 and 2 give 2, 5, since the map is in id order, and a device picked both by index
        // and by address appears once.
        const bool picked = picks.empty() || std::any_of(picks.begin(), picks.end(), [&](const std::string& pick) {
                                return Picked(recording, pick, path) == id;
                            });
        if (picked)
            chosen.push_back(id);
    }
    // any_of stops at its first match, so with device 1 alone, picks 1 and 9 would get through the
    // loop above without 9 being looked at.
    for (const std::string& pick : picks)
        Picked(recording, pick, path);  // a pick that picks nothing is refused, even beside others
    return chosen;
}

std::string DeviceName(const Recording& recording, uint32_t id)
{
    // Indexes count from 1 and the vector from 0. For a journal or history the vector is empty, so
    // the generic name is used.
    if (id >= 1 && id <= recording.captured.size())
        return recording.captured[id - 1].address;
    return "device " + std::to_string(id);
}

}  // namespace fieldsim
