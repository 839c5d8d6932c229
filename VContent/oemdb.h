#pragma once

// What a PC maker steers: content it excludes and content providers it trusts (a profile file), and a
// plain list of its own product numbers and names.

#include <windows.h>

#include "clntdb.h"
#include "guid.h"
#include "lxvcont_export.h"

// An exclusion: one to three GUIDs; absent ones are all zero.
struct LXVCONT_API excludeStruct {
    tkGUID first;
    tkGUID second;
    tkGUID third;
};

class LXVCONT_API tkOemInfoDB : public tkClientDB {
public:
    explicit tkOemInfoDB(const char* description);
    ~tkOemInfoDB() override;

    // The profile's "Excluded" and "Trusted" sections, appended to what is held; 0, ERR_INVALID_ARGUMENT,
    // or ERR_FILE_READ when a value is no GUID text: that entry is refused (reported with its key) and
    // every other one is taken.
    DWORD ReadDB(const char* path) override;
    // Replaces both sections of the profile with what is held; 0 (reported) when a write fails.
    int WriteDB(const char* path) override;
    // The profile is no container body: a stream has nothing to give.
    int Read(ZFile*) override { return 1; }
    int Write(ZFile*) override { return 1; }

    bool IsExcluded(const tkGUID& a) const;
    bool IsExcluded(const tkGUID& a, const tkGUID& b) const;
    bool IsExcluded(const tkGUID& a, const tkGUID& b, const tkGUID& c) const;
    bool IsTrusted(const tkGUID& a) const;

    int GetExclusionCount() const { return m_excluded ? m_excluded->GetCount() : 0; }
    int GetTrustedCount() const { return m_trusted ? m_trusted->GetCount() : 0; }
    void AddExclusion(const excludeStruct& exclusion);
    void AddTrusted(const tkGUID& id);

private:
    // "{A}[,{B}[,{C}]]" into an exclusion; false for a part that is not a GUID text.
    static bool ExcludeStringToStruct(const char* text, excludeStruct& exclusion);
    static void ExcludeStructToString(char* buffer, size_t size, const excludeStruct& exclusion);

    TKList<excludeStruct*>* m_excluded;
    TKList<tkGUID*>* m_trusted;
};

class LXVCONT_API tkOEMDB {
public:
    tkOEMDB();
    tkOEMDB(const tkOEMDB&) = delete;
    tkOEMDB& operator=(const tkOEMDB&) = delete;
    ~tkOEMDB();

    int InsertProductAndID(LONG number, const char* name);
    TKPOSITION GetProductIDHeadPosition() const;
    LONG GetNextProductID(TKPOSITION& position) const;
    const char* GetNextProductName(TKPOSITION& position) const;
    int GetProductIDCount() const;
    int GetAll() const { return m_all; }
    void SetAll(int all) { m_all = all; }

    // The list file: a 44-byte header, then number and name of each entry. Nonzero on success.
    int Read(const char* path);
    // Written beside the file and put in its place whole.
    int Write(const char* path);
    // The same on a stream; fileName is what the header's name field holds.
    int Read(ZFile* file);
    int Write(ZFile* file, const char* fileName);

private:
    struct Entry {
        LONG number;
        tkString name;
    };
    void DeleteList();

    TKList<Entry*>* m_list = nullptr;
    int m_all = 0;
};
