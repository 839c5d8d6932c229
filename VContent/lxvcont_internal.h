#pragma once

// What the library's own sources share and its hosts do not see: the error report macros, the load
// sequence's state, the settings fixed at load and the helpers the records and checks share.

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <windows.h>

#include "baseob.h"
#include "error.h"
#include "settings.h"
#include "tklist.h"

class ZFile;
class tkInstallDB;
class tkInstallStep;
class tkVerification;

// Appends a trace text to the log whenever logging is on, also while reporting is off.
void LogTrace(const char* text);
// The operating mode of error reports; 0 while the library is silent.
DWORD ContentOperatingMode();

// The process's error object, made and destroyed by the library's load and unload.
void CreateErrorObject();
void DestroyErrorObject();
// The library's module handle, for its string resources.
HMODULE VContentModule();

// The folder of the application an install run updates ("APPL_EXE_DIR"), as the run's database gives it.
// Locations resolve through it without knowing the install records.
const char* ApplicationFolderOf(const tkInstallDB* installDB);

#define VC_SET_ERROR(number, information) SetError(__FILE__, __LINE__, (number), (information))
// Every record refuses a null stream the same way: reported where it happened, and 0.
#define VC_REFUSE_NULL_STREAM(file)                                                                          \
    do {                                                                                                     \
        if (!(file)) {                                                                                       \
            VC_SET_ERROR(ERR_INVALID_ARGUMENT, nullptr);                                                     \
            return 0;                                                                                        \
        }                                                                                                    \
    } while (false)

// ---- settings fixed at load ----

// The key of every setting, under HKEY_LOCAL_MACHINE.
extern const char kSettingsKey[];

// The locale that language checks compare against: the system default locale at load.
LCID GetLanguageLocale();

// ---- files written whole ----

// Writes a file through write into a new file beside path, which replaces path only when everything
// was written: a failure leaves the old file as it was. 1, or 0 with ERR_FILE_OPEN (path there but not
// writable), ERR_FILE_CREATE or ERR_FILE_WRITE reported.
int WriteFileWhole(const char* path, const std::function<bool(ZFile&)>& write);

// ---- profile files ----

// An entry of a profile file, or with a null key the names of a section's keys (each ended by a zero,
// the list by another), read whole however long.
std::vector<char> ProfileText(const char* section, const char* key, const char* path);

// ---- verification lists, read in two steps by owners that keep their list when the head fails ----

// The combine flag and the count; false (reported) when either cannot be read.
bool ReadVerificationListHead(ZFile* file, LONG& combine, LONG& count);
// count records appended to list; 0 when one cannot be read (reported).
int ReadVerificationRecords(ZFile* file, LONG count, TKList<tkVerification*>& list);
// The answer of a list of checks run in folder: with combine 0 every check must pass (the first that
// fails ends the list), otherwise one suffices (the first that passes ends it); an empty or missing list
// passes. Each check's type goes to the trace before it runs.
int CombineVerifications(const TKList<tkVerification*>* list, LONG combine, const char* folder);

// The base into which the ids of the older 16-bit numbering are put; hosts reach it through
// tkProductId::SetTKId and IsTKId.
extern const GUID kTKBaseId;

// A UTF-16 text of a resource in the system's ANSI code page.
std::string ResourceTextToAnsi(const std::u16string& text);

// The text of a product's or an update's number: the letter and seven digits ("P0000012"); an empty
// text when the buffer cannot hold it whole.
void WriteIdText(char letter, DWORD id, char* buffer, DWORD size);

// ---- what the checks share ----

// Display text of a check's values: the first two as "\"a\" - \"b\"" for a range, else every value
// quoted and joined by ", "; cut to the buffer's size.
void ValueListDisplay(const TKList<tkString>& values, bool range, char* buffer, int size);

// Reads count and that many elements with readOne (0, or the error of the element), into a new list
// that replaces *list: 0, or the error for the caller to report: ERR_FILE_READ when the count or an
// element cannot be read, ERR_OUT_OF_MEMORY when the list or an element cannot be made.
template <typename T, typename ReadOne>
DWORD ReadCountedList(ZFile* file, TKList<T>*& list, ReadOne readOne) {
    LONG count = 0;
    if (!ReadLong(file, count)) return ERR_FILE_READ;
    delete list;
    list = new (std::nothrow) TKList<T>;
    if (!list) return ERR_OUT_OF_MEMORY;
    // An element reader answering bool would read its success as an error.
    static_assert(std::is_same_v<std::invoke_result_t<ReadOne&, T&>, DWORD>, "readOne answers 0 or an error");
    for (LONG i = 0; i < count; ++i) {
        T value{};
        if (const DWORD error = readOne(value)) return error;
        if (!list->InsertTail(value)) {
            if constexpr (std::is_pointer_v<T>) delete value;
            return ERR_OUT_OF_MEMORY;
        }
    }
    return 0;
}

// ---- the install run ----

// What every caller of the suite passes to the core library's unpacking.
constexpr int kUnzipOption = 645;

// What the last step run on this thread did, for the install journal: what it acted on (paths or the
// command line), the system error it failed with, and a started program's exit code.
struct InstallStepOutcome {
    std::string detail;
    DWORD systemError = 0;
    bool exited = false;
    DWORD exitCode = 0;
};
InstallStepOutcome& LastInstallStepOutcome();
// Whether a step can run here as far as can be told before any step ran: every location resolves to a
// folder within the path limit, a program path holds no quote, an INF section cannot change the
// command. False with the reason in the outcome.
bool InstallStepCanRun(tkInstallStep* step, const char* downloadDir, tkInstallDB* installDB);
// CRC-32 of a file's bytes (the polynomial of zip and of the catalogue tools); false when the file
// cannot be read.
bool FileCrc32(const char* path, DWORD& crc);
