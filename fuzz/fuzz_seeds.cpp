// Writes the seed inputs of every fuzz target into a folder, one subfolder per target, made from the
// fixtures of the tests: images of the PE builder, records written by the library and by hand, a scan
// image exported by the engine, a hive flushed by the registry, profile texts and archives packed by
// the core library, and type libraries written from descriptions.
//
//     fuzz_seeds FOLDER

#include <windows.h>

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DateCheck.h"
#include "DirExistsCheck.h"
#include "FileExistsCheck.h"
#include "FileSizeCheck.h"
#include "ResouceCheck.h"
#include "StringIDCheck.h"
#include "TimeStampCheck.h"
#include "Verification.h"
#include "VersionCheck.h"
#include "baseob.h"
#include "clntdb.h"
#include "fuzz_support.h"
#include "guid.h"
#include "memory_file.h"
#include "packing.h"
#include "pe_builder.h"
#include "productsDB.h"
#include "scan_engine.h"
#include "tkURL.h"
#include "tkUpdate.h"
#include "tkUpdateFile.h"
#include "version.h"

namespace fs = std::filesystem;

namespace {

using veyra::fuzz::FuzzMachine;
using veyra::test::Bytes;
using veyra::test::MemoryFile;
using veyra::pe::PeBuilder;
using veyra::pe::VersionInfo;

fs::path g_out;

void Seed(const char* target, const std::string& name, const std::string& bytes) {
    std::ofstream(g_out / target / name, std::ios::binary) << bytes;
}

std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- executable images ----

VersionInfo English() {
    VersionInfo v;
    v.tables = {{"040904B0",
                 {{"CompanyName", "Teskar"},
                  {"FileVersion", "5.00.2195.1"},
                  {"ProductVersion", "5.00"},
                  {"Comments", "\xc3\x9c"
                               "ber"}}}};
    v.translations = {0x04B00409};
    return v;
}

void Images() {
    VersionInfo german = English();
    german.language = 0x0407;
    german.tables = {{"040704B0", {{"FileVersion", "5.00.2195.7"}}}};
    german.translations = {0x04B00407};
    VersionInfo noFixed = English();
    noFixed.hasFixedInfo = false;
    VersionInfo stated = English();
    stated.tables[0].strings.push_back({"Odd", "value", uint16_t{2}});
    stated.hasVarFileInfo = false;
    const std::vector<std::pair<std::string, std::string>> images = {
        {"version", PeBuilder().AddVersion(English()).Build()},
        {"two_languages", PeBuilder().AddVersion(german).AddVersion(English()).Build()},
        {"version_and_strings", PeBuilder()
                                    .AddVersion(English())
                                    .AddString(0x0409, 1, "one")
                                    .AddString(0x0409, 17, "seventeen")
                                    .Build()},
        {"strings", PeBuilder()
                        .AddString(0x0409, 0, "zero")
                        .AddString(0x0409, 5, "five \xc3\xa9")
                        .AddString(0x0407, 16, "sechzehn")
                        .Build()},
        {"no_fixed_info", PeBuilder().AddVersion(noFixed).Build()},
        {"stated_lengths", PeBuilder().AddVersion(stated).Build()},
        {"raw_resource", PeBuilder().AddResource(10, 3, 0x0409, "raw bytes").AddVersion(English()).Build()},
        {"no_resources", PeBuilder().Build()},
    };
    for (const auto& [name, image] : images) {
        Seed("resource_reader", name, image);
        Seed("version_info", name, image);
    }
    Seed("version_info", "version_block_alone", PeBuilder::VersionBlock(English()));
}

// ---- records ----

template <typename T>
std::string Written(T& value) {
    MemoryFile out;
    value.Write(&out);
    return out.Bytes();
}

std::string Record(int kind, const std::string& bytes) {
    return std::string(1, static_cast<char>(kind)) + bytes;
}

void Records() {
    tkClientDB db(DB_PRODUCTS, "abc");
    MemoryFile header;
    db.WriteHeader(&header);
    Seed("records", "header", Record(0, header.Bytes()));
    Seed("records", "header_pyrel",
         Record(0, Bytes({0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 'F', 'P', 'Y', 'V'})));

    tkString a("abc"), empty("");
    Seed("records", "strings",
         Record(1, Written(a) + Written(empty) + Bytes({1, 0, 0, 0, 0, 4, 0, 0, 0, 'a', 0, 'c', 0})));
    SYSTEMTIME t = {2003, 1, 4, 2, 14, 5, 9, 500};
    tkDate date(t);
    Seed("records", "date", Record(2, Written(date)));
    tkGUID guid(kWildcardProviderId);
    Seed("records", "guid", Record(3, Written(guid)));
    tkRegKey key;
    key.SetKey("HKEY_LOCAL_MACHINE\\Software\\Teskar Inc\\Veyra");
    key.SetValueName("Version");
    Seed("records", "regkey", Record(4, Written(key)));
    tkUrl url("http://updates.example/file.exe");
    url.SetChecksum(1234);
    url.SetSpaceRequired(4096);
    url.SetLastModificationDateTime(t);
    Seed("records", "url", Record(5, Written(url)));
    tkDirInfo dir("WIN_DIR\\Fonts");
    Seed("records", "dirinfo", Record(6, Written(dir)));
    tkFileInfo file("SYSTEM_DIR", "kernel32.dll");
    file.SetSize(65536);
    Seed("records", "fileinfo", Record(7, Written(file)));
    tkVersion version("5.00.2195.1a");
    Seed("records", "version", Record(8, Written(version)));

    // One record of every check the factory makes, and a list of them all.
    std::vector<std::unique_ptr<tkVerification>> checks;
    auto versions = std::make_unique<tkVVersionCheck>();
    versions->SetVirtualFileName("SYSTEM_DIR\\kernel32.dll");
    versions->SetVersionsFromString("\"4.0\" - \"5.0\"");
    checks.push_back(std::move(versions));
    auto dates = std::make_unique<tkVDateCheck>();
    dates->SetVirtualFileName("WIN_DIR\\win.ini");
    dates->SetDatesFromString("\"1/2/2003\", \"12/31/99\"");
    checks.push_back(std::move(dates));
    auto exists = std::make_unique<tkVFileExistsCheck>();
    exists->SetVirtualFileName("EXE_DIR\\host.exe");
    exists->SetNotCheck(1);
    checks.push_back(std::move(exists));
    auto folder = std::make_unique<tkVDirExistsCheck>();
    folder->SetVirtualLocation("BOOT_DIR\\TEMP");
    checks.push_back(std::move(folder));
    auto sizes = std::make_unique<tkVFileSizeCheck>();
    sizes->SetVirtualFileName("ANY_DIR\\x.dll");
    sizes->SetSizesFromString("\"100\" - \"200\"");
    checks.push_back(std::move(sizes));
    auto resource = std::make_unique<tkVResourceCheck>();
    resource->SetVirtualFileName("SYSTEM_DIR\\x.dll");
    resource->SetCodepage("040904B0");
    resource->SetItem("CompanyName");
    resource->InsertMatch("Teskar");
    checks.push_back(std::move(resource));
    auto strings = std::make_unique<tkVStringIDCheck>();
    strings->SetVirtualFileName("SYSTEM_DIR\\x.dll");
    strings->SetID(7);
    strings->SetMatch("seven");
    checks.push_back(std::move(strings));
    auto stamp = std::make_unique<tkVTimeStampCheck>();
    stamp->SetVirtualFileName("SYSTEM_DIR\\x.dll");
    stamp->SetTimeStamp("12:30:00");
    checks.push_back(std::move(stamp));
    TKVerificationList list;
    for (auto& check : checks) {
        MemoryFile out;
        check->Write(&out);
        Seed("records", "check_type_" + std::to_string(check->GetVerificationType()), Record(9, out.Bytes()));
        list.InsertTail(check.get());
    }
    MemoryFile out;
    WriteVerificationList(&out, 1, &list);
    // An unknown record's head in the middle of a list is read over.
    Seed("records", "check_list", Record(10, out.Bytes()));
    Seed("records", "check_list_unknown_type",
         Record(10, Bytes({0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}) + out.Bytes().substr(8)));
}

// ---- scan images ----

DWORD Finish(ScanEngine* engine) {
    WaitForSingleObject(ScanGetDoneEvent(engine), 15000);
    return ScanGetStatus(engine);
}

std::string ScanHeader(DWORD count) {
    std::string h = "Veyra System Scan Image v1.00\nPath components, preorder\n";
    h.resize(260, '\0');
    const DWORD fields[] = {0x4E445344, 256, count};
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 4; ++i)
            h[128 + 4 * f + i] = static_cast<char>(fields[f] >> (8 * i));
    return h;
}

