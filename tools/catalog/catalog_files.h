#pragma once

// Catalogues on disk, through the library's containers: a products database, an updates database, or a
// data folder with products.db and each product's P%07d\updates.db. Paths are Windows paths.

#include <string>

#include "catalog.h"

namespace veyra::catalog {

enum class Outcome {
    Done,
    Failed,  // the file system refused (a file missing, a folder that cannot be written)
    BadData, // a file is not a catalogue database, or is damaged
};

struct Result {
    Outcome outcome = Outcome::Done;
    std::string message; // what went wrong, without the path's owner's advice
    explicit operator bool() const { return outcome == Outcome::Done; }
};

// A products database or an updates database, told apart by its header.
Result ReadDatabaseFile(const std::string& path, Catalogue& catalogue);
// products.db of the folder and the updates database of each of its products that has one.
Result ReadCatalogueFolder(const std::string& folder, Catalogue& catalogue);
// products.db and each product's updates database (or, for an updates database alone, updates.db) into
// the folder, which is made when missing; a product without one gets an empty one. Each file is written whole beside its place and then put there, so that a
// failure leaves the old file as it was; the header is the catalogue's, whatever an old file said.
Result WriteCatalogue(Catalogue& catalogue, const std::string& folder);

// "P%07d" of a product number: the folder of the product's updates database.
std::string ProductFolderName(WORD number);

} // namespace veyra::catalog
