/*
 * Keeps a profile file as a list of lines, each with its raw text and, for a "[section]" header or
 * an entry, the name it carries. Lookups find the first header whose name matches without case,
 * then scan up to the next header. Writes replace, insert or erase whole lines, so comments, blank
 * lines and other entries keep their text. Text joins the raw lines with CRLF, so a file that
 * ended without a newline gains one.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/ini.h"

#include "kernel32/text.h"

namespace veyra::platform::detail {

// Strips spaces and tabs from both ends and carriage returns from the end only: "  a = b\r" gives
// "a = b".
std::string Trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r'))
        --e;
    return std::string(text.substr(b, e - b));
}

// Blank lines and lines starting with ';' are neither section nor entry and are kept only as raw
// text. A header without ']' takes the rest of its line as its name; a line without '=' is an
// entry whose key is the whole trimmed line.
IniText::Line IniText::Parse(std::string raw) {
    Line line;
    std::string t = Trim(raw);
    line.raw = std::move(raw);
    if (t.empty() || t[0] == ';') return line;
    if (t[0] == '[') {
        size_t close = t.find(']');
        line.isSection = true;
        line.section =
            Trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return line;
    }
    line.isEntry = true;
    size_t eq = t.find('=');
    line.key = Trim(std::string_view(t).substr(0, eq));
    return line;
}

// Splits on '\n' and drops one '\r' before it; text ending in a newline adds no empty last line,
// and empty text gives no lines.
IniText::IniText(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        m_lines.push_back(Parse(std::string(raw)));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
}

size_t IniText::FindSection(std::string_view section) const {
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].isSection && EqualNoCase(m_lines[i].section, section)) return i;
    return std::string::npos;
}

size_t IniText::SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < m_lines.size() && !m_lines[i].isSection)
        ++i;
    return i;
}

std::vector<std::string> IniText::Sections() const {
    std::vector<std::string> out;
    for (const auto& l : m_lines)
        if (l.isSection) out.push_back(l.section);
    return out;
}

std::vector<std::string> IniText::Keys(std::string_view section) const {
    std::vector<std::string> out;
    size_t h = FindSection(section);
    if (h == std::string::npos) return out;
    for (size_t i = h + 1, e = SectionEnd(h); i < e; ++i)
        if (m_lines[i].isEntry) out.push_back(m_lines[i].key);
    return out;
}

// The value is cut from the raw line, so a bare "key" with no '=' gives an empty string, not
// nullopt.
std::optional<std::string> IniText::Value(std::string_view section, std::string_view key) const {
    size_t h = FindSection(section);
    if (h == std::string::npos) return std::nullopt;
    for (size_t i = h + 1, e = SectionEnd(h); i < e; ++i) {
        const Line& l = m_lines[i];
        if (!l.isEntry || !EqualNoCase(l.key, key)) continue;
        size_t eq = l.raw.find('=');
        if (eq == std::string::npos) return std::string();
        return Trim(std::string_view(l.raw).substr(eq + 1));
    }
    return std::nullopt;
}

// Returns i + 1 to count from 1: a header at index 4 with its key at index 6 gives 7, and an empty
// or missing key gives the header's 5.
size_t IniText::LineOf(std::string_view section, std::string_view key) const {
    size_t h = FindSection(section);
    if (h == std::string::npos) return 0;
    for (size_t i = h + 1, e = SectionEnd(h); i < e && !key.empty(); ++i)
        if (m_lines[i].isEntry && EqualNoCase(m_lines[i].key, key)) return i + 1;
    return h + 1;
}

// A missing section goes at the end after one blank line, unless the last line is already blank. A
// new key goes right after the section's last entry, or after the header when there is none, so
// trailing comments stay below it.
void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
    std::string raw = std::string(key) + "=" + std::string(value);
    size_t h = FindSection(section);
    if (h == std::string::npos) {
        if (!m_lines.empty() && !Trim(m_lines.back().raw).empty()) m_lines.push_back(Parse(""));
        m_lines.push_back(Parse("[" + std::string(section) + "]"));
        m_lines.push_back(Parse(raw));
        return;
    }
    size_t e = SectionEnd(h), lastEntry = h;
    for (size_t i = h + 1; i < e; ++i) {
        if (!m_lines[i].isEntry) continue;
        lastEntry = i;
        if (EqualNoCase(m_lines[i].key, key)) {
            m_lines[i] = Parse(raw);
            return;
        }
    }
    m_lines.insert(m_lines.begin() + static_cast<long>(lastEntry + 1), Parse(raw));
}

void IniText::RemoveKey(std::string_view section, std::string_view key) {
    size_t h = FindSection(section);
    if (h == std::string::npos) return;
    for (size_t i = h + 1, e = SectionEnd(h); i < e; ++i) {
        if (m_lines[i].isEntry && EqualNoCase(m_lines[i].key, key)) {
            m_lines.erase(m_lines.begin() + static_cast<long>(i));
            return;
        }
    }
}

// Erases the header and every line up to the next header, its comments and blank lines included.
void IniText::RemoveSection(std::string_view section) {
    size_t h = FindSection(section);
    if (h == std::string::npos) return;
    m_lines.erase(m_lines.begin() + static_cast<long>(h), m_lines.begin() + static_cast<long>(SectionEnd(h)));
}

std::string IniText::Text() const {
    std::string out;
    for (const auto& l : m_lines) {
        out += l.raw;
        out += "\r\n";
    }
    return out;
}

} // namespace veyra::platform::detail
