// The kernel's events: their source, their ids and texts, and the event of a failed
// configuration open. Constant tables; the registration runs once, before the threads start.
#pragma once

#include <cstdint>

// The event source of every kernel event.
inline constexpr const char* kKernelEventSource = "KvsTwSvc";

// Event ids written by the kernel.
inline constexpr uint32_t EVT_KRN_THREAD_START_FAILED = 0xC000000A;
inline constexpr uint32_t EVT_KRN_ROOT_EMPTY = 0xC000000C;
inline constexpr uint32_t EVT_KRN_CONFIG_DB_INACCESSIBLE = 0xC000000D;
inline constexpr uint32_t EVT_KRN_CONFIG_DB_NEWER = 0xC000000F;
inline constexpr uint32_t EVT_KRN_CONFIG_DB_OLDER = 0xC0000010;
inline constexpr uint32_t EVT_KRN_CONFIG_DB_NO_VERSION = 0xC0000011;
inline constexpr uint32_t EVT_KRN_CONFIG_COMPONENT_MISSING = 0xC0000012;
inline constexpr uint32_t EVT_KRN_CONFIG_FAILED = 0xC0000013;
// The disk of the engine's files is out of room, has room again, or is still full at the stop;
// each event's text is the system message itself.
inline constexpr uint32_t EVT_KRN_DISK_FULL = 0xC0000014;
inline constexpr uint32_t EVT_KRN_DISK_WRITABLE = 0x40000015;
inline constexpr uint32_t EVT_KRN_REQUESTS_LOST = 0xC0000016;

// The event of a failed configuration open (a non-zero code of CTwCfg::Open).
uint32_t KernelConfigEventId(int32_t openResult);
// The text registered for a kernel event id ("" for another id).
const char* KernelEventText(uint32_t eventId);
// Registers the texts of the kernel's events under kKernelEventSource.
void KernelRegisterEventTexts();
