// An update's files: the name each takes in the update's folder, and their download from the first of
// their addresses that gives them as the catalogue says.

#include <cctype>
#include <vector>

#include <lxcore.h>
#include <lxvcont.h>
#include <zlib.h>

#include "flow_support.h"
#include "update_core.h"

namespace veyra::update {
namespace {

// A hex digit's value in either case, or -1 for any other byte, which DownloadFileName takes as a
// broken escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Upper-cases the part before the first dot and drops its trailing blanks, so "nul.txt" and "COM1
// .log" count as device names while "COM0" and "COM10" do not.
bool IsDeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// The CRC-32 and size of a file at a Windows path, as the catalogue states a file's; false when it
// cannot be read whole.
bool FileChecksum(const std::string& path, LONG& checksum, unsigned long long& size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // crc32 with a null buffer gives the starting value, and each chunk is folded in as it is
    // read.
    uLong crc = crc32(0, nullptr, 0);
    size = 0;
    std::vector<unsigned char> buffer(64 * 1024);
    DWORD got = 0;
    bool ok = true;
    // The loop ends either at end of file, where ReadFile succeeds with zero bytes and ok stays
    // true, or on a read error, which leaves ok false.
    while ((ok = ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) != FALSE) &&
           got > 0) {
        crc = crc32(crc, buffer.data(), got);
        size += got;
    }
    CloseHandle(file);
    // The 32-bit CRC is reinterpreted as the signed LONG the catalogue holds, so values above
    // 0x7FFFFFFF become negative and still compare equal.
    checksum = static_cast<LONG>(static_cast<DWORD>(crc));
    return ok;
}

} // namespace

// The local name is the address's last path segment, with the query and fragment cut off and
// percent escapes decoded; on false, why says which rule refused it.
bool DownloadFileName(const std::string& url, std::string& name, std::string& why) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        why = "the address " + url + " has no scheme";
        return false;
    }
    std::string path = url.substr(scheme + 3);
    path = path.substr(0, path.find_first_of("?#"));
    const size_t slash = path.find('/');
    const std::string encoded = slash == std::string::npos ? "" : path.substr(path.rfind('/') + 1);
    name.clear();
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            // Both hex digits must be present and valid, so "a%2" and "a%zz" are refused, while
            // "%41" adds 'A' and skips two bytes. Decoding comes before the checks below, so an
            // escaped "%2F" or "%00" is still refused.
            const int high = i + 2 < encoded.size() ? HexValue(encoded[i + 1]) : -1;
            const int low = high >= 0 ? HexValue(encoded[i + 2]) : -1;
            if (low < 0) {
                why = "the address " + url + " has a broken percent escape";
                return false;
            }
            name += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            name += encoded[i];
        }
    }
    const std::string refused = "the file name \"" + name + "\" of " + url + " ";
    if (name.empty() || name == "." || name == "..") {
        why = refused + "names no file";
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            why = "the file name of " + url + " holds a control character";
            return false;
        }
        if (c == '/' || c == '\\' || c == ':') {
            why = refused + "holds a separator or a colon";
            return false;
        }
        if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
            why = refused + "holds a character Windows refuses in names";
            return false;
        }
    }
    if (name.back() == '.' || name.back() == ' ') {
        why = refused + "ends with a dot or a blank, which Windows drops";
        return false;
    }
    // Refused anywhere in the name, even in the middle, as in "a..b".
    if (name.find("..") != std::string::npos) {
        why = refused + "holds \"..\"";
        return false;
    }
    if (IsDeviceName(name)) {
        why = refused + "is a device's name";
        return false;
    }
    return true;
}

