// The file existence check.

#include "FileExistsCheck.h"

#include "lxvcont_internal.h"

tkVFileExistsCheck::tkVFileExistsCheck() : tkVFileBasedCheck(VT_FILE_EXISTS) {}

int tkVFileExistsCheck::IsValidData() {
    return m_fileInfo.IsValidData();
}

int tkVFileExistsCheck::Verify(char* path) {
    m_fileInfo.SetActualLocation(path, nullptr);
    return m_fileInfo.DoesFileExist() ^ (m_notCheck ? 1 : 0);
}

int tkVFileExistsCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_fileInfo.Read(file) ? 1 : ReadFailed();
}

int tkVFileExistsCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    return m_fileInfo.Write(file) ? 1 : WriteFailed();
}
