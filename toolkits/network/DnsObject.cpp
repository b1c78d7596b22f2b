/*
 * Sends a DNS query to a chosen server and keeps the answers as a list that the caller walks one
 * record at a time. Query replaces the list and puts the cursor back at its start; GetFirstRecord
 * and GetNextRecord move the same cursor. The walk shares the last error with Query, so stepping
 * through the records overwrites the query's code. A record handed out points into the list and is
 * valid only until the next Query or Clear.
 */
#include "toolkits/network/DnsObject.h"

#include <string>
#include <utility>
#include <vector>

#include "foundation/KvcBase.h"
#include "foundation/KvcErrorCatalogue.h"
#include "platform/dns/DnsQuery.h"
#include "toolkits/network/BrennixObjectBase.h"
#include "toolkits/network/NetworkToolkit.h"

namespace {

namespace dns = tw::platform::dns;

class DnsRecord final : public BrennixDnsRecord {
public:
    explicit DnsRecord(dns::DnsAnswer answer) : m_answer(std::move(answer)) {}
    std::string GetName() const override { return m_answer.Name; }
    std::string GetValue() const override { return m_answer.Value; }
    std::string GetMailServer() const override { return m_answer.MailServer; }
    int32_t GetPreference() const override { return m_answer.Preference; }
    int32_t GetType() const override { return m_answer.Type; }

private:
    dns::DnsAnswer m_answer;
};

class DnsObject final : public BrennixObjectBase<BrennixDns> {
public:
    void Clear() override {
        m_server.clear();
        m_records.clear();
        m_next = 0;
        m_lastError = 0;
    }

    void SetServer(const char* server) override {
        CKvcString text(server != nullptr ? server : "");
        text.Trim();
        m_server = text.str();
    }
    int32_t Query(const char* name, int32_t type) override {
        // The old answers go before the query runs, so a failed query can't leave the previous
        // name's records to be walked.
        m_records.clear();
        m_next = 0;
        dns::DnsQueryOptions options;
        options.Server = m_server;
        std::vector<dns::DnsAnswer> answers;
        std::string detail;
        const std::string wanted = name != nullptr ? name : "";
        m_lastError = dns::Query(options, wanted, type, answers, detail);
        // Runs whatever the code is. The answers are moved from here on, so the log line below
        // counts m_records instead.
        for (dns::DnsAnswer& answer : answers) m_records.emplace_back(std::move(answer));
        if (!m_logFile.empty()) {
            KvcTraceToFile(m_logFile.c_str(),
                           "DNS query [%s] type %d at [%s]: %d, %zu answer(s)%s%s\n",
                           wanted.c_str(), type, m_server.c_str(), m_lastError, m_records.size(),
                           detail.empty() ? "" : ", ", detail.c_str());
        }
        return m_lastError;
    }
    const BrennixDnsRecord* GetFirstRecord() override {
        m_next = 0;
        return GetNextRecord();
    }
    const BrennixDnsRecord* GetNextRecord() override {
        // With two records the third call gives null and kToolkitNoMoreItems; m_next stays at 2,
        // so further calls give the same.
        return NextListItem(m_records, m_next, m_lastError);
    }

private:
    std::string m_server;
    std::vector<DnsRecord> m_records;
    size_t m_next = 0;
};

}  // namespace

std::unique_ptr<BrennixDns> CreateBrennixDnsObject() { return std::make_unique<DnsObject>(); }
