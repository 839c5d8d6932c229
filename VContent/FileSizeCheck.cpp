// The file size check.

#include "FileSizeCheck.h"

#include <algorithm>
#include <cstdio>

#include "lxvcont_internal.h"

tkVFileSizeCheck::tkVFileSizeCheck() : tkVFileBasedCheck(VT_FILE_SIZE) {}

tkVFileSizeCheck::~tkVFileSizeCheck() {
    delete m_sizes;
}

int tkVFileSizeCheck::IsValidData() {
    return m_fileInfo.IsValidData() && GetFileSizeCount() > 0;
}

int tkVFileSizeCheck::Verify(char* path) {
    int result = 0;
    if (Resolve(path))
        for (TKPOSITION p = GetFileSizeHeadPosition(); p && !result;)
            result = GetNextFileSize(p) == m_fileInfo.GetSize();
    return result ^ (m_notCheck ? 1 : 0);
}

int tkVFileSizeCheck::InsertFileSize(DWORD size) {
    if (!m_sizes && !(m_sizes = new (std::nothrow) TKList<DWORD>)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    m_sizes->InsertTail(size);
    return 1;
}

DWORD tkVFileSizeCheck::SetSizesFromString(const char* text) {
    TKList<tkString> values;
    if (DWORD error = ParseValues(text, values)) return error;
    delete m_sizes;
    if (!(m_sizes = new (std::nothrow) TKList<DWORD>)) return ERR_OUT_OF_MEMORY;
    for (TKPOSITION p = values.GetHeadPosition(); p;) {
        const char* value = values.GetNext(p).Get();
        if (!value || !*value) return ERR_BAD_SIZES_TEXT;
        ULONGLONG size = 0;
        for (const char* c = value; *c; ++c) {
            if (*c < '0' || *c > '9') return ERR_BAD_SIZES_TEXT;
            // A size beyond 32 bits can match no file size this check sees: it stays at the largest.
            size = std::min<ULONGLONG>(size * 10 + static_cast<ULONGLONG>(*c - '0'), 0xFFFFFFFFull);
        }
        m_sizes->InsertTail(static_cast<DWORD>(size));
    }
    return 0;
}

void tkVFileSizeCheck::GetSizeListDisplay(char* buffer, int size) const {
    if (!m_sizes) {
        if (buffer && size > 0) buffer[0] = '\0';
        return;
    }
    TKList<tkString> texts;
    for (TKPOSITION p = GetFileSizeHeadPosition(); p;) {
        char text[16];
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(GetNextFileSize(p)));
        texts.InsertTail(tkString(text));
    }
    ValueListDisplay(texts, m_condition == CT_RANGE, buffer, size);
}

int tkVFileSizeCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!m_fileInfo.Read(file)) return ReadFailed();
    const DWORD error = ReadCountedList(
        file, m_sizes, [&](DWORD& size) -> DWORD { return ReadDword(file, size) ? 0u : static_cast<DWORD>(ERR_FILE_READ); });
    if (error) VC_SET_ERROR(error, nullptr);
    return error ? 0 : 1;
}

int tkVFileSizeCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    bool ok = m_fileInfo.Write(file) && WriteLong(file, GetFileSizeCount());
    for (TKPOSITION p = GetFileSizeHeadPosition(); p && ok;)
        ok = WriteDword(file, GetNextFileSize(p));
    return ok ? 1 : WriteFailed();
}
