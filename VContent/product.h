#pragma once

// A product: software the system recognises on a PC by its signature file and its checks, with its
// updates, which live in an updates database of their own.

#include <windows.h>

#include "Verification.h"
#include "baseob.h"
#include "clntdb.h"
#include "guid.h"
#include "lxvcont_export.h"
#include "tkUpdate.h"

struct ScanEngine;

class LXVCONT_API tkProduct {
public:
    tkProduct();
    tkProduct(const char* name, const char* vendor);
    tkProduct(const tkProduct&) = delete;
    tkProduct& operator=(const tkProduct&) = delete;
    ~tkProduct();

    // ---- plain fields ----
    const char* GetProductName() const { return m_name.Get(); }
    void SetProductName(const char* name) { m_name = name; }
    const char* GetVendorName() const { return m_vendor.Get(); }
    void SetVendorName(const char* vendor) { m_vendor = vendor; }
    LONG GetContentVersionNo() const { return m_contentVersion; }
    void SetContentVersionNo(LONG version) { m_contentVersion = version; }
    const char* GetSignatureFile() const { return m_signatureFile.Get(); }
    void SetSignatureFile(const char* name) { m_signatureFile = name; }
    const char* GetScannedSigFileName() const { return m_scannedSigFile.Get(); }
    void SetScannedSigFileName(const char* path) { m_scannedSigFile = path; }
    DWORD GetSupportedOSs() const { return m_supportedOSs; }
    void SetSupportedOSs(DWORD mask) { m_supportedOSs = mask; }
    int GetOnlyNeedOne() const { return m_onlyNeedOne; }
    void SetOnlyNeedOne(int on) { m_onlyNeedOne = on; }
    int GetOEMProductNotSupported() const { return m_oemNotSupported; }
    void SetOEMProductNotSupported(int on) { m_oemNotSupported = on; }
    int GetIsHidden() const { return m_hidden; }
    void SetIsHidden(int on) { m_hidden = on; }
    int GetIsNonTK() const { return m_nonTK; }
    void SetIsNonTK(int on) { m_nonTK = on; }
    int GetInternationalOK() const { return m_internationalOK; }
    void SetInternationalOK(int on) { m_internationalOK = on; }
    int GetIsAGoodie() const { return m_goodie; }
    void SetIsAGoodie(int on) { m_goodie = on; }
    int GetImageListIndex() const { return m_imageListIndex; }
    void SetImageListIndex(int index) { m_imageListIndex = index; }
    int GetIsConflicting() const { return m_conflicting; }
    void SetIsConflicting(int on) { m_conflicting = on; }
    int GetIsEnabled() const { return m_enabled; }
    void SetIsEnabled(int on) { m_enabled = on; }
    int GetIsDetected() const { return m_detected; }
    void SetIsDetected(int on) { m_detected = on; }
    tkProductId GetTKProductId() const { return m_tkProductId; }
    void SetTKProductId(tkProductId id) { m_tkProductId.Set(id); }
    tkProduct* GetTKProduct() const { return m_tkProduct; }
    void SetTKProduct(tkProduct* product) { m_tkProduct = product; }
    int GetHideTKProduct() const { return m_hideTKProduct; }
    void SetHideTKProduct(int on) { m_hideTKProduct = on; }
    int GetReplaceTKProduct() const { return m_replaceTKProduct; }
    void SetReplaceTKProduct(int on) { m_replaceTKProduct = on; }
    int GetHideTKUpdates() const { return m_hideTKUpdates; }
    void SetHideTKUpdates(int on) { m_hideTKUpdates = on; }
    tkGUID GetCPId() const { return m_cpId; }
    DWORD SetCPId(tkGUID id) { return m_cpId.Set(id.GetRegFormat()); }
    const char* GetCPName() const { return m_cpName.Get(); }
    DWORD SetCPName(const char* name) {
        m_cpName = name;
        return 0;
    }
    const char* GetUserString() const { return m_userString.Get(); }
    void SetUserString(const char* text) { m_userString = text; }

    // ---- identifiers ----
    WORD GetProductId() const { return m_productId.GetOldId(); }
    // "P%07d" of the product number; an empty text when it does not fit (it needs 9 bytes).
    void GetProductIdStr(char* buffer, DWORD size) const;
    tkProductId GetLProductId() const { return m_productId; }
    const char* GetLProductIdStr() const { return m_productId.GetRegFormat(); }
    int SetProductId(WORD number);
    int SetProductId(char* text);
    // Only the given id's 16-bit number is kept.
    int SetProductId(tkProductId id);
    tkProductId GetUpdateIdBase();
    WORD GetUniqueUpdateIdNo() { return m_nextUpdateNumber++; }
    WORD GetMaxUpdateIdNo() const { return m_nextUpdateNumber; }
    void SetNextUpdateId(WORD number) { m_nextUpdateNumber = number; }
    int IsFromVey() const { return m_cpId.IsEmpty() ? 0 : 1; }

