#include "walk_rule.h"

#include <new>

namespace {

std::string Lower(std::string text) {
    if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

class ExclusionTextRule final : public WalkRule {
public:
    explicit ExclusionTextRule(const std::vector<std::string>& exclusions) {
        for (const std::string& part : exclusions) {
            size_t first = part.find_first_not_of(" \t");
            size_t last = part.find_last_not_of(" \t");
            if (first != std::string::npos)
                m_exclusions.push_back(Lower(part.substr(first, last - first + 1)));
        }
    }
    bool Enters(const std::string& path, DWORD) const override {
        if (m_exclusions.empty()) return true;
        const std::string lower = Lower(path);
        for (const std::string& part : m_exclusions)
            if (lower.find(part) != std::string::npos) return false;
        return true;
    }

private:
    std::vector<std::string> m_exclusions;
};

class ListedFolderRule final : public WalkRule {
public:
    explicit ListedFolderRule(const std::vector<std::string>& exclusions) : m_exclusions(exclusions) {}
    bool Enters(const std::string& path, DWORD attributes) const override {
        if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY)) return false;
        for (const std::string& excluded : m_exclusions)
            if (lstrcmpiA(path.c_str(), excluded.c_str()) == 0) return false;
        return true;
    }

private:
    std::vector<std::string> m_exclusions;
};

} // namespace

WalkRule::~WalkRule() = default;

std::shared_ptr<const WalkRule> WalkRuleOfExclusionTexts(const std::vector<std::string>& exclusions) {
    try {
        return std::make_shared<ExclusionTextRule>(exclusions);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<const WalkRule> WalkRuleOfListedFolders(const std::vector<std::string>& exclusions) {
    try {
        return std::make_shared<ListedFolderRule>(exclusions);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
