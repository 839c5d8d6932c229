// A product's updates: its updates database fetched into the data folder and read into the product, and
// the updates that apply to this machine taken out of it.

#include <objbase.h>
#include <platform/com_apartment.h>

#include <cstdio>
#include <new>
#include <vector>

#include <lxcore.h>
#include <lxvcont.h>

#include "flow_support.h"
#include "server_request.h"
#include "update_core.h"

namespace veyra::update {

namespace {

// The same name is both the last part of the server address and the file name inside the product's
// folder.
constexpr char kUpdatesFile[] = "updates.db";
// The product's id text ("P%07d") is read into a path-sized buffer.
constexpr DWORD kProductIdSize = MAX_PATH + 1;

// A Downloader that runs each download through its own ServerRequest and turns the request's
// integer outcome and state into a Result.
class TransportDownload final : public Downloader {
public:
    TransportDownload(std::string dataDirectory, std::string language)
        : m_dataDirectory(std::move(dataDirectory)), m_language(std::move(language)) {}

    Result Download(const std::string& url, const std::string& target, HANDLE stop,
                    unsigned long long maxBytes,
                    const std::function<void(LONG, LONG)>& progress) const override {
        const com::Apartment apartment; // the request creates the transport through COM
        ServerRequest* request = ServerRequest::Create();
        if (!request) return {Outcome::Failed, "out of memory"};
        // The result stays Done unless the download reports something other than success.
        Result result{Outcome::Done, {}};
        // If Init fails, the outcome stays a failure, so it is classified by the checks below like
        // any failed download.
        int outcome = kOutcomeFailure;
        if (request->Init("", m_language, stop, m_dataDirectory))
            outcome = request->Download(url.c_str(), target.c_str(), progress, maxBytes);
        // The order matters: a stop wins over every other cause, then going past the bound counts
        // as bad data, and only then is a server fault told apart from a plain failure.
        if (outcome == kOutcomeAborted || (outcome != kOutcomeSuccess && StopRequested(stop)))
            result = {Outcome::Stopped, "interrupted"};
        else if (outcome != kOutcomeSuccess && request->PastBound())
            result = {Outcome::BadData, request->Why()};
        else if (outcome != kOutcomeSuccess)
            result = {request->ServerFault() ? Outcome::Unreachable : Outcome::Failed, request->Why()};
        // Release is reached on every path once Create has succeeded, including when Init fails.
        request->Release();
        return result;
    }

private:
    const std::string m_dataDirectory;
    const std::string m_language;
};

} // namespace

Downloader::~Downloader() = default;

// Allocation failure is reported as a null pointer instead of an exception.
std::shared_ptr<const Downloader> TransportDownloader(const std::string& dataDirectory,
                                                      const std::string& language) {
    try {
        return std::make_shared<TransportDownload>(dataDirectory, language);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string UpdatesAddress(const std::string& updatesBaseUrl, const std::string& productId) {
    const bool slash = !updatesBaseUrl.empty() && updatesBaseUrl.back() == '/';
    return updatesBaseUrl + (slash ? "" : "/") + productId + "/" + kUpdatesFile;
}

Result FetchUpdates(tkProduct& product, const std::string& dataDirectory, const std::string& updatesBaseUrl,
                    const Downloader& downloader, HANDLE stop) {
    char id[kProductIdSize] = {};
    product.GetProductIdStr(id, sizeof id);
    const std::string folder = JoinPath(dataDirectory, id);
    // Checked before anything is made on disk, so a stopped fetch leaves no new folder.
    if (StopRequested(stop)) return {Outcome::Stopped, "interrupted"};
    // Its result is not examined; if no file can then be made there, the copy's empty path ends
    // the flow below.
    gtCreateDirEx(folder.c_str());
    if (updatesBaseUrl.empty())
        return {Outcome::Unreachable, "the server named no place for updates databases"};
    const std::string source = UpdatesAddress(updatesBaseUrl, id);
    const std::string target = JoinPath(folder, kUpdatesFile);
    DownloadCopy copy(target);
    if (copy.Path().empty()) return {Outcome::Failed, "no file can be made in " + folder};
    Result result = downloader.Download(source, copy.Path(), stop, 0, {});
    if (!result.Ok()) {
        // A stop keeps the plain "interrupted" text; other failures get the source address added.
        if (result.outcome != Outcome::Stopped)
            result.why = "the updates database " + source + " cannot be downloaded: " + result.why;
        return result;
    }
    if (StopRequested(stop)) return {Outcome::Stopped, "interrupted"};
    // Read where it was downloaded: what is no updates database never takes the old one's place.
    if (!product.ReadUpdateDBFile(copy.Path().c_str()))
        return {Outcome::BadData, "the updates database " + source + " is damaged"};
    // Only reached after the product has read the downloaded copy, so a damaged download leaves
    // the existing database untouched.
    if (!copy.PutInPlace()) return {Outcome::Failed, target + " cannot be replaced"};
    return {Outcome::Done, {}};
}

bool TakeApplicableUpdates(tkProduct& product, HANDLE stop, const std::function<void(tkUpdate*)>& keep) {
    // Every update is gathered before any is removed, so RemoveUpdate never runs while the
    // product's list is being walked.
    std::vector<tkUpdate*> updates;
    for (TKPOSITION p = product.GetUpdateHeadPosition(); p;)
        updates.push_back(product.GetNextUpdate(p));
    for (tkUpdate* update : updates) {
        // On a stop, the updates not yet visited stay in the product; those already visited were
        // either passed on or deleted.
        if (StopRequested(stop)) return false;
        product.RemoveUpdate(update);
        // Only a result of exactly 1 counts as applicable; every other removed update is deleted
        // here.
        if (update->CanThisUpdateBeApplied() == 1) {
            update->SetIsDetected(1);
            keep(update);
        } else {
            delete update;
        }
    }
    return true;
}

} // namespace veyra::update
