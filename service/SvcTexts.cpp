/*
 * Registers the text of each supervisor event with the event log under kEventSource.
 */
#include "service/SvcTexts.h"

#include "foundation/KvcEventLog.h"

namespace tw::service {

void RegisterServiceEventTexts() {
    for (const ServiceEventText& event : kServiceEvents) {
        KvcSetEventText(kEventSource, event.id, event.text);
    }
}

}  // namespace tw::service