std::string ScanRecord(WORD level, const std::string& name) {
    const WORD length = static_cast<WORD>(name.size() + 1);
    return Bytes({level & 0xFF, level >> 8, length & 0xFF, length >> 8}) + name + '\0';
}

void ScanImages() {
    const FuzzMachine& machine = FuzzMachine::Get();
    for (const char* folder : {"tree\\a\\x", "tree\\a\\y\\z", "tree\\b"})
        fs::create_directories(machine.HostPath(std::string("C:\\") + folder));
    for (const char* file : {"tree\\a\\x\\one.dll", "tree\\a\\x\\two.exe", "tree\\a\\y\\z\\README.TXT",
                             "tree\\a\\y\\z\\readme.txt2", "tree\\b\\three.txt", "tree\\top.ini"})
        std::ofstream(machine.HostPath(std::string("C:\\") + file)) << "x";
    ScanEngine* engine = ScanCreate("C:\\tree;C:\\TEMP", "", 0, 0);
    ScanStart(engine);
    Finish(engine);
    ScanExportImage(engine, "C:\\scan.db");
    Finish(engine);
    ScanDestroy(engine);
    Seed("scan_image", "exported", ReadHostFile(machine.HostPath("C:\\scan.db")));
    Seed("scan_image", "levels_by_hand",
         ScanHeader(6) + ScanRecord(1, "C:") + ScanRecord(3, "skip") + ScanRecord(4, "f1") +
             ScanRecord(2, "g") + ScanRecord(3, std::string("n\0tail", 6)) + ScanRecord(2, "") +
             ScanRecord(0, "stop") + ScanRecord(1, "D:"));
    Seed("scan_image", "empty", ScanHeader(0));
}

