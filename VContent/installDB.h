#pragma once

// The install database: one update with the folders it is installed from and into. What locations
// need of it is here; its body and the install run come with the install steps.

#include "baseob.h"
#include "clntdb.h"
#include "lxvcont_export.h"

class tkUpdate;

class LXVCONT_API tkInstallDB : public tkClientDB {
public:
    tkInstallDB();

    const char* GetProductName() const { return m_productName.Get(); }
    void SetProductName(const char* name) { m_productName = name; }
    const char* GetDownloadDir() const { return m_downloadDir.Get(); }
    void SetDownloadDir(const char* folder) { m_downloadDir = folder; }
    // Where a location under "EXE_DIR" resolves when a step resolves with this database.
    const char* GetApplExeDir() const { return m_applExeDir.Get(); }
    void SetApplExeDir(const char* folder) { m_applExeDir = folder; }
    // Set by the owner; neither owned nor deleted here.
    tkUpdate* GetUpdate() const { return m_update; }
    void SetUpdate(tkUpdate* update) { m_update = update; }

private:
    tkString m_productName;
    tkString m_downloadDir;
    tkString m_applExeDir;
    tkUpdate* m_update = nullptr;
};
