// The client database manager: databases, the process's drive scan and the detection run.

#include "clntdbMGR.h"

#include <cstdio>
#include <new>
#include <vector>

#include "gtpath.h"
#include "lxvcont_internal.h"
#include "oemdb.h"
#include "productsDB.h"
#include "scan_engine.h"
#include "updatesDB.h"
#include "zfile.h"

namespace {

const char kScanRunning[] = "scan running";

// Removes the first product of the list with that id.
void RemoveFirstWithId(TKList<tkProduct*>& list, const tkProductId& id) {
    for (TKPOSITION p = list.GetHeadPosition(); p;) {
        TKPOSITION at = p;
        if (list.GetNext(p)->GetLProductId().Compare(id) == 0) {
            list.RemoveAt(at);
            return;
        }
    }
}

tkProduct* FirstWithId(const TKList<tkProduct*>& list, const tkProductId& id) {
    for (TKPOSITION p = list.GetHeadPosition(); p;) {
        tkProduct* product = list.GetNext(p);
        if (product->GetLProductId().Compare(id) == 0) return product;
    }
    return nullptr;
}

tkClientDB* MakeDatabase(DB_TYPE type, const char* path) {
    switch (type) {
    case DB_OEMINFO:
        return new (std::nothrow) tkOemInfoDB(nullptr);
    case DB_PRODUCTS:
        return new (std::nothrow) tkProductsDB(path);
    case DB_UPDATES:
        return new (std::nothrow) tkUpdatesDB(path);
    default:
        return nullptr;
    }
}

// The header alone, read from the file at path; 0 or the error (reported).
DWORD ReadHeaderOnly(tkClientDB& database, const char* path) {
    ZNativeFile file(path);
    if (!file.Open(ZFILE_READ)) {
        VC_SET_ERROR(ERR_FILE_OPEN, path);
        return ERR_FILE_OPEN;
    }
    const DWORD result = database.ReadHeader(&file);
    file.Close();
    return result;
}

} // namespace

tkClientDBManager::tkClientDBManager() = default;

tkClientDBManager::~tkClientDBManager() {
    ScanSetProcessEngine(nullptr);
    if (m_databases) {
        for (TKPOSITION p = m_databases->GetHeadPosition(); p;)
            delete m_databases->GetNext(p);
        delete m_databases;
    }
    delete m_pyrel;
}

