/*
 * Binds a table's entry points from a shared library, all or nothing: each slot's name is looked
 * up and the address handed to its assign function.
 */
#include "platform/dl/LazyLibrary.h"

#include <dlfcn.h>

namespace tw::platform::dl {

namespace {

// dlerror clears its text once read, so it is called a single time and kept.
std::string LoaderText() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "no reason given";
}

}  // namespace

bool LoadTable(const char* soname, SymbolTable& table, std::string& error) {
    error.clear();
    void* module = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        error = std::string(soname) + " cannot be loaded: " + LoaderText();
        return false;
    }
    for (const SymbolTable::Slot& slot : table.m_slots) {
        ::dlerror();  // drops an older text, so that the one read below is this lookup's
        void* symbol = ::dlsym(module, slot.name);
        if (symbol == nullptr) {
            error = std::string(soname) + " has no entry point " + slot.name + ": " + LoaderText();
            break;
        }
        slot.assign(slot.entry, symbol);
    }
    if (error.empty()) return true;
    // Slots bound before the missing one would point into the closed library, so all are reset.
    for (const SymbolTable::Slot& slot : table.m_slots) slot.assign(slot.entry, nullptr);
    ::dlclose(module);
    return false;
}

}  // namespace tw::platform::dl