    // ---- verifications ----
    TKPOSITION GetVerificationHeadPosition() const {
        return m_verifications ? m_verifications->GetHeadPosition() : nullptr;
    }
    tkVerification* GetNextVerification(TKPOSITION& position) const {
        return m_verifications ? m_verifications->GetNext(position) : nullptr;
    }
    int GetVerificationCount() const { return m_verifications ? m_verifications->GetCount() : 0; }
    int AddVerification(tkVerification* verification);
    void RemoveVerification(tkVerification* verification);
    void ClearVerificationList();

    // ---- updates ----
    TKPOSITION GetUpdateHeadPosition() const { return m_updates ? m_updates->GetHeadPosition() : nullptr; }
    tkUpdate* GetNextUpdate(TKPOSITION& position) const {
        return m_updates ? m_updates->GetNext(position) : nullptr;
    }
    int GetUpdateCount() const { return m_updates ? m_updates->GetCount() : 0; }
    // 0 (not added) when an update with the same non-empty id is listed.
    int AddUpdate(tkUpdate* update);
    // A new update of that name; null when one of exactly that name is listed.
    tkUpdate* AddUpdate(const char* name);
    tkUpdate* FindUpdate(tkUpdateId id) const;
    tkUpdate* FindUpdate(const char* name) const;
    void RemoveUpdate(tkUpdate* update);
    void ClearUpdateList(int keepUpdates);
    void CleanUp();

    // ---- decisions and the rest ----
    // 1 when the product is present with its signature file at foundPath: its checks pass in that
    // file's folder. The product is marked detected or not, and found at that path.
    int CheckVerifications(const char* foundPath, TKList<tkProduct*>* found);
    // 1 when an occurrence of the signature file in the image passes the checks: the first such is
    // where the product is found. Every detection looks a product up this one way.
    int FindInImage(ScanEngine* image);
    int IsValidData();
    int Compare(tkProduct* other) const;
    // The folder of the scanned signature file, without a final backslash, into 260 characters.
    void GetProductLocationCopy(char* buffer) const;

    int Read(ZFile* file);
    int Write(ZFile* file);
    // dataDir ends with a backslash; 1 when "P%07d\\updates.db" under it was read.
    int ReadUpdateDB(const char* dataDir);
    // The same from an updates database at any path: a copy not yet in its place, say.
    int ReadUpdateDBFile(const char* path);
    // dataDir without a final backslash; the result of writing the updates database.
    int WriteUpdateDB(const char* dataDir);

protected:
    int ReadVerifications(ZFile* file);
    int WriteVerifications(ZFile* file);

private:
    LONG m_contentVersion = kDBVersionCreatedWith;
    tkProductId m_productId;
    tkString m_name;
    tkString m_vendor;
    tkString m_signatureFile;
    DWORD m_supportedOSs = 0;
    int m_onlyNeedOne = 0;
    TKVerificationList* m_verifications = nullptr;
    TKList<tkUpdate*>* m_updates = nullptr;
    tkProductId m_updateIdBase;
    WORD m_nextUpdateNumber = 0;
    int m_nonTK = 0;
    int m_internationalOK = 0;
    int m_goodie = 0;
    int m_enabled = 1;
    tkProductId m_tkProductId;
    int m_hideTKProduct = 0;
    int m_replaceTKProduct = 0;
    int m_hideTKUpdates = 0;
    tkString m_cpName;
    tkGUID m_cpId;
    tkString m_scannedSigFile;
    int m_oemNotSupported = 0;
    int m_hidden = 0;
    int m_imageListIndex = -1;
    int m_conflicting = 0;
    int m_detected = 0;
    tkProduct* m_tkProduct = nullptr;
    tkString m_userString;
};

LXVCONT_API int operator==(tkProduct& a, tkProduct& b);
LXVCONT_API int operator!=(tkProduct& a, tkProduct& b);
LXVCONT_API int operator<(tkProduct& a, tkProduct& b);
LXVCONT_API int operator>(tkProduct& a, tkProduct& b);
LXVCONT_API int operator<=(tkProduct& a, tkProduct& b);
LXVCONT_API int operator>=(tkProduct& a, tkProduct& b);
