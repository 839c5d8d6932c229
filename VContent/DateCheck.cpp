// The file date check.

#include "DateCheck.h"

#include "lxvcont_internal.h"

namespace {
constexpr int kDateTextSize = 50;
}

tkVDateCheck::tkVDateCheck() : tkVFileBasedCheck(VT_DATE) {}

tkVDateCheck::~tkVDateCheck() {
    ClearDates();
    delete m_dates;
}

void tkVDateCheck::ClearDates() {
    if (!m_dates) return;
    for (TKPOSITION p = m_dates->GetHeadPosition(); p;)
        delete m_dates->GetNext(p);
    m_dates->RemoveAll();
}

int tkVDateCheck::GetDateCount() const {
    return m_dates ? m_dates->GetCount() : 0;
}

int tkVDateCheck::IsValidData() {
    return m_fileInfo.IsValidData() && GetDateCount() > 0;
}

int tkVDateCheck::Verify(char* path) {
    if (!Resolve(path)) return 0;
    const tkDate& modified = m_fileInfo.GetModifiedDateTime();
    int result = 0;
    TKPOSITION p = m_dates ? m_dates->GetHeadPosition() : nullptr;
    if (m_condition == CT_ONE_OF) {
        while (p && !result)
            result = *m_dates->GetNext(p) == modified;
    } else if (m_condition == CT_RANGE && GetDateCount() >= 2) {
        const tkDate& low = *m_dates->GetNext(p);
        const tkDate& high = *m_dates->GetNext(p);
        result = !(modified < low) && modified < high;
    }
    return result ^ (m_notCheck ? 1 : 0);
}

DWORD tkVDateCheck::SetDatesFromString(const char* text) {
    TKList<tkString> values;
    if (DWORD error = ParseValues(text, values)) return error;
    if (!m_dates && !(m_dates = new (std::nothrow) TKList<tkDate*>)) return ERR_OUT_OF_MEMORY;
    ClearDates();
    for (TKPOSITION p = values.GetHeadPosition(); p;) {
        tkDate* date = new (std::nothrow) tkDate;
        if (!date) return ERR_OUT_OF_MEMORY;
        if (DWORD refused = date->SetDateTimeString(values.GetNext(p).Get())) {
            delete date;
            return refused;
        }
        m_dates->InsertTail(date);
    }
    return 0;
}

void tkVDateCheck::GetDateListDisplay(char* buffer, int size) const {
    if (!m_dates) {
        if (buffer && size > 0) buffer[0] = '\0';
        return;
    }
    TKList<tkString> texts;
    for (TKPOSITION p = m_dates->GetHeadPosition(); p;) {
        char text[kDateTextSize] = {};
        m_dates->GetNext(p)->GetDateString(text, sizeof text);
        texts.InsertTail(tkString(text));
    }
    ValueListDisplay(texts, m_condition == CT_RANGE, buffer, size);
}

int tkVDateCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    LONG condition = 0;
    if (!m_fileInfo.Read(file) || !ReadLong(file, condition)) return ReadFailed();
    m_condition = static_cast<CONDITION_TYPE>(condition);
    ClearDates();
    TKList<tkDate*>* dates = nullptr;
    const DWORD error = ReadCountedList(file, dates, [&](tkDate*& d) -> DWORD {
        d = new (std::nothrow) tkDate;
        if (!d) return ERR_OUT_OF_MEMORY;
        if (d->Read(file)) return 0;
        delete d;
        d = nullptr;
        return ERR_FILE_READ;
    });
    delete m_dates;
    m_dates = dates;
    if (error) VC_SET_ERROR(error, nullptr);
    return error ? 0 : 1;
}

int tkVDateCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    bool ok = m_fileInfo.Write(file) && WriteLong(file, m_condition) && WriteLong(file, GetDateCount());
    for (TKPOSITION p = m_dates ? m_dates->GetHeadPosition() : nullptr; p && ok;)
        ok = m_dates->GetNext(p)->Write(file) != 0;
    return ok ? 1 : WriteFailed();
}
