#pragma once

// The version-resource item check: an item of the file's version resource has one of the expected
// values, or (item "Language") the file has a translation of the expected language.

#include "Verification.h"

class LXVCONT_API tkVResourceCheck : public tkVFileBasedCheck {
public:
    tkVResourceCheck();
    ~tkVResourceCheck() override;

    int IsValidData() override;
    int Verify(char* path) override;
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;

    const char* GetCodepage() const { return m_codepage.Get(); }
    void SetCodepage(const char* codepage) { m_codepage = codepage; }
    const char* GetItem() const { return m_item.Get(); }
    void SetItem(const char* item) { m_item = item; }
    int InsertMatch(const char* match);
    TKPOSITION GetMatchHeadPosition() const { return m_matches ? m_matches->GetHeadPosition() : nullptr; }
    const char* GetNextMatch(TKPOSITION& position) const {
        return m_matches ? m_matches->GetNext(position).Get() : nullptr;
    }
    int GetMatchCount() const { return m_matches ? m_matches->GetCount() : 0; }

private:
    tkString m_codepage;
    tkString m_item;
    TKList<tkString>* m_matches = nullptr;
};
