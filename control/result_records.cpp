/*
 * Forwards each call the result objects make to the content library's product, update and URL
 * records, so that the Automation side never includes the content headers. Only LatestFileDate and
 * Urls do more than a single call: they walk the update's list of files.
 */
#include "result_records.h"

#include "baseob.h"
#include "product.h"
#include "tkUpdate.h"
#include "tkUpdateFile.h"
#include "tkURL.h"

namespace veyra::control::records {

const char* ProductName(const tkProduct* product) {
    return product->GetProductName();
}

const char* VendorName(const tkProduct* product) {
    return product->GetVendorName();
}

const char* ScannedSigFileName(const tkProduct* product) {
    return product->GetScannedSigFileName();
}

WORD ProductId(const tkProduct* product) {
    return product->GetProductId();
}

void ProductIdText(const tkProduct* product, char* buffer, DWORD size) {
    product->GetProductIdStr(buffer, size);
}

void DeleteUpdate(tkUpdate* update) {
    delete update;
}

const char* UpdateName(const tkUpdate* update) {
    return update->GetUpdateName();
}

WORD UpdateId(const tkUpdate* update) {
    return update->GetUpdateId();
}

const char* UpdateDescription(const tkUpdate* update) {
    return update->GetDetailedDesc();
}

bool CanAutoInstall(const tkUpdate* update) {
    // Only a record value of exactly 1 counts as true; any other nonzero value reads as false.
    return update->CanAutoInstall() == 1;
}

DWORD RequiredSpace(const tkUpdate* update) {
    return update->GetRequiredSpace();
}

SYSTEMTIME LatestFileDate(const tkUpdate* update) {
    tkDate latest; // the empty date: every file with a date is later
    // Each GetNextUpdateFile call advances f, and the loop ends when f becomes null after the last
    // file. An update without files returns the empty date unchanged.
    for (TKPOSITION f = update->GetUpdateFileHeadPosition(); f;) {
        tkDate date(update->GetNextUpdateFile(f)->GetLastModificationDateTime());
        // Only a strictly later date replaces latest, so the first of several equal dates is the
        // one kept.
        if (latest < date) latest = date;
    }
    return latest.GetDateTime();
}

// Flattens the two-level list. For an update with file A holding two URLs and file B holding one,
// the result is A's two then B's one: three pointers that still belong to the update's records.
std::vector<const tkUrl*> Urls(const tkUpdate* update) {
    std::vector<const tkUrl*> urls;
    for (TKPOSITION f = update->GetUpdateFileHeadPosition(); f;) {
        const tkUpdateFile* file = update->GetNextUpdateFile(f);
        for (TKPOSITION u = file->GetURLHeadPosition(); u;)
            urls.push_back(file->GetNextURL(u));
    }
    return urls;
}

const char* UrlAddress(const tkUrl* url) {
    return url->GetUrl();
}

LONG UrlChecksum(const tkUrl* url) {
    return url->GetChecksum();
}

DWORD UrlSpaceRequired(const tkUrl* url) {
    return url->GetSpaceRequired();
}

SYSTEMTIME UrlDate(const tkUrl* url) {
    return url->GetLastModificationDateTime();
}

} // namespace veyra::control::records
