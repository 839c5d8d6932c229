/*
 * Applies a registration script to the registry. The text is first scanned for %...% markers, then
 * parsed into a tree of roots, keys and values, and only after the whole script parses is that
 * tree either written or removed. Parser walks the text with one cursor and fills Root and Entry
 * records. Write and Remove then walk those records with open registry handles, recursing into
 * child keys. Run ties the steps together and stops at the first failing root, leaving earlier
 * roots applied.
 */
#include "platform/registrar.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veyra::platform {

namespace {

// Marks a key's fate. NoRemove keeps the key on unregister but still walks its children.
// ForceRemove deletes the old tree before writing it anew. Delete deletes the key on register
// without recreating it. On unregister, every mark but NoRemove deletes the whole tree.
enum class Mark { kNone, kNoRemove, kForceRemove, kDelete };

// One line of a block: a named value when isValue is set, otherwise a key with optional default
// data and child entries. type is 's' for a string or 'd' for a number kept as its source text;
// Data checks that text and SetData converts it again.
struct Entry {
    bool isValue = false;
    Mark mark = Mark::kNone;
    std::string name;
    bool hasData = false;
    char type = 's';
    std::string data;
    std::vector<Entry> children;
};

struct Root {
    HKEY key;
    std::vector<Entry> entries;
};

// Ignores ASCII case only, so "hkcr" equals "HKCR"; all other bytes must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // Reads root blocks until no token is left. The script succeeds only if the cursor then sits
    // at the end, so a stray '}' or '=' after the last block fails it. Roots parsed before a
    // failure stay in roots, but Run discards them.
    bool Script(std::vector<Root>& roots) {
        for (;;) {
            std::string name;
            if (!Token(name)) return m_at == m_text.size();
            Root root;
            if (!RootKey(name, root.key) || !Block(root.entries)) return false;
            roots.push_back(std::move(root));
        }
    }

private:
    static bool RootKey(const std::string& name, HKEY& key) {
        if (EqualNoCase(name, "HKCR") || EqualNoCase(name, "HKEY_CLASSES_ROOT"))
            key = HKEY_CLASSES_ROOT;
        else if (EqualNoCase(name, "HKLM") || EqualNoCase(name, "HKEY_LOCAL_MACHINE"))
            key = HKEY_LOCAL_MACHINE;
        else if (EqualNoCase(name, "HKCU") || EqualNoCase(name, "HKEY_CURRENT_USER"))
            key = HKEY_CURRENT_USER;
        else
            return false;
        return true;
    }

    void SkipBlanks() {
        while (m_at < m_text.size() && IsBlank(m_text[m_at]))
            ++m_at;
    }

    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // A brace opens or closes a block only standing alone: a key may be named "{GUID}".
    bool LoneBraceAt(size_t at) const {
        return at < m_text.size() && (m_text[at] == '{' || m_text[at] == '}') &&
               (at + 1 == m_text.size() || IsBlank(m_text[at + 1]));
    }

    bool Peek(char c) {
        SkipBlanks();
        if (m_at >= m_text.size() || m_text[m_at] != c) return false;
        // Other characters match anywhere, but a brace counts only when LoneBraceAt agrees, so
        // Peek('{') is false before "{GUID}".
        return (c != '{' && c != '}') || LoneBraceAt(m_at);
    }

    bool Expect(char c) {
        if (!Peek(c)) return false;
        ++m_at;
        return true;
    }