// ---- registry hives ----

void Hives() {
    const FuzzMachine& machine = FuzzMachine::Get();
    HKEY key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Teskar Inc\\Veyra\\Application", 0, nullptr, 0, KEY_WRITE,
                    nullptr, &key, nullptr);
    const DWORD level = 6;
    const char path[] = "%SystemRoot%\\system32";
    const char multi[] = "one\0two\0";
    const BYTE binary[40] = {0, 1, 2, 3, 0xFE, 0xFF};
    RegSetValueExA(key, "Vcontent Debug Level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4);
    RegSetValueExA(key, "Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
    RegSetValueExA(key, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi);
    RegSetValueExA(key, "Quoted \"name\"\\", 0, REG_SZ, reinterpret_cast<const BYTE*>("caf\xe9\t]"), 7);
    RegSetValueExA(key, "Long", 0, REG_BINARY, binary, sizeof binary);
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("default"), 8);
    RegCloseKey(key);
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.txt", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                    nullptr);
    RegCloseKey(key);
    Seed("hive", "flushed", ReadHostFile(machine.Root() + "/system.reg"));
    Seed("hive", "escapes_by_hand",
         "WINE REGISTRY Version 2\n"
         ";; All keys relative to \\\\Machine\n"
         "\n"
         "#arch=win32\n"
         "\n"
         "[Software\\\\Classes\\\\.txt] 1609459200\n"
         "#time=1d6dfc3e8a0b5f2\n"
         "#class=\"text \\\"class\\\"\"\n"
         "@=\"txtfile\"\n"
         "\"Octal\\0\\101\"=str(7):\"a\\0b\\x20ac\\e\"\n"
         "\"Long\"=hex(3):00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
         "  17,18,19\n"
         "\"Count\"=dword:0000002a\n"
         "\n"
         "[Software\\\\Caf\xc3\xa9\\\\]]\n");
}

