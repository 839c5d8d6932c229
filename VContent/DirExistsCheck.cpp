// The folder existence check.

#include "DirExistsCheck.h"

#include "lxvcont_internal.h"

tkVDirExistsCheck::tkVDirExistsCheck() : tkVerification(VT_DIR_EXISTS) {}

int tkVDirExistsCheck::IsValidData() {
    return m_dirInfo.IsValidData();
}

int tkVDirExistsCheck::Verify(char* path) {
    m_dirInfo.SetActualLocation(path, nullptr);
    return m_dirInfo.DoesDirectoryExist() ^ (m_notCheck ? 1 : 0);
}

int tkVDirExistsCheck::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    return m_dirInfo.Read(file) ? 1 : ReadFailed();
}

int tkVDirExistsCheck::Write(ZFile* file) {
    if (!tkVerification::Write(file)) return 0;
    return m_dirInfo.Write(file) ? 1 : WriteFailed();
}
