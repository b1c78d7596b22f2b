// A configuration store that hands every call to another one: the base of the tests' stores
// that fail, throw or answer from a script on chosen calls. An error a derived store puts in
// place (Fail) is what GetLastError reports until the next call that passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "config/TwCfgStore.h"

namespace twcfgtest {

class ForwardingCfgStore : public ITwCfgStore {
public:
    explicit ForwardingCfgStore(std::unique_ptr<ITwCfgStore> inner) : m_inner(std::move(inner)) {}

    int32_t GetLastError() const override {
        return m_error != 0 ? m_error : m_inner->GetLastError();
    }
    int32_t Open() override { return Pass(m_inner->Open()); }
    int32_t Close() override { return Pass(m_inner->Close()); }
    int32_t GetMetaSettings(TwCfgRecordPtr& r) override {
        return Pass(m_inner->GetMetaSettings(r));
    }
    int32_t GetTree(std::string& t) override { return Pass(m_inner->GetTree(t)); }
    int32_t UpdateParents() override { return Pass(m_inner->UpdateParents()); }
    int32_t FindFirstNode(std::string_view f, bool light, TwCfgRecordPtr& r) override {
        return Pass(m_inner->FindFirstNode(f, light, r));
    }
    int32_t FindNextNode(TwCfgRecordPtr& r) override { return Pass(m_inner->FindNextNode(r)); }
    int32_t DeleteNode(int32_t id) override { return Pass(m_inner->DeleteNode(id)); }
    int32_t GetServerCredentials(std::string& t) override {
        return Pass(m_inner->GetServerCredentials(t));
    }
    int32_t FindFirstDistributionGroup(std::string_view f, TwCfgRecordPtr& r) override {
        return Pass(m_inner->FindFirstDistributionGroup(f, r));
    }
    int32_t FindNextDistributionGroup(TwCfgRecordPtr& r) override {
        return Pass(m_inner->FindNextDistributionGroup(r));
    }
    int32_t GetMessageTemplate(int32_t type, TwCfgRecordPtr& r) override {
        return Record(m_inner->GetMessageTemplate(type, r), r);
    }
    int32_t GetSmtpSettings(int32_t primary, TwCfgRecordPtr& r) override {
        return Record(m_inner->GetSmtpSettings(primary, r), r);
    }
    int32_t GetNetPopupSettings(int32_t& e) override {
        return Pass(m_inner->GetNetPopupSettings(e));
    }
    int32_t GetSmsSettings(TwCfgRecordPtr& r) override {
        return Record(m_inner->GetSmsSettings(r), r);
    }
    int32_t GetPagerSettings(TwCfgRecordPtr& r) override {
        return Record(m_inner->GetPagerSettings(r), r);
    }
    int32_t GetMsnSettings(TwCfgRecordPtr& r) override {
        return Record(m_inner->GetMsnSettings(r), r);
    }
    int32_t GetLogSettings(TwCfgRecordPtr& r) override {
        return Record(m_inner->GetLogSettings(r), r);
    }
    int32_t GetReportSettings(TwCfgRecordPtr& r) override {
        return Record(m_inner->GetReportSettings(r), r);
    }
    int32_t GetSnmpTrapsSettings(TwCfgRecordPtr& r) override {
        return Record(m_inner->GetSnmpTrapsSettings(r), r);
    }
    int32_t GetMaintenanceSettings(std::string& t) override {
        return Pass(m_inner->GetMaintenanceSettings(t));
    }
    int32_t GetDateTimeSettings(std::string& t) override {
        return Pass(m_inner->GetDateTimeSettings(t));
    }
    int32_t GetAutoBackupSettings(std::string& t) override {
        return Pass(m_inner->GetAutoBackupSettings(t));
    }
    int32_t GetAdvancedSettings(int32_t index, std::string& t) override {
        return Pass(m_inner->GetAdvancedSettings(index, t));
    }
    int32_t SetAdvancedSettings(int32_t index, std::string_view t) override {
        return Pass(m_inner->SetAdvancedSettings(index, t));
    }
    int32_t GetXmlView(int32_t index, TwCfgRecordPtr& r) override {
        return Record(m_inner->GetXmlView(index, r), r);
    }
    int32_t SetXmlView(const ITwCfgRecord& r) override { return Pass(m_inner->SetXmlView(r)); }

protected:
    // The inner store's answer, with any error of this store's cleared.
    int32_t Pass(int32_t code) {
        m_error = 0;
        return code;
    }
    // Answers of the calls that fill a record; a derived store may take the record away.
    virtual int32_t Record(int32_t code, TwCfgRecordPtr&) { return Pass(code); }
    // This store's own error, in place of the inner store's.
    int32_t Fail(int32_t code) { return m_error = code; }

    ITwCfgStore& Inner() { return *m_inner; }

private:
    std::unique_ptr<ITwCfgStore> m_inner;
    int32_t m_error = 0;
};

}  // namespace twcfgtest