// A hive only read, a zero byte, and an overlay over it: values replaced and added, deleted ones (the
// default value, one whose name needs escapes), a key deleted with its subkeys and one made again.
void HiveOverlays() {
    const std::string base = "WINE REGISTRY Version 2\n"
                             ";; All keys relative to REGISTRY\\\\Machine\n"
                             "\n"
                             "#arch=win64\n"
                             "\n"
                             "[Software\\\\Vendor\\\\App] 1700000000\n"
                             "#time=1da1747c66d0000\n"
                             "@=\"default\"\n"
                             "\"Gone\"=\"2\"\n"
                             "\"Keep\"=\"1\"\n"
                             "\"Quoted \\\"name\\\"\"=dword:00000001\n"
                             "\n"
                             "[Software\\\\Vendor\\\\App\\\\Old] 1700000000\n"
                             "#time=1da1747c66d0000\n"
                             "\"x\"=hex:01,02\n"
                             "\n"
                             "[Software\\\\Vendor\\\\App\\\\Old\\\\Deeper] 1700000000\n"
                             "#time=1da1747c66d0000\n"
                             "\n"
                             "[Software\\\\Wow6432Node\\\\Classes] 1700000000\n"
                             "#time=1da1747c66d0000\n"
                             "#link\n";
    Seed("hive_overlay", "tombstones_by_hand",
         base + std::string(1, '\0') +
             "WINE REGISTRY Version 2\n"
             "[Software\\\\Vendor\\\\App] 1700000001\n"
             "#deleted-value=\"\"\n"
             "#deleted-value=\"Quoted \\\"name\\\"\"\n"
             "#deleted-key=\"Old\"\n"
             "\"Keep\"=\"overlaid\"\n"
             "\"Gone\"=\"made again\"\n"
             "\n"
             "[Software\\\\Vendor\\\\App\\\\Old] 1700000001\n"
             "#deleted-key=\"Deeper\"\n"
             "\"Fresh\"=str(2):\"%SystemRoot%\"\n"
             "\n"
             "[Software\\\\Vendor\\\\APP\\\\New] 1700000002\n"
             "#class=\"made\"\n");
    Seed("hive_overlay", "no_overlay", base + std::string(1, '\0'));

    // The hives of the test prefix, as wineboot wrote them, each with an overlay over keys it holds.
    const fs::path prefix = VEYRA_WINE_FIXTURE;
    const std::string overlay = "WINE REGISTRY Version 2\n"
                                "\n"
                                "[Control Panel\\\\International] 1700000001\n"
                                "#deleted-value=\"sShortDate\"\n"
                                "\"Locale\"=\"00000407\"\n"
                                "\n"
                                "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1700000001\n"
                                "#deleted-key=\"ProfileList\"\n"
                                "\"Expand\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\n"
                                "\"Quad\"=hex(b):08,07,06,05,04,03,02,01\n";
    for (const char* file : {"system.reg", "user.reg", "userdef.reg"}) {
        const std::string text = ReadHostFile(prefix / file);
        Seed("hive", std::string("wine_") + file, text);
        Seed("hive_overlay", std::string("wine_") + file, text + std::string(1, '\0') + overlay);
    }
}

// ---- profile texts ----

