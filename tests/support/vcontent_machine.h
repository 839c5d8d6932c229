#pragma once

// A test machine on which the content library has been loaded afresh: its error object made anew
// (the log of the machine's host folder deleted) and its settings read from the machine's registry.

#include <string>

#include "platform/module.h"
#include "test_machine.h"

namespace veyra::test {

inline const char kHostFolder[] = "C:\\Program Files\\Host";
inline const char kLogPath[] = "C:\\Program Files\\Host\\vcontent.log";

// Reruns the content library's load sequence on the current machine.
inline void ReloadContentLibrary() {
    platform::AttachModuleAgain(GetModuleHandleA("lxvcont.dll"));
}

// Writes a value under the content library's settings key of HKEY_LOCAL_MACHINE.
inline void SetContentSetting(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Teskar Inc\\Veyra\\Application", 0, nullptr, 0, KEY_WRITE,
                    nullptr, &key, nullptr);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

class ContentMachine {
public:
    explicit ContentMachine(const MachineOptions& options = {}) : m_machine(options) {
        m_machine.MakeFolder(kHostFolder);
        ReloadContentLibrary();
    }
    TestMachine& Machine() { return m_machine; }
    std::string Log() const { return m_machine.ReadFile(kLogPath); }

private:
    TestMachine m_machine;
};

} // namespace veyra::test
