// The registry check.

#include "RegCheck.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <platform/byte_codec.h>

#include "lxvcont_internal.h"

namespace {

// Windows keeps no key deeper than this below a root; a hive claiming more is not followed further.
constexpr int kMaxKeyDepth = 512;

HKEY RootOf(const char* name) {
    static const struct {
        const char* name;
        HKEY root;
    } kRoots[] = {{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                  {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                  {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                  {"HKEY_USERS", HKEY_USERS}};
    for (const auto& r : kRoots)
        if (name && lstrcmpiA(name, r.name) == 0) return r.root;
    return nullptr;
}

// The data of a value as the check compares it: strings as stored (up to their terminator or the size
// returned), numbers in unsigned decimal, anything else as upper-case hexadecimal, two digits a byte.
// A multi-string gives each of its strings.
std::vector<std::string> DataTexts(DWORD type, const BYTE* data, DWORD size) {
    const char* text = reinterpret_cast<const char*>(data);
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return {std::string(text, strnlen(text, size))};
    case REG_MULTI_SZ: {
        std::vector<std::string> strings;
        for (DWORD at = 0; at < size;) {
            size_t length = strnlen(text + at, size - at);
            if (length == 0) break; // the empty string that ends the list
            strings.emplace_back(text + at, length);
            at += static_cast<DWORD>(length) + 1;
        }
        return strings;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
    case REG_QWORD:
        if (size == (type == REG_QWORD ? 8u : 4u)) {
            const ULONGLONG value = type == REG_QWORD              ? veyra::bytes::DecodeFixed64(data)
                                    : type == REG_DWORD_BIG_ENDIAN ? veyra::bytes::DecodeBigEndian32(data)
                                                                   : veyra::bytes::DecodeFixed32(data);
            return {std::to_string(value)};
        }
        break;
    default:
        break;
    }
    std::string hex;
    hex.reserve(size_t{size} * 2);
    for (DWORD i = 0; i < size; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", data[i]);
        hex += digits;
    }
    return {hex};
}

std::string Lowered(std::string text) {
    if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

} // namespace

tkVRegCheck::tkVRegCheck() : tkVerification(VT_REGISTRY) {}

tkVRegCheck::~tkVRegCheck() {
    if (m_openKey) RegCloseKey(m_openKey);
}

int tkVRegCheck::IsValidData() {
    return m_key.IsValidData() && !m_valueData.IsEmpty();
}

int tkVRegCheck::Verify(char*) {
    if (!IsValidData()) return 0;
    int result = 0;
    if (HKEY root = RootOf(m_key.GetMajorKey())) {
        // A final asterisk searches the named key and every key below it. Only the asterisk, and a
        // backslash before it, go: cutting more would name another key.
        std::string minor = m_key.GetMinorKey();
        int recursive = 0;
        if (!minor.empty() && minor.back() == '*') {
            recursive = 1;
            minor.pop_back();
            if (!minor.empty() && minor.back() == '\\') minor.pop_back();
        }
        if (RegOpenKeyExA(root, minor.c_str(), 0, KEY_READ, &m_openKey) != ERROR_SUCCESS) {
            m_openKey = nullptr;
            std::string text = std::string("Error opening the key:\n\"") + m_key.GetMajorKey() + "\\" +
                               m_key.GetMinorKey() + "\"";
            VC_SET_ERROR(ERR_INVALID_ARGUMENT, text.c_str());
        } else {
            result = SearchInKey(m_openKey, recursive);
            RegCloseKey(m_openKey);
            m_openKey = nullptr;
        }
    }
    return result ^ (m_notCheck ? 1 : 0);
}

bool tkVRegCheck::TextMatches(const char* text) const {
    const char* expected = m_valueData.Get();
    switch (m_condition) {
    case CT_CASE_EXACT:
        return lstrcmpA(text, expected) == 0;
    case CT_NOCASE_EXACT:
        return lstrcmpiA(text, expected) == 0;
    case CT_CASE_SUBSTRING:
        return std::strstr(text, expected) != nullptr;
    default:
        return Lowered(text).find(Lowered(expected)) != std::string::npos;
    }
}

bool tkVRegCheck::DataMatches(DWORD type, const BYTE* data, DWORD size) const {
    for (const std::string& text : DataTexts(type, data, size))
        if (TextMatches(text.c_str())) return true;
    return false;
}

int tkVRegCheck::SearchInKey(HKEY key, int recursive, int depth) {
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    // A key whose longest value name or data is empty holds nothing the check can match (its name and
    // data are not empty), but the keys below it may: only its own values are passed over.
    if (values > 0 && longestName > 0 && longestData > 0) {
        std::vector<char> name(longestName + 1);
        std::vector<BYTE> data(longestData + 1);
        for (DWORD index = 0;; ++index) {
            DWORD nameSize = static_cast<DWORD>(name.size());
            DWORD dataSize = static_cast<DWORD>(data.size()) - 1;
            DWORD type = 0;
            LONG status =
                RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
            if (status == ERROR_MORE_DATA) {
                // The key changed since it was measured: take the sizes it asks for, once.
                name.resize(std::max<size_t>(name.size(), 16384));
                data.resize(std::max<size_t>(data.size(), size_t{dataSize} + 1));
                nameSize = static_cast<DWORD>(name.size());
                dataSize = static_cast<DWORD>(data.size()) - 1;
                status =
                    RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
            }
            if (status != ERROR_SUCCESS) break;
            if (lstrcmpiA(name.data(), m_key.GetValueName()) == 0 &&
                DataMatches(type, data.data(),
                            std::min<DWORD>(dataSize, static_cast<DWORD>(data.size()) - 1)))
                return 1;
        }
    }
    if (!recursive || depth >= kMaxKeyDepth) return 0;
    std::vector<char> subkey(std::max<DWORD>(longestSubkey, 255) + 1);
    for (DWORD index = 0;; ++index) {
        DWORD size = static_cast<DWORD>(subkey.size());
        LONG status = RegEnumKeyExA(key, index, subkey.data(), &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue; // a name that does not fit cannot be opened either
        if (status != ERROR_SUCCESS) break;
        HKEY child;
        if (RegOpenKeyExA(key, subkey.data(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        const int found = SearchInKey(child, recursive, depth + 1);
        RegCloseKey(child);
        if (found) return 1;
    }
    return 0;
}

int tkVRegCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    LONG condition = 0;
    if (!m_key.Read(file) || !m_valueData.Read(file) || !ReadLong(file, condition)) return ReadFailed();
    m_condition = static_cast<CONDITION_TYPE>(condition);
    return 1;
}

int tkVRegCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    return m_key.Write(file) && m_valueData.Write(file) && WriteLong(file, m_condition) ? 1 : WriteFailed();
}
