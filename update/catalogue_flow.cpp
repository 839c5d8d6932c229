// The products catalogue: the exchange that tells whether the local copy is current, its download, and
// the reading of the database.

#include <objbase.h>
#include <platform/com_apartment.h>

#include <cstdio>
#include <new>

#include <lxcore.h>
#include <lxvcont.h>

#include "flow_support.h"
#include "server_request.h"
#include "update_core.h"

namespace veyra::update {

namespace {

constexpr size_t kUpdatesUrlBuffer = 2084;
// Not an outcome of the exchange's: the download came, but it is no products database.
constexpr int kOutcomeNotCatalogue = -100;

// Downloads the products database beside its place, reads it there, and only then puts it in place, so
// that a reply that is no database (a page served with 200, a cut file) leaves the working one.
int DownloadCatalogue(ServerRequest& request, Catalogue& catalogue) {
    DownloadCopy copy(catalogue.path);
    if (copy.Path().empty()) return kOutcomeFailure;
    const int outcome = request.Download(request.ProductsDbUrl().c_str(), copy.Path().c_str());
    if (outcome != kOutcomeSuccess) return outcome;
    std::shared_ptr<tkProductsDB> database;
    try {
        database = std::make_shared<tkProductsDB>(copy.Path().c_str());
    } catch (const std::bad_alloc&) {
        return kOutcomeFailure;
    }
    if (database->ReadDB(copy.Path().c_str()) != 0) return kOutcomeNotCatalogue;
    if (!copy.PutInPlace()) return kOutcomeFailure;
    database->SetFileName(catalogue.path.c_str());
    catalogue.database = std::move(database);
    return kOutcomeSuccess;
}

} // namespace

ULONG LocalCatalogueVersion(const std::string& path) {
    tkProductsDB header(path.c_str());
    ZNativeFile file(path.c_str());
    ULONG version = 0;
    if (file.Open(ZFILE_READ)) {
        if (header.ReadHeader(&file) == 0) version = static_cast<ULONG>(header.GetDBVersion());
        file.Close();
    }
    return version;
}

Result FetchCatalogue(const Site& site, Observer& observer, HANDLE stop, Catalogue& catalogue) {
    catalogue = Catalogue{};
    catalogue.path = JoinPath(site.dataDirectory, site.productsDbName);
    const ULONG localVersion = LocalCatalogueVersion(catalogue.path);
    if (StopRequested(stop)) {
        observer.OnAborted();
        return {Outcome::Stopped, "interrupted"};
    }
    const com::Apartment apartment; // the exchange creates the transport through COM
    observer.OnPhase(Phase::CatalogueRequest);
    gtCreateDirEx(site.dataDirectory.c_str());
    ServerRequest* request = ServerRequest::Create();
    if (!request) return {Outcome::Failed, "out of memory"};
    int outcome = kOutcomeFailure;
    char updatesUrl[kUpdatesUrlBuffer] = {};
    if (request->Init(site.serverUrl, site.language, stop, site.dataDirectory)) {
        char version[16];
        std::snprintf(version, sizeof version, "%lu", static_cast<unsigned long>(localVersion));
        outcome = request->RequestCatalogue(site.productsDbName.c_str(), version, catalogue.path.c_str(),
                                            updatesUrl, sizeof updatesUrl);
        if (outcome == kOutcomeSuccess) outcome = DownloadCatalogue(*request, catalogue);
    }
    const bool ok = outcome == kOutcomeSuccess || outcome == kOutcomeCurrent;
    Result result{Outcome::Done, {}};
    if (outcome == kOutcomeNotCatalogue) {
        result = {Outcome::BadData, "the products database " + request->ProductsDbUrl() +
                                        " is damaged or no products database; the local copy was kept"};
    } else if (!ok) {
        result.why = site.serverUrl.empty() ? "no update server was named" : request->Why();
        result.outcome = request->ServerFault() ? Outcome::Unreachable : Outcome::Failed;
    }
    // A stop ends the exchange as a failure: the caller is told of the stop all the same.
    if (outcome == kOutcomeAborted || (!ok && StopRequested(stop))) {
        observer.OnAborted();
        result = {Outcome::Stopped, "interrupted"};
    }
    if (ok) {
        catalogue.updatesBaseUrl = updatesUrl;
        catalogue.current = outcome == kOutcomeCurrent;
        observer.OnUpdatesBaseUrl(catalogue.updatesBaseUrl);
        observer.OnPhase(Phase::CatalogueReceived);
    }
    request->Release();
    return result;
}

Result ReadCatalogue(Catalogue& catalogue, Observer& observer, HANDLE stop,
                     std::shared_ptr<tkProductsDB>& products) {
    if (!catalogue.database) return ReadCatalogue(catalogue.path, observer, stop, products);
    observer.OnPhase(Phase::LoadingProducts);
    products = std::move(catalogue.database);
    return {Outcome::Done, {}};
}

Result ReadCatalogue(const std::string& path, Observer& observer, HANDLE stop,
                     std::shared_ptr<tkProductsDB>& products) {
    products.reset();
    observer.OnPhase(Phase::LoadingProducts);
    std::shared_ptr<tkProductsDB> database;
    try {
        database = std::make_shared<tkProductsDB>(path.c_str());
    } catch (const std::bad_alloc&) {
        return {Outcome::Failed, "out of memory"};
    }
    if (StopRequested(stop)) {
        observer.OnAborted();
        return {Outcome::Stopped, "interrupted"};
    }
    if (database->ReadDB(path.c_str()) != 0)
        return {Outcome::BadData, "the products database " + path + " is damaged"};
    database->SetFileName(path.c_str());
    products = std::move(database);
    return {Outcome::Done, {}};
}

} // namespace veyra::update
