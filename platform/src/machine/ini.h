#pragma once

// Profile-file text kept line by line, so that a write changes one line and leaves the rest as the
// user wrote it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyra::platform::detail {

class IniText {
public:
    explicit IniText(std::string_view text = {});

    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;
    // The value with blanks trimmed; nullopt when the section or key is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    // The line (from 1) that gives the key its value, or else the section's line, or 0.
    size_t LineOf(std::string_view section, std::string_view key = {}) const;

    void Set(std::string_view section, std::string_view key, std::string_view value);
    void RemoveKey(std::string_view section, std::string_view key);
    void RemoveSection(std::string_view section);

    std::string Text() const;

private:
    struct Line {
        std::string raw;
        std::string section; // of a "[...]" line
        std::string key;     // of a "key=value" line or a bare word
        bool isSection = false;
        bool isEntry = false;
    };
    static Line Parse(std::string raw);
    // Index of the section's header line, or npos.
    size_t FindSection(std::string_view section) const;
    size_t SectionEnd(size_t header) const;

    std::vector<Line> m_lines;
};

std::string Trim(std::string_view text);

} // namespace veyra::platform::detail
