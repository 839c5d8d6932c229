#pragma once

// Error numbers, the one error object of the process and the diagnostic log "vcontent.log".

#include <atomic>
#include <string>

#include <windows.h>

#include "lxvcont_export.h"

enum : DWORD {
    ERR_NONE = 0,
    ERR_BAD_RECORD_TYPE = 8,
    ERR_FILE_READ = 0x1001,
    ERR_FILE_WRITE = 0x1002,
    ERR_FILE_FORMAT = 0x1003,
    ERR_FILE_NOT_FOUND = 0x1004,
    ERR_FILE_OPEN = 0x1005,
    ERR_FILE_CREATE = 0x1006,
    ERR_DB_TOO_NEW = 0x1007,
    ERR_OUT_OF_MEMORY = 0x2001,
    ERR_INVALID_ARGUMENT = 0x3001,
    ERR_UNKNOWN_VERIFICATION = 0x4001,
    ERR_VALUE_OUT_OF_RANGE = 0x4002,
    ERR_NO_PRODUCT = 0x4003,
    ERR_CP_MISMATCH = 0x4004,
    ERR_BAD_DATE_TEXT = 0x4065,
    ERR_BAD_REGKEY_TEXT = 0x4067,
    ERR_BAD_LOCATION = 0x4068,
    ERR_BAD_FILE_NAME = 0x4069,
    ERR_BAD_LIST_TEXT = 0x406A,
    ERR_BAD_MAJOR_KEY = 0x406B,
    ERR_BAD_SIZES_TEXT = 0x406C,
    ERR_BAD_GUID_TEXT = 0x406D,
    ERR_BAD_TIMESTAMP_TEXT = 0x406E,
    ERR_NOT_SUPPORTED = 0xFFFF,
};

// A string of the library's table that is not an error: the install run's window title.
enum : UINT { MSG_FINISHED = 20001 };

// Operating mode bits.
enum : DWORD {
    MODE_MESSAGE_BOX = 0x1,
    MODE_LOG = 0x2,
    MODE_REPORT = 0x4,
    MODE_REPORT_SUCCESS = 0x10000,
};

class LXVCONT_API tkError {
public:
    // Starts silent, with no last error, and deletes the log of an earlier run.
    tkError();
    ~tkError();
    tkError(const tkError&) = delete;
    tkError& operator=(const tkError&) = delete;

    DWORD GetErrorCode() const;
    void SetErrorCode(DWORD number, const char* location);
    void SetErrorCode(DWORD number, const char* sourceFile, int line, const char* information);
    void SetInfo(const char* text);
    DWORD GetOperatingMode() const;
    void SetOperatingMode(DWORD mode);
    void WriteToLogFile(const char* text, int reset);

private:
    std::string GetErrMessage(DWORD number) const;
    void Show(const std::string& entry);

    // Any thread may report; atomics keep that free of data races without changing what is seen.
    std::atomic<DWORD> m_operatingMode{0};
    std::atomic<DWORD> m_lastErrorCode{0};
};

extern "C" {
LXVCONT_API void SetError(const char* sourceFile, int line, DWORD number, const char* information);
LXVCONT_API void SetInfo(const char* text);
LXVCONT_API DWORD GetLastVcontentError();
LXVCONT_API void SetContentOperatingMode(DWORD mode);
}
