// What the messaging wrappers' members share (toolkits/messaging/MessagingMail.cpp,
// MessagingSms.cpp): a null text passed as "", an action called and its last result read at once, a
// text getter that empties its out text first. For the wrappers' own sources only.
#pragma once

#include <cstdint>
#include <string_view>

#include "toolkits/messaging/MessagingToolkit.h"
#include "toolkits/messaging/QvString.h"

namespace qv_wrapping {

inline std::string_view Text(const char* text) {
    return text != nullptr ? std::string_view(text) : std::string_view();
}

template <class Ops, class Call>
int32_t Act(Ops* object, Call&& call) {
    if (object == nullptr) return kQvNoObject;
    call(*object);
    return object->GetLastError();
}

template <class Ops, class Get>
CQvString& Read(Ops* object, CQvString& out, Get&& get) {
    out.Set("");
    if (object != nullptr) out.Set(std::string_view(get(*object)));
    return out;
}

}  // namespace qv_wrapping