// Tries a file's addresses in order until one gives a copy whose size and CRC match the catalogue,
// then moves on to the next file. The first file for which no address succeeds ends the run with
// the last refusal. files lists the files taken so far, in catalogue order.
Result DownloadUpdateFiles(tkUpdate& update, const std::string& folder, const Downloader& downloader,
                           const FileRules& rules, HANDLE stop,
                           const std::function<void(const std::string&, LONG, LONG)>& progress,
                           std::vector<FetchedFile>& files) {
    files.clear();
    // The result is not checked: a folder that cannot be made shows up below as a DownloadCopy
    // with no path.
    gtCreateDirEx(folder.c_str());
    for (TKPOSITION f = update.GetUpdateFileHeadPosition(); f;) {
        tkUpdateFile* file = update.GetNextUpdateFile(f);
        std::string name, why;
        // The install steps name the file as the first address does.
        if (!file->GetUrl() || !DownloadFileName(file->GetUrl(), name, why))
            return {Outcome::BadData, why.empty() ? "a file of the update has no address" : why};
        // Every address of the file downloads to this one target, named from the file's own first
        // address.
        const std::string target = JoinPath(folder, name);
        // Each refused address replaces this result, so the last refusal is the one returned; this
        // text is left only when the file lists no address at all.
        Result refused{Outcome::BadData, "its file " + name + " has no address"};
        bool taken = false;
        for (TKPOSITION u = file->GetURLHeadPosition(); u && !taken;) {
            tkUrl* url = file->GetNextURL(u);
            const std::string address = url->GetUrl() ? url->GetUrl() : "";
            // An empty admits function lets every address through.
            if (rules.admits && !rules.admits(address, why)) {
                refused = {Outcome::BadData, why};
                continue;
            }
            // A checksum of 0 means the catalogue gives none, and such an address is used only
            // when allowUnverified is set.
            if (url->GetChecksum() == 0 && !rules.allowUnverified) {
                refused = {Outcome::BadData, "the catalogue gives " + address + " no checksum"};
                continue;
            }
            if (StopRequested(stop)) return {Outcome::Stopped, "interrupted"};
            const unsigned long long stated = url->GetSpaceRequired();
            // Downloaded beside the file, which stays as it was unless the copy is as the catalogue says.
            DownloadCopy copy(target);
            if (copy.Path().empty()) return {Outcome::Failed, "no file can be made in " + folder};
            // No more than the catalogue states is taken: a server that sends more is cut off there.
            Result got =
                downloader.Download(address, copy.Path(), stop, stated, [&](LONG received, LONG total) {
                    // The server's total when it sends one, otherwise the size the catalogue
                    // states.
                    if (progress) progress(name, received, total > 0 ? total : static_cast<LONG>(stated));
                });
            // A stop ends the whole run at once, not just this address.
            if (got.outcome == Outcome::Stopped) return got;
            if (!got.Ok()) {
                // A BadData failure from the downloader stays BadData, and every other failure is
                // reported as Unreachable.
                refused = {got.outcome == Outcome::BadData ? Outcome::BadData : Outcome::Unreachable,
                           address + " cannot be downloaded: " + got.why};
                continue;
            }
            LONG checksum = 0;
            unsigned long long size = 0;
            const bool read = FileChecksum(copy.Path(), checksum, size);
            // A stated size of 0 skips the size check, just as a checksum of 0 skips the CRC
            // check.
            const bool sizeMatches = read && (stated == 0 || size == stated);
            if (sizeMatches && (url->GetChecksum() == 0 || checksum == url->GetChecksum())) {
                if (!copy.PutInPlace()) return {Outcome::Failed, target + " cannot be replaced"};
                taken = true;
                file->SetDownloadedFileName(name.c_str());
                // The last field records whether the file was actually checked against a checksum.
                files.push_back({name, address, size, url->GetChecksum(), url->GetChecksum() != 0});
                // Since taken is now true, this continue ends the loop over the file's addresses.
                continue;
            }
            // What does not match the catalogue is not kept, let alone run; the copy goes with it.
            refused = {Outcome::BadData, address + " does not match its " +
                                             std::string(sizeMatches ? "checksum" : "size") +
                                             " in the catalogue"};
        }
        if (!taken) return refused;
    }
    return {Outcome::Done, {}};
}

} // namespace veyra::update
