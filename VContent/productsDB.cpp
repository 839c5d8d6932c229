// The products database and the matching of found files to products.

#include "productsDB.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "lxvcont_internal.h"

namespace {

// A file name folded as the system compares names without regard to case.
std::string Folded(const char* name) {
    std::string folded = name ? name : "";
    if (!folded.empty()) CharUpperBuffA(folded.data(), static_cast<DWORD>(folded.size()));
    return folded;
}

const char* FileNameOf(const char* path) {
    const char* slash = path ? std::strrchr(path, '\\') : nullptr;
    return slash && slash[1] ? slash + 1 : nullptr;
}

} // namespace

tkProductsDB::tkProductsDB(const char* fileName) : tkClientDB(DB_PRODUCTS, nullptr) {
    SetFileName(fileName);
    m_products = new (std::nothrow) TKList<tkProduct*>;
}

tkProductsDB::~tkProductsDB() {
    CleanUp();
}

void tkProductsDB::CleanUp() {
    if (!m_products) return;
    for (TKPOSITION p = m_products->GetHeadPosition(); p;) {
        tkProduct* product = m_products->GetNext(p);
        product->CleanUp();
        delete product;
    }
    delete m_products;
    m_products = nullptr;
}

int tkProductsDB::GetEnabledProductCount() const {
    int count = 0;
    for (TKPOSITION p = GetProductHeadPosition(); p;)
        count += m_products->GetNext(p)->GetIsEnabled() == 1;
    return count;
}

int tkProductsDB::InsertProduct(tkProduct* product) {
    if (!m_products && !(m_products = new (std::nothrow) TKList<tkProduct*>)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    return m_products->InsertTail(product) ? 1 : 0;
}

void tkProductsDB::RemoveProduct(tkProduct* product) {
    if (!product) return;
    for (TKPOSITION p = GetProductHeadPosition(); p;) {
        TKPOSITION at = p;
        if (m_products->GetNext(p) == product) {
            m_products->RemoveAt(at);
            return;
        }
    }
}

tkProduct* tkProductsDB::FindProductFromId(LONG number) const {
    for (TKPOSITION p = GetProductHeadPosition(); p;) {
        tkProduct* product = m_products->GetNext(p);
        if (product->GetProductId() == number) return product;
    }
    return nullptr;
}

tkProduct* tkProductsDB::FindProduct(tkProductId id) const {
    for (TKPOSITION p = GetProductHeadPosition(); p;) {
        tkProduct* product = m_products->GetNext(p);
        if (product->GetLProductId().Compare(id) == 0) return product;
    }
    return nullptr;
}

tkProduct* tkProductsDB::FindProduct(const char* name) const {
    if (!name) return nullptr;
    for (TKPOSITION p = GetProductHeadPosition(); p;) {
        tkProduct* product = m_products->GetNext(p);
        if (product->GetProductName() && lstrcmpiA(product->GetProductName(), name) == 0) return product;
    }
    return nullptr;
}

tkUpdate* tkProductsDB::GetUpdate(const char* productName, const char* updateId) const {
    tkProduct* product = FindProduct(productName);
    if (!product || !updateId) return nullptr;
    const tkUpdateId id(updateId);
    for (TKPOSITION p = product->GetUpdateHeadPosition(); p;) {
        tkUpdate* update = product->GetNextUpdate(p);
        if (update->Compare(id) == 0) return update;
    }
    return nullptr;
}

tkProduct* tkProductsDB::FindAndMatchProduct(const char* foundPath, TKList<tkProduct*>* found) {
    const char* name = FileNameOf(foundPath);
    if (!m_products || !name) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return nullptr;
    }
    for (TKPOSITION p = m_products->GetHeadPosition(); p;) {
        tkProduct* product = m_products->GetNext(p);
        const char* signature = product->GetSignatureFile();
        if (signature && lstrcmpiA(signature, name) == 0 &&
            product->CheckVerifications(foundPath, found) == 1)
            return product;
    }
    return nullptr;
}

