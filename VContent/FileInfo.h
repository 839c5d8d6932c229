#pragma once

// Virtual locations ("WIN_DIR\\Fonts") resolved on this PC, and a file in one of them with its size,
// date and version.

#include <string>

#include <windows.h>

#include "baseob.h"
#include "lxvcont_export.h"
#include "version.h"

class tkInstallDB;

class LXVCONT_API tkDirInfo {
public:
    tkDirInfo();
    tkDirInfo(const char* virtualLocation);
    tkDirInfo(const tkDirInfo& other) = default;
    tkDirInfo& operator=(const tkDirInfo& other) = default;
    virtual ~tkDirInfo();

    // 1 when resolved, 0 when the location cannot be resolved here (nothing changes then).
    virtual int SetActualLocation(const char* directory, tkInstallDB* installDB);
    // 0, ERR_INVALID_ARGUMENT, or ERR_BAD_LOCATION when the first component is no location token.
    virtual DWORD SetVirtualLocation(const char* location);
    virtual int IsValidData();
    virtual int Read(ZFile* file);
    virtual int Write(ZFile* file);

    const char* GetVirtualLocation() const { return m_virtualLocation.Get(); }
    const char* GetActualLocation() const { return m_actualLocation.Get(); }
    int DoesDirectoryExist();

protected:
    // The base folder of a location token; false when the token does not resolve with what is given.
    bool BaseOf(const std::string& token, const char* directory, tkInstallDB* installDB, bool isFile,
                const char* fileName, std::string& base) const;
    int Resolve(const char* directory, tkInstallDB* installDB, bool isFile, const char* fileName);

    tkString m_virtualLocation;
    tkString m_actualLocation;
};

class LXVCONT_API tkFileInfo : public tkDirInfo {
public:
    tkFileInfo();
    tkFileInfo(const char* virtualLocation, const char* fileName);
    tkFileInfo(const char* fullPath);
    tkFileInfo(const tkFileInfo& other) = default;
    tkFileInfo& operator=(const tkFileInfo& other) = default;
    ~tkFileInfo() override;

    int SetActualLocation(const char* directory, tkInstallDB* installDB) override;
    int IsValidData() override;
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;

    const char* GetFileName() const { return m_fileName.Get(); }
    void SetFileName(const char* name) { m_fileName = name; }
    DWORD GetSize() const { return m_size; }
    void SetSize(DWORD size) { m_size = size; }
    const tkDate& GetModifiedDateTime() const { return m_modified; }
    int IsValid() const { return m_valid; }

    // "folder\\name": the folder becomes an "EXE_DIR" location resolved to it; 0 without a backslash.
    int SetFullPath(const char* path);
    // Location and name joined by a backslash, cut to the buffer's size.
    void GetVirtualFileName(char* buffer, int size = MAX_PATH) const;
    // 0, ERR_INVALID_ARGUMENT, ERR_BAD_FILE_NAME or ERR_BAD_LOCATION.
    DWORD SetVirtualFileName(const char* text);
    // The resolved path, or its 8.3 form; cut to the buffer's size. Returns 1.
    int GetExecFileName(char* buffer, int shortForm, int size = MAX_PATH + 1) const;
    // True when a search for the resolved path finds something (wildcards match as in a search).
    int DoesFileExist() const;
    // The version from the file's version resource; "0" without one, "0.00" without the file.
    tkVersion GetVersion();

protected:
    // The translations of a version block, each as language << 16 | code page.
    static int GetCodepages(const void* versionBlock, TKList<DWORD>& codepages);
    void GetFileInformation();

private:
    std::string ExecPath() const;

    tkString m_fileName;
    DWORD m_size = 0;
    tkDate m_modified;
    tkString m_cachedVersion;
    int m_valid = 0;
};