    // A bare word or a quoted text; false at the end or at punctuation.
    bool Token(std::string& out, bool* quoted = nullptr) {
        SkipBlanks();
        out.clear();
        if (quoted) *quoted = false;
        if (m_at >= m_text.size()) return false;
        // Inside quotes a doubled quote stands for one quote, so 'it''s' reads as it's. An empty
        // quoted text still returns true.
        if (m_text[m_at] == '\'') {
            if (quoted) *quoted = true;
            for (++m_at; m_at < m_text.size(); ++m_at) {
                if (m_text[m_at] != '\'') {
                    out += m_text[m_at];
                } else if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '\'') {
                    out += '\'';
                    ++m_at;
                } else {
                    ++m_at;
                    return true;
                }
            }
            return false; // unterminated
        }
        if (LoneBraceAt(m_at)) return false;
        // A bare word ends at a blank, '=' or a quote, so in Foo=s the word is Foo and the '=' is
        // left for the caller.
        while (m_at < m_text.size() && !IsBlank(m_text[m_at]) && m_text[m_at] != '=' && m_text[m_at] != '\'')
            out += m_text[m_at++];
        return !out.empty();
    }

    // Reads the type letter and the data that follow '='; only 's' and 'd' are accepted. A 'd'
    // must be a whole number that strtoul reads in base 0, so 10, 0x0A and 012 pass while '' or
    // 12ab fail.
    bool Data(Entry& entry) {
        std::string type;
        if (!Token(type) || type.size() != 1 || (type[0] != 's' && type[0] != 'd')) return false;
        entry.type = type[0];
        entry.hasData = true;
        if (!Token(entry.data)) return false;
        if (entry.type == 'd') {
            char* end = nullptr;
            std::strtoul(entry.data.c_str(), &end, 0);
            if (entry.data.empty() || *end != '\0') return false;
        }
        return true;
    }

    // Parses one brace block into entries, recursing for nested blocks. A leading keyword counts
    // only when unquoted, so 'val' in quotes names a key. A key may carry a mark word, then its
    // name, then an optional '= type data', then an optional child block, e.g. ForceRemove {GUID}
    // = s 'x' { val Y = d 1 }.
    bool Block(std::vector<Entry>& entries) {
        if (!Expect('{')) return false;
        while (!Peek('}')) {
            Entry entry;
            std::string word;
            bool quoted = false;
            if (!Token(word, &quoted)) return false;
            if (!quoted && EqualNoCase(word, "val")) {
                entry.isValue = true;
                if (!Token(entry.name) || !Expect('=') || !Data(entry)) return false;
                entries.push_back(std::move(entry));
                continue;
            }
            if (!quoted && EqualNoCase(word, "NoRemove"))
                entry.mark = Mark::kNoRemove;
            else if (!quoted && EqualNoCase(word, "ForceRemove"))
                entry.mark = Mark::kForceRemove;
            else if (!quoted && EqualNoCase(word, "Delete"))
                entry.mark = Mark::kDelete;
            if (entry.mark != Mark::kNone) {
                if (!Token(word)) return false;
            }
            entry.name = word;
            if (Peek('=')) {
                ++m_at;
                if (!Data(entry)) return false;
            }
            if (Peek('{') && !Block(entry.children)) return false;
            entries.push_back(std::move(entry));
        }
        // Consumes the '}' that Peek found, since Peek only skips blanks.
        ++m_at;
        return true;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

// The script with "%MODULE%" replaced by the path, its quotes doubled so that it stays one quoted text.
bool Substitute(const char* script, size_t size, const std::string& modulePath, std::string& out) {
    // Example: the path C:\it's becomes C:\it''s, which Token reads back unchanged inside quotes.
    std::string quotedPath;
    for (char c : modulePath) {
        quotedPath += c;
        if (c == '\'') quotedPath += '\'';
    }
    std::string_view text(script, size);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Each '%' needs a closing one. %% yields a single '%' and %MODULE% yields the quoted
        // path. Any other name, or an unpaired '%', fails the whole script.
        size_t end = text.find('%', i + 1);
        if (end == std::string_view::npos) return false;
        std::string_view name = text.substr(i + 1, end - i - 1);
        if (name.empty())
            out += '%';
        else if (name == "MODULE")
            out += quotedPath;
        else
            return false;
        i = end;
    }
    return true;
}

bool Parse(const char* script, size_t size, const std::string& modulePath, std::vector<Root>& roots) {
    std::string text;
    if (!Substitute(script, size, modulePath, text)) return false;
    return Parser(text).Script(roots);
}

