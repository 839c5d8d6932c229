// What the result objects read from and do to the content library's records. Kept apart from the
// objects themselves because the content headers and Automation's cannot meet in one source: both
// name a constant VT_DATE (a verification type there, a VARIANT type here).

#pragma once

#include <windows.h>

#include <functional>
#include <vector>

class tkProduct;
class tkUpdate;
class tkUrl;

namespace veyra::control::records {

const char* ProductName(const tkProduct* product);
const char* VendorName(const tkProduct* product);
const char* ScannedSigFileName(const tkProduct* product);
WORD ProductId(const tkProduct* product);
// "P%07d" of the product, empty when it does not fit.
void ProductIdText(const tkProduct* product, char* buffer, DWORD size);

void DeleteUpdate(tkUpdate* update);
const char* UpdateName(const tkUpdate* update);
WORD UpdateId(const tkUpdate* update);
const char* UpdateDescription(const tkUpdate* update);
bool CanAutoInstall(const tkUpdate* update);
DWORD RequiredSpace(const tkUpdate* update);
// The latest date of the update's files (the record's date order); all fields 0 without one.
SYSTEMTIME LatestFileDate(const tkUpdate* update);
// The update's addresses: files in list order, each file's addresses in list order.
std::vector<const tkUrl*> Urls(const tkUpdate* update);

const char* UrlAddress(const tkUrl* url);
LONG UrlChecksum(const tkUrl* url);
DWORD UrlSpaceRequired(const tkUrl* url);
SYSTEMTIME UrlDate(const tkUrl* url);

} // namespace veyra::control::records