void Profiles() {
    Seed("ini", "profile",
         "; a profile as people write them\r\n"
         "[Settings]\r\n"
         "  Name = Veyra  \r\n"
         "Quoted=\"  spaced  \"\r\n"
         "Count=42\r\n"
         "Hex=0x2A\r\n"
         "Negative=-7\r\n"
         "bare word\r\n"
         "\r\n"
         "[ settings ]\r\n"
         "name=second\r\n"
         "[Empty]\r\n"
         "[Unclosed\r\n"
         "=no key\r\n");
    Seed("ini", "unix_lines", "[a]\nk=v\n\n[b]\nk=w\n");
    const std::string profile = "[System]\n"
                                "PlatformId=2              ; 1 Windows 95 family, 2 NT family\n"
                                "MajorVersion=5\n"
                                "MinorVersion=0\n"
                                "BuildNumber=2195\n"
                                "CSDVersion=Service Pack 2\n"
                                "SystemLocale=0409\n"
                                "UserLocale=0407\n"
                                "AnsiCodePage=1252\n"
                                "OemCodePage=850\n"
                                "WindowsDirectory=C:\\WINNT\n"
                                "SystemDirectory=C:\\WINNT\\system32\n"
                                "TempPath=C:\\TEMP\\\n"
                                "TimeZoneBias=-60\n"
                                "[Drives]\n"
                                "C=fixed,c\n"
                                "D=cdrom,/srv/pc/d\n"
                                "e=removable, ../e\n"
                                "[Registry]\n"
                                "Machine=system.reg\n"
                                "User=/srv/pc/user.reg\n"
                                "[Process]\n"
                                "ModuleFileName=C:\\Program Files\\Host\\host.exe\n"
                                "CurrentDirectory=C:\\TEMP\n";
    Seed("machine_profile", "full", profile);
    Seed("machine_profile", "windows_95",
         "[System]\r\nPlatformId=1\r\nMajorVersion=4\r\nMinorVersion=10\r\n"
         "CSDVersion= B\r\n[Drives]\r\nC=fixed,/srv/pc/c\r\n");
    Seed("ini", "machine_profile", profile);
}

// ---- archives ----

void Archives() {
    const FuzzMachine& machine = FuzzMachine::Get();
    fs::create_directories(machine.HostPath("C:\\zip"));
    // The body of a database, packed as the container packs it.
    tkString note("note");
    std::string body = Bytes({1, 0, 0, 0}) + Written(note);
    std::ofstream(machine.HostPath("C:\\zip\\tesk0.tmp"), std::ios::binary) << body;
    tkZipFile("C:\\zip\\tesk0.tmp", "C:\\zip\\body.zip", 23, 5).ZipFile();
    Seed("unzip", "database_body", ReadHostFile(machine.HostPath("C:\\zip\\body.zip")));

    // Folders, a member in a folder, an empty member and a stored (not deflated) one, made with libzip.
    auto archive = [&](const char* name, const std::vector<std::pair<std::string, std::string>>& members) {
        const std::string path = machine.HostPath(std::string("C:\\zip\\") + name);
        int error = 0;
        zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!z) return;
        std::vector<std::string> kept;
        kept.reserve(members.size());
        for (const auto& [member, data] : members) {
            if (member.back() == '/') {
                zip_dir_add(z, member.c_str(), ZIP_FL_ENC_UTF_8);
                continue;
            }
            kept.push_back(data);
            zip_source_t* source = zip_source_buffer(z, kept.back().data(), kept.back().size(), 0);
            zip_int64_t index = zip_file_add(z, member.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index >= 0 && data.size() < 8) zip_set_file_compression(z, index, ZIP_CM_STORE, 0);
        }
        zip_close(z);
        Seed("unzip", name, ReadHostFile(path));
    };
    archive("folders", {{"docs/", ""},
                        {"docs/read me.txt", "hello, hello, hello"},
                        {"empty.txt", ""},
                        {"stored.bin", "abc"},
                        {"caf\xc3\xa9.txt", "accented"}});
    archive("escaping_names", {{"../outside.txt", "x"}, {"ok.txt", "y"}});
    archive("drive_name", {{"C:evil.txt", "x"}});
}

