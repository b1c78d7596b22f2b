/*
 * Ties the kernel's event ids to readable texts and turns a failed configuration open into the id
 * to report. One table feeds both the lookup by id and the registration of texts for the event
 * source, so the two cannot drift apart.
 */
#include "kernel/KernelEvents.h"

#include "config/TwCfg.h"
#include "foundation/KvcEventLog.h"

namespace {

struct KernelEvent {
    uint32_t id;
    const char* text;
};

// A text of just %1 has no wording of its own. In Windows message texts %1 stands for the first
// insert, so the sentence has to come with the event.
constexpr KernelEvent kKernelEvents[] = {
    {EVT_KRN_THREAD_START_FAILED, "The kernel could not start its threads"},
    {EVT_KRN_ROOT_EMPTY, "The kernel found no root folder (registry value Engine0Root)"},
    {EVT_KRN_CONFIG_DB_INACCESSIBLE, "The kernel cannot read the configuration database"},
    {EVT_KRN_CONFIG_DB_NEWER,
     "The configuration database is of a newer version than the kernel accepts"},
    {EVT_KRN_CONFIG_DB_OLDER,
     "The configuration database is of an older version than the kernel accepts"},
    {EVT_KRN_CONFIG_DB_NO_VERSION, "The configuration database holds no version"},
    {EVT_KRN_CONFIG_COMPONENT_MISSING, "The kernel cannot create the configuration store"},
    {EVT_KRN_CONFIG_FAILED, "The kernel could not open its configuration"},
    {EVT_KRN_DISK_FULL, "%1"},
    {EVT_KRN_DISK_WRITABLE, "%1"},
    {EVT_KRN_REQUESTS_LOST, "%1"},
};

}  // namespace

// There is no case for success, so a caller has to test for failure first: any value not listed
// yields EVT_KRN_CONFIG_FAILED.
uint32_t KernelConfigEventId(int32_t openResult) {
    switch (openResult) {
        case kTwCfgErrRootNotSet:
            return EVT_KRN_ROOT_EMPTY;
        case kTwCfgErrMetaNotReadable:
            return EVT_KRN_CONFIG_DB_INACCESSIBLE;
        case kTwCfgErrNoVersion:
            return EVT_KRN_CONFIG_DB_NO_VERSION;
        case kTwCfgErrNewerDatabase:
            return EVT_KRN_CONFIG_DB_NEWER;
        case kTwCfgErrOlderDatabase:
            return EVT_KRN_CONFIG_DB_OLDER;
        case kTwCfgErrStoreNotCreatable:
            return EVT_KRN_CONFIG_COMPONENT_MISSING;
        default:
            return EVT_KRN_CONFIG_FAILED;
    }
}

// Returns the table text as it stands, with %1 unfilled, and an empty text rather than null for an
// unknown id. The pointer refers to a string literal and must not be freed.
const char* KernelEventText(uint32_t eventId) {
    for (const KernelEvent& event : kKernelEvents) {
        if (event.id == eventId) return event.text;
    }
    return "";
}

void KernelRegisterEventTexts() {
    for (const KernelEvent& event : kKernelEvents) {
        KvcSetEventText(kKernelEventSource, event.id, event.text);
    }
}
