// The real time object over the SNTP client of platform/ntp.
#include "toolkits/network/NtpObject.h"

#include <ctime>

#include "platform/ntp/Sntp.h"
#include "toolkits/network/BrennixObjectBase.h"

namespace {

namespace ntp = tw::platform::ntp;

class BrennixNtpObject final : public BrennixObjectBase<BrennixNtp> {
public:
    BrennixNtpObject() : BrennixObjectBase("NTP") {}

    void Clear() override {
        m_time = tm{};
        m_answered = false;
        Result(0);
    }

    int32_t Query(const char* host) override {
        CKvcString target(host != nullptr ? host : "");
        target.Trim();
        ntp::SntpResult result;
        ntp::QuerySntp(target.str(), ntp::SntpOptions(), result);
        // Emptied before the outcome is known, so a failed query doesn't leave the time of an
        // earlier answer behind.
        m_time = tm{};
        // The conversion to local time runs only for a code of 0, so the seconds of a failed query
        // are never turned into a date.
        m_answered = result.Code == 0 && localtime_r(&result.Seconds, &m_time) != nullptr;
        Log("query [%s] (%s): %d%s%s, stratum %d, leap %d", target.c_str(), result.Address.c_str(),
            result.Code, result.Detail.empty() ? "" : " ", result.Detail.c_str(), result.Stratum,
            result.Leap);
        return Result(result.Code);
    }

    // tm counts years from 1900 and months from 0: 124 and 2 stand for March 2024. Without the
    // test an all-zero tm would read as January 1900; day, hour, minute and second need none, as
    // their fields are 0 already.
    int32_t GetYear() const override { return m_answered ? m_time.tm_year + 1900 : 0; }
    int32_t GetMonth() const override { return m_answered ? m_time.tm_mon + 1 : 0; }
    int32_t GetDay() const override { return m_time.tm_mday; }
    int32_t GetHour() const override { return m_time.tm_hour; }
    int32_t GetMinute() const override { return m_time.tm_min; }
    int32_t GetSecond() const override { return m_time.tm_sec; }

private:
    tm m_time{};  // the server's time of the last answer, local; all 0 without one
    bool m_answered = false;
};

}  // namespace

std::unique_ptr<BrennixNtp> CreateBrennixNtpObject() {
    return std::make_unique<BrennixNtpObject>();
}