int tkClientDBManager::AddDatabase(DB_TYPE type, const char* path, int readAll) {
    if (!path && type != DB_PRODUCTS) return 0;
    if (!m_databases && !(m_databases = new (std::nothrow) TKList<tkClientDB*>)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    if (type == DB_PYREL) {
        // A missing file gives an empty record. The new one is read before the registered one goes: a
        // file that cannot be read keeps the record the host works with, as for the other types.
        auto* pyrel = new (std::nothrow) tkPyrelDB(nullptr);
        if (!pyrel) {
            VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
            return 0;
        }
        pyrel->SetFileName(path);
        const bool missing = GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;
        if (!missing && pyrel->ReadDB(path) != 0) {
            delete pyrel;
            return 0;
        }
        delete m_pyrel;
        m_pyrel = pyrel;
        return 1;
    }
    if (type != DB_OEMINFO && type != DB_PRODUCTS && type != DB_UPDATES) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return 0;
    }
    tkClientDB* database = MakeDatabase(type, path);
    if (!database) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    if (path) {
        // The new database is read before anything registered goes: a failed read keeps the catalogue
        // the host works with. A profile has no container header, so it is always read whole.
        const bool whole = readAll || type == DB_OEMINFO;
        const DWORD read = whole ? database->ReadDB(path) : ReadHeaderOnly(*database, path);
        // A profile with an entry it refused still holds every other rule: it is registered with them.
        const bool partialProfile = type == DB_OEMINFO && read == ERR_FILE_READ;
        if (read != 0 && !partialProfile) {
            delete database;
            return 0;
        }
        database->SetFileName(path);
        if (FindClientDB(type, path)) {
            for (TKPOSITION p = m_databases->GetHeadPosition(); p;) {
                TKPOSITION at = p;
                tkClientDB* listed = m_databases->GetNext(p);
                if (listed->GetDBType() == type) {
                    m_databases->RemoveAt(at);
                    delete listed;
                }
            }
        }
    }
    if (!m_databases->InsertTail(database)) {
        delete database;
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    return 1;
}

tkClientDB* tkClientDBManager::FindClientDB(DB_TYPE type) const {
    if (type == DB_PYREL) return m_pyrel;
    for (TKPOSITION p = m_databases ? m_databases->GetHeadPosition() : nullptr; p;) {
        tkClientDB* database = m_databases->GetNext(p);
        if (database->GetDBType() == type) return database;
    }
    return nullptr;
}

tkClientDB* tkClientDBManager::FindClientDB(DB_TYPE type, const char* path) const {
    for (TKPOSITION p = m_databases ? m_databases->GetHeadPosition() : nullptr; p;) {
        tkClientDB* database = m_databases->GetNext(p);
        if (database->GetDBType() == type && path && database->GetFileName() &&
            lstrcmpiA(database->GetFileName(), path) == 0)
            return database;
    }
    return nullptr;
}

LONG tkClientDBManager::GetDBVersion(DB_TYPE type) const {
    tkClientDB* database = FindClientDB(type);
    return database ? database->GetDBVersion() : -1;
}

const char* tkClientDBManager::GetPyrelVersion() const {
    return m_pyrel ? m_pyrel->GetPyrelVersion() : nullptr;
}

DWORD tkClientDBManager::ReadHeaderInfo(const char* path, DB_TYPE* type, LONG* version) {
    tkProductsDB header(nullptr);
    ZNativeFile file(path);
    if (!path || !file.Open(ZFILE_READ)) {
        VC_SET_ERROR(ERR_FILE_OPEN, path);
        return ERR_FILE_OPEN;
    }
    const DWORD result = header.ReadHeader(&file);
    file.Close();
    // Once the file opened, the outs hold what was read, whether the header was whole or not: the
    // result says which.
    if (type) *type = header.GetDBType();
    if (version) *version = header.GetDBVersion();
    return result;
}

int tkClientDBManager::GetTeskProducts(TKList<tkProduct*>* found, tkProgressCallback callback, int keep) {
    if (!found) return 0;
    auto* products = static_cast<tkProductsDB*>(FindClientDB(DB_PRODUCTS));
    auto* oem = static_cast<tkOemInfoDB*>(FindClientDB(DB_OEMINFO));
    if (!products) return 0;

    // The image is read without the engine's own lock: no walk or import may change it meanwhile.
    const std::shared_ptr<ScanEngine> held = ScanGetProcessEngine();
    ScanEngine* engine = held.get();
    const DWORD status = ScanGetStatus(engine);
    if (status == SCAN_STATUS_SCANNING || status == SCAN_STATUS_IMPORTING) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, kScanRunning);
        return 0;
    }

    const int count = products->GetProductCount();
    double progress = 1.0;
    const double step = count > 0 ? 100.0 / count : 100.0;
    int result = 0;
    // Products that stand for another of this catalogue, with whether each was found for itself: their
    // relation is settled once every product has been looked for, so that the order of the catalogue
    // does not decide whether the one they stand for is in the list yet.
    struct Relation {
        tkProduct* product;
        bool found;
    };
    std::vector<Relation> relations;
    for (TKPOSITION p = products->GetProductHeadPosition(); p;) {
        tkProduct* product = products->GetNextProduct(p);
        if (!product) {
            VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
            return result;
        }
        // What an earlier run found says nothing of this one.
        product->SetIsDetected(0);
        product->SetScannedSigFileName(nullptr);
        product->SetTKProduct(nullptr);
        if (!product->IsValidData()) {
            if (ContentOperatingMode() != 0) {
                char text[32];
                std::snprintf(text, sizeof text, "IVD: P%u\r\n",
                              static_cast<unsigned>(product->GetProductId()));
                LogTrace(text);
            }
            continue;
        }
        if (callback) callback(2, 0, static_cast<LONG>(progress) + 1);
        if (progress < 99.0) progress += step;
        if (GetStopRequestFlag()) return 2;
        if ((!product->GetInternationalOK() && !IsDomestic()) || !IsOSSupported(product->GetSupportedOSs()))
            continue;

        const bool standsForAnother = product->IsFromVey() && !product->GetTKProductId().IsEmpty();
        bool foundHere = false;
        if ((!standsForAnother || product->GetReplaceTKProduct()) && product->FindInImage(engine) == 1) {
            found->InsertTail(product);
            foundHere = true;
        }
        if (standsForAnother) relations.push_back({product, foundHere});
        result = 1;
    }

    for (const Relation& relation : relations) {
        tkProduct* product = relation.product;
        const tkProductId represents = product->GetTKProductId();
        tkProduct* represented = FirstWithId(*found, represents);
        bool excluded = false, trusted = false;
        if (oem) {
            if (oem->IsExcluded(product->GetCPId()) ||
                oem->IsExcluded(product->GetLProductId(), product->GetCPId())) {
                RemoveFirstWithId(*found, product->GetLProductId());
                excluded = true;
            } else {
                trusted = oem->IsTrusted(product->GetCPId());
            }
        }
        if (product->GetHideTKProduct() && trusted && !excluded) {
            if (!keep) {
                RemoveFirstWithId(*found, represents);
                if (relation.found) RemoveFirstWithId(*found, product->GetLProductId());
            }
        } else if (product->GetReplaceTKProduct() && !keep && trusted && !excluded) {
            RemoveFirstWithId(*found, represents);
        }
        if (!relation.found && !excluded && represented) {
            found->InsertTail(product);
            product->SetTKProduct(represented);
        }
    }
    return result;
}