// Deletes a key and all its subkeys depth first and returns the first error. A missing key yields
// ERROR_FILE_NOT_FOUND, which callers treat as already gone.
LONG DeleteTree(HKEY parent, const std::string& name) {
    HKEY key;
    LONG status = RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (status != ERROR_SUCCESS) return status;
    for (;;) {
        char child[256];
        DWORD length = sizeof child;
        // Index 0 is always requested because each deleted child shifts the rest down.
        // ERROR_NO_MORE_ITEMS then means the key is empty, and only that status lets the key
        // itself be deleted. The 256-character buffer fits the registry's 255-character key name
        // limit.
        status = RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) break;
        status = DeleteTree(key, child);
        if (status != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    if (status != ERROR_NO_MORE_ITEMS) return status;
    return RegDeleteKeyA(parent, name.c_str());
}

// Writes the entry's data under name, or as the key's default value when name is null. A 'd' is
// reparsed in base 0 and stored as REG_DWORD in little-endian order, e.g. 0x1234 as bytes 34 12 00
// 00. A string's size counts its terminating null.
LONG SetData(HKEY key, const Entry& entry, const char* name) {
    if (entry.type == 'd') {
        DWORD number = static_cast<DWORD>(std::strtoul(entry.data.c_str(), nullptr, 0));
        BYTE bytes[4] = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                         static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
        return RegSetValueExA(key, name, 0, REG_DWORD, bytes, sizeof bytes);
    }
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.data.c_str()),
                          static_cast<DWORD>(entry.data.size() + 1));
}

// Creates or opens each key, sets its data, then recurses into its children, returning the first
// failure. Values land on parent, the key that holds the block. Each key handle is closed before
// any return.
LONG Write(HKEY parent, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        LONG status;
        if (entry.isValue) {
            status = SetData(parent, entry, entry.name.c_str());
            if (status != ERROR_SUCCESS) return status;
            continue;
        }
        if (entry.mark == Mark::kDelete || entry.mark == Mark::kForceRemove) {
            status = DeleteTree(parent, entry.name);
            // A tree that does not exist yet is no error. Delete stops here, while ForceRemove
            // goes on to create the key fresh.
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
            if (entry.mark == Mark::kDelete) continue;
        }
        HKEY key;
        status = RegCreateKeyExA(parent, entry.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                 &key, nullptr);
        if (status != ERROR_SUCCESS) return status;
        if (entry.hasData) status = SetData(key, entry, nullptr);
        if (status == ERROR_SUCCESS) status = Write(key, entry.children);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

// Undoes a script. Values are skipped because deleting their key removes them. NoRemove keys are
// opened and only their children are removed. Every other key is deleted with its tree. Keys that
// are already missing are skipped.
LONG Remove(HKEY parent, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        if (entry.isValue) continue;
        LONG status;
        if (entry.mark == Mark::kNoRemove) {
            HKEY key;
            status = RegOpenKeyExA(parent, entry.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
            if (status == ERROR_FILE_NOT_FOUND) continue;
            if (status != ERROR_SUCCESS) return status;
            status = Remove(key, entry.children);
            RegCloseKey(key);
        } else {
            status = DeleteTree(parent, entry.name);
            if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

// apply is Write or Remove. A parse failure becomes E_FAIL, and an allocation failure in parsing
// or in the containers becomes E_OUTOFMEMORY. A Win32 status from apply is turned into an HRESULT.
template <class Apply>
HRESULT Run(const char* script, size_t size, const std::string& modulePath, Apply apply) {
    try {
        std::vector<Root> roots;
        if (!Parse(script, size, modulePath, roots)) return E_FAIL;
        for (const Root& root : roots)
            if (LONG status = apply(root.key, root.entries); status != ERROR_SUCCESS)
                return HRESULT_FROM_WIN32(status);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace

HRESULT RegisterScript(const char* script, size_t size, const std::string& modulePath) {
    return Run(script, size, modulePath, Write);
}

HRESULT UnregisterScript(const char* script, size_t size, const std::string& modulePath) {
    return Run(script, size, modulePath, Remove);
}

} // namespace veyra::platform
