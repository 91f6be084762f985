#pragma once
// Template bodies of sdk/UniDataDevice.h, included only by it at its end.
#include <charconv>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>


namespace sdk {
namespace detail {

// Writes `label` and a count as one flushed line on standard output: one write instead of the
// stream's locale-aware number formatting, which costs more than the rest of a quiet round.
template <std::size_t LabelSize>
void WriteCountLine(const char (&label)[LabelSize], std::size_t count)
{
    char line[LabelSize + 24];  // the label, at most 20 digits, the line end
    std::memcpy(line, label, LabelSize - 1);
    char* end = std::to_chars(line + LabelSize - 1, line + sizeof line - 1, static_cast<long long>(count)).ptr;
    *end++ = '\n';
    std::cout.write(line, end - line).flush();
}

// The local time of a wall-clock second, built as second_clock::local_time() builds it.
inline boost::posix_time::ptime LocalTime(std::time_t second)
{
    std::tm local{};
    return boost::posix_time::ptime_from_tm(*boost::date_time::c_time::localtime(&second, &local));
}

}  // namespace detail

// Publishes the freshly filled record, runs the round's checks and stores the record as history.
template <typename Record, typename Base, int SendId>
void UniDataDevice<Record, Base, SendId>::RoundDone()
{
    const RoundTimes times = RoundTimesNow();
    lastRoundStamp_ = times.stamp;
    if (!this->dataReady_) {
        this->dataReady_ = true;
    }
    this->lastDataTime_ = detail::LocalTime(times.localSecond);
    const ttime_t deviceTime = get_ttime(this->lastDataTime_);
    std::memcpy(data_.devTime, deviceTime.data(), sizeof data_.devTime);

    const auto* record = reinterpret_cast<const unsigned char*>(&data_);
    this->SendSP(SendId, record, sizeof data_, false);
    this->Reset();
    this->statusWord_ = 1;
    this->thresholdFlag_ = false;
    this->RunCheckThreshold();
    RunModeChecks();

    detail::WriteCountLine("rvSize is ", this->ruleValues_.size());
    if (this->DoBatchCheckThreshold(this->ruleValues_)) {
        this->thresholdFlag_ = true;
    }
    this->SaveDeviceHistory(record, sizeof data_);
    this->ruleValues_.clear();
}

// Takes back a stored record; anything but a whole record is refused untouched.
template <typename Record, typename Base, int SendId>
int UniDataDevice<Record, Base, SendId>::LoadFromCache(const unsigned char* data, int length)
{
    if (length != static_cast<int>(sizeof(Record)) || data == nullptr) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> round(roundMutex_);
    std::memcpy(static_cast<void*>(&data_), data, sizeof data_);
    this->dataReady_ = true;
    this->RoundDone();
    return 1;
}

}  // namespace sdk
