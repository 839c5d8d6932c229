// Which products of a catalogue the machine has: the products that suit the system's language and
// version, found by their signature file in the scan image, or at the locations a page names.

#include <objbase.h>

#include <cstdio>
#include <new>

#include <lxvcont.h>

#include "scan_engine.h"
#include "flow_support.h"
#include "update_core.h"

namespace veyra::update {

namespace {

std::string Folded(std::string text) {
    if (!text.empty()) CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A product of its own for a page's item that no product of the catalogue claimed.
tkProduct* ItemProduct(const FilterItem& item) {
    GUID id;
    if (FAILED(CoCreateGuid(&id))) return nullptr;
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1],
                  id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    auto* product = new (std::nothrow) tkProduct();
    if (!product) return nullptr;
    product->SetProductId(text);
    product->SetProductName(item.name.c_str());
    product->SetScannedSigFileName(item.location.c_str());
    return product;
}

} // namespace

Result Detect(tkProductsDB& products, ScanEngine* image, const std::vector<FilterItem>* items,
              Observer& observer, HANDLE stop) {
    observer.OnPhase(Phase::Detecting);
    std::vector<std::string> claimed; // folded locations of the items a product claimed
    for (TKPOSITION position = products.GetProductHeadPosition(); position;) {
        tkProduct* product = products.GetNextProduct(position);
        if (!product || !product->IsValidData()) continue;
        if (StopRequested(stop)) {
            observer.OnAborted();
            return {Outcome::Stopped, "interrupted"};
        }
        // The same gates as the content library's own detection run: language, then system.
        if (!product->GetInternationalOK() && !IsDomestic()) continue;
        if (!IsOSSupported(product->GetSupportedOSs())) continue;
        const char* signature = product->GetSignatureFile();
        if (!signature || !*signature) continue;
        if (!items) {
            if (product->FindInImage(image) == 1) observer.OnProductFound(product, true); // once per scan
            continue;
        }
        for (const FilterItem& item : *items) {
            if (lstrcmpiA(FileNamePart(item.location).c_str(), signature) != 0) continue;
            if (product->CheckVerifications(item.location.c_str(), nullptr) == 1) {
                observer.OnProductFound(product, true);
                claimed.push_back(Folded(item.location));
            }
            break;
        }
    }
    if (items) {
        for (const FilterItem& item : *items) {
            const std::string location = Folded(item.location);
            bool isClaimed = false;
            for (const std::string& c : claimed)
                isClaimed = isClaimed || c == location;
            if (isClaimed) continue;
            // Claimed from now on: a second item at the same place is not made a second product.
            claimed.push_back(location);
            tkProduct* product = ItemProduct(item);
            if (!product) continue;
            if (!products.InsertProduct(product)) {
                delete product;
                continue;
            }
            observer.OnProductFound(product, false);
        }
    }
    observer.OnPhase(Phase::DetectingEnd);
    return {Outcome::Done, {}};
}

} // namespace veyra::update
