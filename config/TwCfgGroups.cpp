// CTwCfg readers of the server credentials and the distribution groups.
#include <string>

#include "config/TwCfg.h"
#include "config/TwCfgSchema.h"
#include "config/TwCredentials.h"

int32_t CTwCfg::GetServerCredentials(CTwCfgServerCredentials& credentials) {
    ITwCfgStore* store = GetStore();
    if (store == nullptr) return kTwCfgErrNotOpened;
    store->Open();
    int32_t code = store->GetLastError();
    if (code == 0) {
        std::string text;
        code = store->GetServerCredentials(text);
        if (code == 0) credentials.Parse(text.c_str());
    }
    store->Close();
    return code;
}

int32_t CTwCfg::LoadDistributionGroups(int32_t notificationType, CTwDistributionGroups& groups) {
    groups.RemoveAll();
    ITwCfgStore* store = GetStore();
    if (store == nullptr) return kTwCfgErrNotOpened;

    CKvcString filter;
    filter.Format("%s = %d", "NotificationTypeID", notificationType);
    TwCfgRecordPtr record;
    int32_t code = store->FindFirstDistributionGroup(filter.c_str(), record);
    while (code == 0) {
        if (!record) {
            code = kTwCfgErrNoRecordObject;
            break;
        }
        const std::string name = record->GetText(TwGroupProp::Name);
        const std::string members = record->GetText(TwGroupProp::Members);
        // A repeated ID is dropped: the first record of it stands.
        groups.Add(record->GetNumber(TwGroupProp::ID), name.c_str(), members.c_str());
        record.reset();
        code = store->FindNextDistributionGroup(record);
    }
    // Only the end of the records ends the loop normally; the groups read before a failure
    // stay, so a channel keeps what could be read.
    if (TwCfgIsEndOfRecords(code)) code = 0;
    if (code != 0) {
        Trace(1, "Load distribution groups of type %d: failed with code %d after %d groups.\n",
              notificationType, code, groups.GetCount());
    }
    return code;
}
