#pragma once

// The update flow, written once for every face of the system (the control a page scripts, the veyra
// tool): the walk of the machine's drives into the process's scan image, the catalogue exchange with the
// update server and the products database it yields, the detection of the catalogue's products, and the
// search of a product's updates. Each step runs on the caller's thread, tells an Observer what happens,
// and ends early when the stop event (the one stop token; may be null) is signalled.
//
// The exchanges go through the UpdateTransport component, created through COM: the thread that runs a
// step dispatches its window messages while it waits, which is how the component's events come.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update_export.h"

class tkProduct;
class tkProductsDB;
class tkUpdate;
struct ScanEngine;

namespace veyra::update {

// The steps of a flow, numbered as the control's progress codes are: the control hands them on as they
// are.
enum class Phase : int {
    ScanSystem = 0,
    LoadingScanImage = 1,
    ScanComplete = 2,
    CatalogueRequest = 3,
    CatalogueReceived = 5,
    LoadingProducts = 6,
    Detecting = 7,
    DetectingEnd = 8,
};

// What a step tells its caller, on the step's thread. A product handed over belongs to the database
// the detection runs on.
class VEYRA_UPDATE_API Observer {
public:
    virtual ~Observer();
    virtual void OnPhase(Phase phase);
    // The folder being walked, or "Percentage : n%" of an image being read.
    virtual void OnScanning(const std::string& text);
    virtual void OnProductFound(tkProduct* product, bool supported);
    // The base address of the products' updates databases, as the server named it.
    virtual void OnUpdatesBaseUrl(const std::string& url);
    // A stop was noticed; the step ends as Stopped.
    virtual void OnAborted();
};

enum class Outcome {
    Done,
    Stopped,     // the stop event ended it
    Unreachable, // the server could not be reached, or did not answer as an update server does
    BadData,     // what came is no database, or does not match what the catalogue says of it
    Failed,      // anything else: a file that cannot be written, a component that cannot be made
};

struct Result {
    Outcome outcome = Outcome::Failed;
    std::string why; // for a person, when not Done
    bool Ok() const { return outcome == Outcome::Done; }
};

// ---- the walk ----

// The fixed drives as a walk takes them: "C:;D:", upper case; empty without one.
VEYRA_UPDATE_API std::string ScanRoots();
// The folders a walk leaves out (up to 14): the browsers' history and caches, the temporary folder, and
// each fixed drive's "recycled" folder.
VEYRA_UPDATE_API std::vector<std::string> ScanExclusions();

struct ScanPlan {
    std::string dataDirectory;  // where the image is written and read from: "scan.db" in it
    std::string imageFile;      // another file for the image, a Windows path; empty: the data folder's
    bool reusePrevious = false; // read the image of the last walk instead of walking (a walk when none)
    std::string roots;          // ScanRoots() at the time the caller decided to scan
    std::vector<std::string> exclusions;
};

// Walks the roots (or reads the last image) into a new engine, which becomes the process's engine:
// the one "ANY_DIR" resolves against. A fresh image is written to the image file meanwhile, on the
// engine's own thread (its done event says when that has ended). image holds the engine for the
// detection that follows.
VEYRA_UPDATE_API Result ScanMachine(const ScanPlan& plan, Observer& observer, HANDLE stop,
                                    std::shared_ptr<ScanEngine>& image);

// Waits for the image file the last walk is writing; Failed when it could not be written whole.
VEYRA_UPDATE_API Result WaitForImageFile(ScanEngine* image);

// ---- the catalogue ----

struct Site {
    std::string serverUrl;     // where the catalogue request goes
    std::string dataDirectory; // below which alone downloads may write
    std::string language = "0409";
    std::string productsDbName = "products.db";
};

struct Catalogue {
    std::string path;           // the products database in the data folder
    std::string updatesBaseUrl; // where the products' updates databases are
    bool current = false;       // the server found the local copy current: nothing was downloaded
    // The database as read when it was downloaded (its check before it took the old one's place).
    std::shared_ptr<tkProductsDB> database;
};

// The version of the container at a Windows path; 0 when there is none to compare.
VEYRA_UPDATE_API ULONG LocalCatalogueVersion(const std::string& path);

// Asks the server which products catalogue is current and downloads it into the data folder unless the
// local copy is. The download is read beside its place and replaces the local copy only when it is a
// products database (BadData otherwise, the local copy kept). Phases CatalogueRequest and (on success)
// CatalogueReceived, with OnUpdatesBaseUrl between them.
VEYRA_UPDATE_API Result FetchCatalogue(const Site& site, Observer& observer, HANDLE stop,
                                       Catalogue& catalogue);

// Reads a products database; Phase LoadingProducts first.
VEYRA_UPDATE_API Result ReadCatalogue(const std::string& path, Observer& observer, HANDLE stop,
                                      std::shared_ptr<tkProductsDB>& products);
// The fetched catalogue's database: the one read when it was downloaded, else the local copy read.
VEYRA_UPDATE_API Result ReadCatalogue(Catalogue& catalogue, Observer& observer, HANDLE stop,
                                      std::shared_ptr<tkProductsDB>& products);

// ---- detection ----

// An item of a supported-products check: a file a page knows of, and the name it shows.
struct FilterItem {
    std::string location;
    std::string name;
};

// Goes through the database's products in order and reports each one found: a product that suits the
// system's language and version whose signature file occurs in the image (the first occurrence whose
// verifications pass). With items instead (a supported-products check, no image), a product is looked
// for at the first item whose file name is its signature file, and each item no product claimed is
// made a product of its own and reported as not supported. Phases Detecting and DetectingEnd.
VEYRA_UPDATE_API Result Detect(tkProductsDB& products, ScanEngine* image,
                               const std::vector<FilterItem>* items, Observer& observer, HANDLE stop);

// ---- updates ----

// How a file comes from the update server: through the transport component, or what a test puts in its
// place. maxBytes: more than this ends the download as BadData (0: only the transport's own bound).
// progress(received, total), total -1 when unknown.
class VEYRA_UPDATE_API Downloader {
public:
    virtual ~Downloader();
    virtual Result Download(const std::string& url, const std::string& target, HANDLE stop,
                            unsigned long long maxBytes,
                            const std::function<void(LONG, LONG)>& progress) const = 0;
};

// Downloads through the transport, into the data folder alone, asking in the language.
VEYRA_UPDATE_API std::shared_ptr<const Downloader> TransportDownloader(const std::string& dataDirectory,
                                                                       const std::string& language);

// Where a product's updates database is: the base address and the product's id text joined by one '/'.
VEYRA_UPDATE_API std::string UpdatesAddress(const std::string& updatesBaseUrl, const std::string& productId);

// Downloads the product's updates database beside "<data>\<id>\updates.db", reads it into the product,
// and only then puts it in that place: a download that is no updates database leaves the old file.
VEYRA_UPDATE_API Result FetchUpdates(tkProduct& product, const std::string& dataDirectory,
                                     const std::string& updatesBaseUrl, const Downloader& downloader,
                                     HANDLE stop);

// Takes each of the product's updates out of its list, in list order: one that applies here is marked
// detected and handed to keep, which owns it from then on; one that does not is deleted. Stops with false
// when the stop event is signalled before an update; the updates not reached stay with the product.
VEYRA_UPDATE_API bool TakeApplicableUpdates(tkProduct& product, HANDLE stop,
                                            const std::function<void(tkUpdate*)>& keep);

// ---- an update's files ----

// The name a downloaded file takes: the last segment of its address's path, percent-decoded, since the
// install steps name the file by it. A name that a Windows folder could not hold as itself refuses the
// update rather than being used or changed: empty, "." or "..", a separator or a colon, a control
// character or one of <>"|?*, a trailing dot or blank (Windows drops them), or a device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension). False with the reason.
VEYRA_UPDATE_API bool DownloadFileName(const std::string& url, std::string& name, std::string& why);

// Which of a file's addresses a download may use.
struct FileRules {
    // Whether an address may be used at all; null admits every one. False with the reason.
    std::function<bool(const std::string& url, std::string& why)> admits;
    // Whether a file the catalogue gives no checksum for may be taken.
    bool allowUnverified = false;
};

struct FetchedFile {
    std::string name; // in the update's folder
    std::string url;  // the address it came from
    unsigned long long size = 0;
    LONG checksum = 0; // the catalogue's CRC-32; 0 when it gives none
    bool verified = false;
};

// Downloads each file of the update into folder (a Windows path, made when missing), from the first of
// its addresses the rules admit whose file is as the catalogue says (its size and CRC-32). Each is
// downloaded beside its place, cut off past the stated size, and put in place only once it matches: a
// file already there stays as it was otherwise. Each file taken is named as downloaded in the update.
// progress(name, received, total) as bytes come. Unreachable when the last address tried could not be
// downloaded, BadData when no address gave the file as the catalogue says or none was admitted.
VEYRA_UPDATE_API Result DownloadUpdateFiles(
    tkUpdate& update, const std::string& folder, const Downloader& downloader, const FileRules& rules,
    HANDLE stop, const std::function<void(const std::string&, LONG, LONG)>& progress,
    std::vector<FetchedFile>& files);

} // namespace veyra::update