int tkClientDBManager::GetTeskProducts(TKList<tkString>* paths, TKList<tkProduct*>* found, DWORD) {
    auto* products = static_cast<tkProductsDB*>(FindClientDB(DB_PRODUCTS));
    return products && products->GetTeskProducts(paths, found) == 1 ? 1 : 0;
}

void tkClientDBManager::StartScan(const char* roots, const char* exclusions, const char*) {
    ScanEngine* created = ScanCreate(roots, exclusions, 0, 0);
    if (!created) return;
    // A walk still running on the engine being replaced is stopped and waited for by its destroy.
    ScanSetProcessEngine(created);
    const std::shared_ptr<ScanEngine> engine = ScanGetProcessEngine();
    // Once ScanStart has returned, the engine reports the walk as begun (or already ended): there is
    // nothing to wait for before the caller looks at the status.
    if (engine.get() == created) ScanStart(created);
}

DWORD tkClientDBManager::GetScanStatus() const {
    return ScanGetStatus(ScanGetProcessEngine().get());
}

DWORD tkClientDBManager::GetPercentComplete() const {
    return ScanGetPercent(ScanGetProcessEngine().get());
}

const char* tkClientDBManager::GetLastScannedFile() const {
    return ScanGetLastFile(ScanGetProcessEngine().get());
}

const char* tkClientDBManager::GetCurScanDirectory() const {
    return ScanGetCurrentDirectory(ScanGetProcessEngine().get());
}

void tkClientDBManager::StopScan() {
    ScanStop(ScanGetProcessEngine().get());
}

void tkClientDBManager::CleanUpScan() {
    ScanCleanUp(ScanGetProcessEngine().get());
}

int tkClientDBManager::ExportDriveScan(const char* path) {
    return ScanExportImage(ScanGetProcessEngine().get(), path) ? 1 : 0;
}

int tkClientDBManager::ImportDriveScan(const char* path) {
    if (!ScanGetProcessEngine()) ScanSetProcessEngine(ScanCreate(nullptr, nullptr, 0, 0));
    return ScanImportImage(ScanGetProcessEngine().get(), path) ? 1 : 0;
}
