// LazyLibrary: a shared library opened by its soname on first use instead of being recorded as
// NEEDED by the program, and its table of entry points bound by name into typed function
// pointers. A table derives from SymbolTable and declares each entry point as an Entry member,
// typed from the library's own header: Entry<decltype(&curl_easy_init)> EasyInit{this,
// "curl_easy_init"}; a table with a member bool SetUp(std::string& error) const has it run once
// after binding (the library's process-wide initialisation). The library is opened, bound and
// set up once per process, by whichever thread asks first; the outcome, the table or the reason
// it is missing (the dynamic loader's text), then holds for the process's life and is read from
// any thread. A bound library is never closed.
#pragma once

#include <atomic>
#include <concepts>
#include <mutex>
#include <string>
#include <vector>

namespace tw::platform::dl {

// The entry points of one library, each an Entry member of the derived table.
class SymbolTable {
public:
    SymbolTable() = default;
    // The entries point into the table: it stays where it was made.
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;

private:
    template <class Fn>
    friend class Entry;
    friend bool LoadTable(const char* soname, SymbolTable& table, std::string& error);

    struct Slot {
        const char* name;
        void* entry;
        void (*assign)(void* entry, void* symbol);
    };
    std::vector<Slot> m_slots;
};

// One entry point of a table, called as the function itself; null until the table is bound.
template <class Fn>
class Entry {
public:
    Entry(SymbolTable* table, const char* name) {
        table->m_slots.push_back({name, this, &Entry::Assign});
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // The call goes through this conversion with the function's own parameter types, so that
    // a null pointer constant or a variadic argument reaches it as it would the function.
    operator Fn() const { return m_fn; }

private:
    static void Assign(void* entry, void* symbol) {
        static_cast<Entry*>(entry)->m_fn = reinterpret_cast<Fn>(symbol);
    }

    Fn m_fn = nullptr;
};

// Opens the library of that soname (searched as the dynamic loader does, every symbol resolved
// at once, none made global) and binds every entry of table. true; or false with error
// "<soname> cannot be loaded: <dlerror text>" or "<soname> has no entry point <name>: <dlerror
// text>" (the first one missing), the library closed again and every entry null.
bool LoadTable(const char* soname, SymbolTable& table, std::string& error);

template <class Api>
class LazyLibrary {
public:
    explicit LazyLibrary(const char* soname) : m_soname(soname) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    const char* Soname() const { return m_soname; }

    // The bound table, the library opened (and set up) by the first call; null when the
    // library or one of the table's entry points is missing, or its set-up failed.
    const Api* Get() {
        std::call_once(m_once, [this] { m_ready.store(Load(), std::memory_order_release); });
        return m_ready.load(std::memory_order_relaxed) ? &m_api : nullptr;
    }

    // The table when a Get loaded and set it up, else null; never loads. For the clean-up at the
    // program's end.
    const Api* IfLoaded() const {
        return m_ready.load(std::memory_order_acquire) ? &m_api : nullptr;
    }

    // Get, with error set to why the table is missing when it gives null.
    const Api* Get(std::string& error) {
        const Api* api = Get();
        if (api == nullptr) error = m_error;
        return api;
    }

    // Why Get gives null ("" when it does not), the library opened if no call did yet.
    const std::string& Error() {
        Get();
        return m_error;
    }

private:
    bool Load() {
        if (!LoadTable(m_soname, m_api, m_error)) return false;
        if constexpr (requires(const Api& api, std::string& error) {
                          { api.SetUp(error) } -> std::same_as<bool>;
                      }) {
            return m_api.SetUp(m_error);
        }
        return true;
    }

    const char* m_soname;
    std::once_flag m_once;  // m_api and m_error are written under it, then only read
    Api m_api;
    std::atomic<bool> m_ready{false};
    std::string m_error;
};

// The process's one library of the table Api, whose static member kSoname names it: made by the
// first call and kept to the process's end, since code that calls into it may run until then.
template <class Api>
LazyLibrary<Api>& ProcessLibrary() {
    static auto* library = new LazyLibrary<Api>(Api::kSoname);
    return *library;
}

}  // namespace tw::platform::dl
