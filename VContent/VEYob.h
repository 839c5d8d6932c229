#pragma once

// Content offered outside the catalogue: one product with its updates in a container file (a Vey
// object), and a profile file listing the addresses of several (a can). Each knows the address it came
// from and can record itself in the registry as installed content.

#include <windows.h>

#include "baseob.h"
#include "clntdb.h"
#include "lxvcont_export.h"
#include "product.h"

enum REMOTE_CONTENT_TYPE : LONG {
    RC_VEYOB = 0,
    RC_VEYCAN = 1,
};

class LXVCONT_API tkRemoteContentData {
public:
    virtual ~tkRemoteContentData();
    virtual int IsRegistered() = 0;
    virtual int Register() = 0;
    virtual int Unregister() = 0;

    REMOTE_CONTENT_TYPE GetType() const { return m_type; }
    // "Vey" or "Can".
    const char* GetTypeText() const;
    const char* GetDescription() const { return m_description.Get(); }
    void SetDescription(const char* text) { m_description = text; }
    const char* GetSelfUrl() const { return m_selfUrl.Get(); }
    void SetSelfUrl(const char* url) { m_selfUrl = url; }
    const char* GetId() const { return m_id.Get(); }
    void SetId(const char* id) { m_id = id; }

protected:
    explicit tkRemoteContentData(REMOTE_CONTENT_TYPE type) : m_type(type) {}

    REMOTE_CONTENT_TYPE m_type;
    tkString m_description;
    tkString m_selfUrl;
    tkString m_id;
};

class LXVCONT_API tkVeyCan : public tkRemoteContentData {
public:
    tkVeyCan();
    ~tkVeyCan() override;

    TKList<tkString>* GetVeyList() { return m_veyList; }
    // "Header" and "Vey List" of the profile, the addresses appended to the list; returns 1.
    int Read(const char* path);
    // 1, or 0 when a profile write fails. Addresses the file held past the list's end are removed.
    int Write(const char* path);

    // Recorded as "URL<n>=" under the cans key of the machine, by its self URL (ignoring case).
    int IsRegistered() override;
    int Register() override;
    int Unregister() override;

private:
    TKList<tkString>* m_veyList;
};

class LXVCONT_API tkVEYob : public tkClientDB, public tkRemoteContentData {
public:
    explicit tkVEYob(const char* description);
    // Deletes the product it owns (the update to save is -1).
    ~tkVEYob() override;

    // The product to write, marked as not from the catalogue; the description and id become its own.
    // Only stored, nothing deleted: the product set before is the caller's again. Whatever product the
    // object holds when it goes (or when Read replaces it) is deleted while the update to save is -1.
    void SetProduct(tkProduct* product);
    tkProduct* GetProduct() const { return m_product; }
    // The old id of the one update to write, or -1 for all of them (the object then owns its product).
    LONG GetUpdateToSave() const { return m_updateToSave; }
    void SetUpdateToSave(LONG number) { m_updateToSave = number; }
    tkGUID GetCPId() override;

    // The product, a count and the updates, and the self URL.
    int Read(ZFile* file) override;
    int Write(ZFile* file) override;

    // Recorded as the key "Vey Files\\<id>" with the value "URL" (compared exactly).
    int IsRegistered() override;
    int Register() override;
    int Unregister() override;

private:
    tkProduct* m_product = nullptr;
    LONG m_updateToSave = -1;
};