int tkProductsDB::GetTeskProducts(TKList<tkString>* paths, TKList<tkProduct*>* found) {
    if (!paths || !found || !m_products) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return 0;
    }
    // The products of each signature name, in database order, made once for all the paths: the same
    // answer as asking every product for every path, at the cost of one look-up a path.
    std::unordered_map<std::string, std::vector<tkProduct*>> bySignature;
    for (TKPOSITION p = m_products->GetHeadPosition(); p;) {
        tkProduct* product = m_products->GetNext(p);
        if (product->GetSignatureFile() && *product->GetSignatureFile())
            bySignature[Folded(product->GetSignatureFile())].push_back(product);
    }
    std::unordered_map<tkProduct*, bool> listed;
    for (TKPOSITION p = found->GetHeadPosition(); p;)
        listed[found->GetNext(p)] = true;
    for (TKPOSITION p = paths->GetHeadPosition(); p;) {
        const char* path = paths->GetNext(p).Get();
        if (!path || !*path) continue;
        const char* name = FileNameOf(path);
        if (!name) {
            // Named no file: reported as matching it one by one reports it, and the others still go.
            VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
            continue;
        }
        auto candidates = bySignature.find(Folded(name));
        if (candidates == bySignature.end()) continue;
        for (tkProduct* product : candidates->second) {
            if (product->CheckVerifications(path, found) != 1) continue;
            // A product found at several paths is listed once.
            if (!listed[product]) {
                listed[product] = true;
                found->InsertTail(product);
            }
            break;
        }
    }
    return 1;
}

tkProduct* tkProductsDB::MatchRK_ID(DWORD rkId) {
    if (!m_products) {
        VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);
        return nullptr;
    }
    for (TKPOSITION p = m_products->GetHeadPosition(); p;) {
        tkProduct* product = m_products->GetNext(p);
        for (TKPOSITION u = product->GetUpdateHeadPosition(); u;) {
            tkUpdate* update = product->GetNextUpdate(u);
            if (update->IsRK_IDSet(rkId)) {
                update->SetIsDetected(1);
                return product;
            }
        }
    }
    return nullptr;
}

int tkProductsDB::Read(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    DWORD next = 0;
    LONG count = 0;
    ReadDword(file, next);
    m_nextProductId = static_cast<WORD>(next);
    if (!ReadLong(file, count)) {
        VC_SET_ERROR(ERR_FILE_READ, nullptr);
        return 0;
    }
    if (count <= 0) return 1;
    CleanUp();
    if (!(m_products = new (std::nothrow) TKList<tkProduct*>)) {
        VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
        return 0;
    }
    int ok = 1;
    for (LONG i = 0; i < count && ok; ++i) {
        tkProduct* product = new (std::nothrow) tkProduct;
        if (!product) {
            VC_SET_ERROR(ERR_OUT_OF_MEMORY, nullptr);
            return 0;
        }
        product->SetContentVersionNo(static_cast<LONG>(GetVersionCreatedWith()));
        ok = product->Read(file);
        if (!ok || !m_products->InsertTail(product)) delete product;
    }
    return ok;
}

int tkProductsDB::Write(ZFile* file) {
    VC_REFUSE_NULL_STREAM(file);
    if (!WriteDword(file, m_nextProductId) || !WriteLong(file, GetEnabledProductCount())) {
        VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
        return 0;
    }
    for (TKPOSITION p = GetProductHeadPosition(); p;) {
        tkProduct* product = m_products->GetNext(p);
        if (product->GetIsEnabled() != 1) continue;
        product->SetContentVersionNo(static_cast<LONG>(GetVersionCreatedWith()));
        if (!product->Write(file)) {
            VC_SET_ERROR(ERR_FILE_WRITE, nullptr);
            return 0;
        }
    }
    return 1;
}

int tkProductsDB::WriteUpdateDBs(const char* dataDir) {
    int result = 1;
    for (TKPOSITION p = GetProductHeadPosition(); p && result;)
        result = m_products->GetNext(p)->WriteUpdateDB(dataDir);
    return result;
}
