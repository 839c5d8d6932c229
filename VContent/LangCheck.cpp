// The system-language check.

#include "LangCheck.h"

#include "lxvcont_internal.h"

tkVOSLanguageCheck::tkVOSLanguageCheck() : tkVerification(VT_OS_LANGUAGE) {}

tkVOSLanguageCheck::~tkVOSLanguageCheck() {
    delete m_languages;
}

int tkVOSLanguageCheck::IsValidData() {
    return GetLanguageCount() > 0;
}

int tkVOSLanguageCheck::Verify(char*) {
    char system[10] = {};
    GetLocaleInfoA(LOCALE_SYSTEM_DEFAULT, LOCALE_ILANGUAGE, system, sizeof system);
    if (!m_languages) return 0;
    int result = 0;
    // The condition is not used: a range is tested as the list of its values.
    for (TKPOSITION p = GetLanguageHeadPosition(); p && !result;) {
        const char* language = GetNextLanguage(p);
        result = language && *language && lstrcmpiA(language, system) == 0;
    }
    return result ^ (m_notCheck ? 1 : 0);
}

int tkVOSLanguageCheck::InsertLanguage(const char* language) {
    if (!m_languages && !(m_languages = new (std::nothrow) TKList<tkString>)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    m_languages->InsertTail(tkString(language));
    return 1;
}

DWORD tkVOSLanguageCheck::SetLanguagesFromString(const char* text) {
    auto* values = new (std::nothrow) TKList<tkString>;
    if (!values) return ERR_OUT_OF_MEMORY;
    if (DWORD error = ParseValues(text, *values)) {
        delete values;
        return error;
    }
    delete m_languages;
    m_languages = values;
    return 0;
}

void tkVOSLanguageCheck::GetLanguagesListDisplay(char* buffer, int size) const {
    if (!m_languages) {
        if (buffer && size > 0) buffer[0] = '\0';
        return;
    }
    ValueListDisplay(*m_languages, m_condition == CT_RANGE, buffer, size);
}

int tkVOSLanguageCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    const DWORD error = ReadCountedList(file, m_languages, [&](tkString& language) -> DWORD {
        return language.Read(file) != 0 ? 0u : static_cast<DWORD>(ERR_FILE_READ);
    });
    if (error) VC_SET_ERROR(error, nullptr);
    return error ? 0 : 1;
}

int tkVOSLanguageCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    bool ok = WriteLong(file, GetLanguageCount());
    for (TKPOSITION p = GetLanguageHeadPosition(); p && ok;)
        ok = m_languages->GetNext(p).Write(file) != 0;
    return ok ? 1 : WriteFailed();
}
