#pragma once

// Verifications: one test of the PC each, with the type, condition and NOT flag they share, the
// factory that makes a check from its stored record, the list format, and the value-list and text
// matching rules several checks use.

#include <windows.h>

#include "FileInfo.h"
#include "baseob.h"
#include "lxvcont_export.h"

// The type of a verification; its numbers are part of the stored format. COM's VARENUM names a VT_DATE
// (and other VT_ names) of its own: the constants below are brought in by a using-directive rather than
// declared as enumerators, so a source that includes both compiles, and one that uses the clashing
// name says which it means (VerificationTypes::VT_DATE, or ::VT_DATE for Automation's).
enum VERIFICATION_TYPE : LONG;
namespace VerificationTypes {
inline constexpr VERIFICATION_TYPE VT_VERSION{0};
inline constexpr VERIFICATION_TYPE VT_DATE{1};
inline constexpr VERIFICATION_TYPE VT_REGISTRY{2};
inline constexpr VERIFICATION_TYPE VT_FILE_EXISTS{3};
inline constexpr VERIFICATION_TYPE VT_DIR_EXISTS{4};
inline constexpr VERIFICATION_TYPE VT_OS_LANGUAGE{6};
inline constexpr VERIFICATION_TYPE VT_FILE_SIZE{7};
inline constexpr VERIFICATION_TYPE VT_RESOURCE{8};
inline constexpr VERIFICATION_TYPE VT_STRING_ID{9};
inline constexpr VERIFICATION_TYPE VT_INI{11};
inline constexpr VERIFICATION_TYPE VT_TIMESTAMP{12};
inline constexpr VERIFICATION_TYPE VT_NONE{13};
} // namespace VerificationTypes
using namespace VerificationTypes;

enum CONDITION_TYPE : LONG {
    CT_ONE_OF = 0,
    CT_RANGE = 1,
    CT_CASE_EXACT = 5,
    CT_NOCASE_EXACT = 6,
    CT_CASE_SUBSTRING = 7,
    CT_NOCASE_SUBSTRING = 8,
    CT_UNSET = 9,
};

class LXVCONT_API tkVerification {
public:
    tkVerification();
    explicit tkVerification(VERIFICATION_TYPE type);
    tkVerification(const tkVerification&) = delete;
    tkVerification& operator=(const tkVerification&) = delete;
    virtual ~tkVerification();

    // The three below report ERR_NOT_SUPPORTED on a bare verification: only a check can answer them.
    virtual int IsValidData();
    // 1 when the check passes on this PC (the NOT flag applied); path is the product's folder.
    virtual int Verify(char* path);
    // The body of the record; the factory has read its head.
    virtual int Read(ZFile* file);
    // The whole record: the head here, the body by each check after calling this.
    virtual int Write(ZFile* file);

    VERIFICATION_TYPE GetVerificationType() const { return m_type; }
    CONDITION_TYPE GetConditionType() const { return m_condition; }
    void SetConditionType(CONDITION_TYPE condition) { m_condition = condition; }
    int GetCaseSensitive() const;
    int GetSubstring() const;
    void SetCaseSensitive(int on);
    void SetSubstring(int on);
    int GetNotCheck() const { return m_notCheck; }
    void SetNotCheck(int notCheck) { m_notCheck = notCheck; }

    // Reads a record head into this scratch object and makes a check of its type; null on failure.
    tkVerification* ReadAndCreateVerificationPointer(ZFile* file);

protected:
    // A value list or range for the list checks: the condition follows the text (unless it is empty).
    DWORD ParseValues(const char* text, TKList<tkString>& values);
    // Reports a failed read or write of a check's body and answers 0.
    static int ReadFailed();
    static int WriteFailed();

    VERIFICATION_TYPE m_type;
    CONDITION_TYPE m_condition = CT_UNSET;
    LONG m_notCheck = 0;
};

typedef TKList<tkVerification*> TKVerificationList;

// The list format of products and updates: combine flag, count, the records. Reading appends to list
// (the owner empties it first); a record that cannot be read ends the list.
LXVCONT_API int WriteVerificationList(ZFile* file, LONG combine, const TKVerificationList* list);
LXVCONT_API int ReadVerificationList(ZFile* file, LONG& combine, TKVerificationList& list);

// Splits a value list ("a", "b") or a range ("a" - "b") into its values; 0, ERR_INVALID_ARGUMENT or
// ERR_BAD_LIST_TEXT. isRange is set unless the text is empty.
LXVCONT_API DWORD ParseValueList(const char* text, TKList<tkString>* list, int& isRange);
// Whether found equals, or contains, expected, with or without regard to case.
LXVCONT_API int MatchText(const char* found, const char* expected, int substring, int caseSensitive);

// What the checks that name a file share: the location of the file.
class LXVCONT_API tkVFileBasedCheck : public tkVerification {
public:
    explicit tkVFileBasedCheck(VERIFICATION_TYPE type) : tkVerification(type) {}

    DWORD SetVirtualFileName(const char* text) { return m_fileInfo.SetVirtualFileName(text); }
    void GetVirtualFileName(char* buffer, int size = MAX_PATH) const;

protected:
    // Resolves the location with the product's folder; true when the file exists there.
    bool Resolve(char* path);

    tkFileInfo m_fileInfo;
};
