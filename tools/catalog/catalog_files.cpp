#include "catalog_files.h"

#include <cstdio>

#include <zlib.h>

#include "error.h"
#include "zfile.h"

namespace veyra::catalog {

namespace {

const char kProductsFile[] = "products.db";
const char kUpdatesFile[] = "updates.db";

Result Failure(Outcome outcome, std::string message) {
    return Result{outcome, std::move(message)};
}

// What a container error number means to the person who gave the file.
Result ReadFailure(DWORD error, const std::string& path) {
    switch (error) {
    case ERR_FILE_OPEN:
    case ERR_FILE_NOT_FOUND:
        return Failure(Outcome::Failed, path + " cannot be opened");
    case ERR_FILE_FORMAT:
        return Failure(Outcome::BadData,
                       path + " is not a content database (its header lacks the FPYV mark)");
    case ERR_DB_TOO_NEW:
        return Failure(Outcome::BadData,
                       path + " was made by a later version of the format (createdWith above 256)");
    case ERR_FILE_READ:
        return Failure(Outcome::BadData,
                       path + " is damaged: its header or body cannot be read (error 4097)");
    default:
        return Failure(Outcome::Failed, path + " cannot be read (error " + std::to_string(error) + ")");
    }
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

template <typename DB>
Result ReadInto(DB& db, const std::string& path) {
    const DWORD error = db.ReadDB(path.c_str());
    return error ? ReadFailure(error, path) : Result{};
}

Result WriteReplacing(tkClientDB& db, const std::string& path) {
    // Written to a new name, so that no old file lends its header (the container carries an existing
    // file's header over), then synced and put in place.
    const std::string temporary = path + ".new";
    DeleteFileA(temporary.c_str());
    if (!db.WriteDB(temporary.c_str())) {
        DeleteFileA(temporary.c_str());
        return Failure(Outcome::Failed,
                       path + " cannot be written (error " + std::to_string(GetLastVcontentError()) + ")");
    }
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool synced = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!synced ||
        !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary.c_str());
        return Failure(Outcome::Failed,
                       path + " cannot be replaced (Windows error " + std::to_string(GetLastError()) + ")");
    }
    return {};
}

Result MakeFolder(const std::string& folder) {
    if (CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
    return Failure(Outcome::Failed, "the folder " + folder + " cannot be made (Windows error " +
                                        std::to_string(GetLastError()) + ")");
}

} // namespace

std::string ProductFolderName(WORD number) {
    char name[16];
    std::snprintf(name, sizeof name, "P%07u", static_cast<unsigned>(number));
    return name;
}

LONG Checksum(const void* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return static_cast<LONG>(static_cast<DWORD>(crc));
}

Result ReadDatabaseFile(const std::string& path, Catalogue& catalogue) {
    catalogue = Catalogue{};
    tkClientDB probe(DB_PRODUCTS, nullptr);
    {
        ZNativeFile file(path.c_str());
        if (!file.Open(ZFILE_READ)) return ReadFailure(ERR_FILE_OPEN, path);
        const DWORD error = probe.ReadHeader(&file);
        file.Close();
        if (error) return ReadFailure(error, path);
    }
    if (probe.GetDBType() == DB_PRODUCTS) {
        auto db = std::make_unique<tkProductsDB>(nullptr);
        if (Result r = ReadInto(*db, path); !r) return r;
        catalogue.products = std::move(db);
        return {};
    }
    if (probe.GetDBType() == DB_UPDATES) {
        auto db = std::make_unique<tkUpdatesDB>(nullptr);
        if (Result r = ReadInto(*db, path); !r) return r;
        catalogue.updates.push_back(std::move(db));
        return {};
    }
    return Failure(Outcome::BadData, path + " is a content database of type " +
                                         std::to_string(probe.GetDBType()) +
                                         ", not a products (2) or updates (3) database");
}

Result ReadCatalogueFolder(const std::string& folder, Catalogue& catalogue) {
    catalogue = Catalogue{};
    Catalogue read;
    const std::string productsPath = folder + "\\" + kProductsFile;
    read.products = std::make_unique<tkProductsDB>(nullptr);
    if (Result r = ReadInto(*read.products, productsPath); !r) return r;
    if (read.products->GetDBType() != DB_PRODUCTS)
        return Failure(Outcome::BadData, productsPath + " is not a products database");
    for (TKPOSITION p = read.products->GetProductHeadPosition(); p;) {
        tkProduct* product = read.products->GetNextProduct(p);
        const std::string path =
            folder + "\\" + ProductFolderName(product->GetProductId()) + "\\" + kUpdatesFile;
        if (!Exists(path)) {
            read.updates.emplace_back();
            continue;
        }
        auto db = std::make_unique<tkUpdatesDB>(nullptr);
        if (Result r = ReadInto(*db, path); !r) return r;
        if (db->GetDBType() != DB_UPDATES)
            return Failure(Outcome::BadData, path + " is not an updates database");
        read.updates.push_back(std::move(db));
    }
    catalogue = std::move(read);
    return {};
}

Result WriteCatalogue(Catalogue& catalogue, const std::string& folder) {
    if (Result r = MakeFolder(folder); !r) return r;
    if (!catalogue.products) {
        if (catalogue.updates.size() != 1 || !catalogue.updates[0])
            return Failure(Outcome::Failed, "the catalogue holds no database to write");
        return WriteReplacing(*catalogue.updates[0], folder + "\\" + kUpdatesFile);
    }
    if (Result r = WriteReplacing(*catalogue.products, folder + "\\" + kProductsFile); !r) return r;
    size_t index = 0;
    for (TKPOSITION p = catalogue.products->GetProductHeadPosition(); p; ++index) {
        tkProduct* product = catalogue.products->GetNextProduct(p);
        const std::string productFolder = folder + "\\" + ProductFolderName(product->GetProductId());
        if (Result r = MakeFolder(productFolder); !r) return r;
        // Every product gets an updates database, an empty one when it has no updates: a client that
        // cannot fetch one can then tell a failure from a product without updates.
        tkUpdatesDB none(nullptr);
        tkUpdatesDB* updates = index < catalogue.updates.size() && catalogue.updates[index]
                                   ? catalogue.updates[index].get()
                                   : &none;
        if (Result r = WriteReplacing(*updates, productFolder + "\\" + kUpdatesFile); !r) return r;
    }
    return {};
}

} // namespace veyra::catalog