// Request targets as the update tests send them.
void RequestTargets() {
    Seed("request_target", "catalogue",
         "/catalog?DBName=products.db&Language=0409&Platform=WinNT5&Request=ProductsDB&Version=2");
    Seed("request_target", "escapes", "/catalog?DBName=products%2Edb&Language=%30409&x=a+b&Version=1");
    Seed("request_target", "file", "/files/P0000012/updates.db");
    Seed("request_target", "leaving", "/files/../outside.txt");
    Seed("request_target", "twice", "/catalog?Version=1&Version=2");
}

void CatalogueReplies() {
    const std::string tail =
        "ProductsDB=http://127.0.0.1:8080/files/products.db\nUpdatesDB=http://127.0.0.1:8080/files/\n";
    Seed("catalogue_reply", "newer", "Status=0\n" + tail);
    Seed("catalogue_reply", "current", "Status=1006\n" + tail);
    Seed("catalogue_reply", "crlf",
         "status=0\r\nProductsDB=https://[::1]:8443/p.db\r\nUpdatesDB=https://s/u");
    Seed("catalogue_reply", "empty_address", "Status=0\nProductsDB=\nUpdatesDB=http://s/u\n");
    Seed("catalogue_reply", "refused", "Status=1\n");
}

void PageOrigins() {
    Seed("page_origin", "https", "https://updates.example/scan.html?lang=0409#top");
    Seed("page_origin", "port", "HTTP://Updates.Example:8080/");
    Seed("page_origin", "ipv6", "http://[::1]:8443/x");
    Seed("page_origin", "user", "https://updates.example@evil.example/");
    Seed("page_origin", "backslash", "https://evil.example\\.updates.example/");
}

} // namespace

// In a source of its own: Automation's names (VT_DATE) and the content library's do not meet.
void TypeLibSeeds(const fs::path& folder);

// ---- catalogue databases ----

// A products database and a product's updates database as a server serves them, written by the library.
void CatalogueDatabases() {
    const FuzzMachine& machine = FuzzMachine::Get();
    fs::create_directories(machine.HostPath("C:\\served"));
    tkProductsDB products("C:\\served\\products.db");
    products.SetDBVersion(7);
    for (WORD number : {1, 2}) {
        auto* product = new tkProduct(number == 1 ? "Alpha Editor" : "Beta Backup", "Vendor");
        product->SetProductId(number);
        product->SetSignatureFile(number == 1 ? "alpha.exe" : "beta.exe");
        product->SetInternationalOK(1);
        auto* exists = new tkVFileExistsCheck();
        product->AddVerification(exists);
        if (number == 2) {
            tkUpdate* update = product->AddUpdate("Beta Fix 1");
            tkUpdateFile* file = update->AddUpdateFile("http://downloads.example/beta/fix1.exe");
            file->AddUrl("http://mirror.example/beta/fix1.exe");
        }
        products.InsertProduct(product);
    }
    products.WriteDB("C:\\served\\products.db");
    Seed("catalogue_db", "products",
         std::string(1, '\0') + ReadHostFile(machine.HostPath("C:\\served\\products.db")));
    tkProduct* beta = products.FindProductFromId(2);
    if (beta && beta->WriteUpdateDB("C:\\served"))
        Seed("catalogue_db", "updates",
             std::string(1, '\1') + ReadHostFile(machine.HostPath("C:\\served\\P0000002\\updates.db")));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    g_out = argv[1];
    // Seeds of an earlier run that this one no longer writes must not stay behind.
    for (const char* target : {"records", "resource_reader", "version_info", "scan_image", "hive",
                               "hive_overlay", "ini", "machine_profile", "unzip", "request_target",
                               "catalogue_reply", "page_origin", "typelib", "catalogue_db"}) {
        std::error_code ec;
        fs::remove_all(g_out / target, ec);
        fs::create_directories(g_out / target);
    }
    Images();
    Records();
    ScanImages();
    Hives();
    HiveOverlays();
    Profiles();
    Archives();
    RequestTargets();
    CatalogueReplies();
    PageOrigins();
    TypeLibSeeds(g_out / "typelib");
    CatalogueDatabases();
    return 0;
}
