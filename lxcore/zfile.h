#pragma once

// File streams on which every record reads and writes itself.

#include <string>

#include <windows.h>

#include "lxcore_export.h"

// Open and Create modes.
enum { ZFILE_READ = 0, ZFILE_WRITE = 1 };

// The stream base: it holds the bound name; a stream that is not backed by anything fails every
// transfer. Read and Write report success with a result above 0.
class LXCORE_API ZFile {
public:
    ZFile();
    virtual ~ZFile();
    ZFile(const ZFile&) = delete;
    ZFile& operator=(const ZFile&) = delete;

    virtual int Open(int mode);
    virtual int Create(int mode);
    virtual int IsExist();
    virtual LONG Read(void* buffer, LONG count);
    virtual LONG Write(const void* buffer, LONG count, int flag);
    // Both give nonzero when every byte written so far reached the file; callers may ignore it.
    virtual int Flush();
    virtual int Close();
    // Forgets the bound name, closing the stream first.
    virtual void Init();
    virtual int SetName(const char* path);
    virtual int Delete();
    // The stream's length and position in bytes, or -1 when it has none.
    virtual LONG GetLength();
    virtual LONG GetPosition();

    const char* GetName() const { return m_name.c_str(); }

protected:
    std::string m_name;
};

// A stream on a named disk file, buffered so that records may be read and written field by field.
// Read succeeds only when every byte asked for was read: a short read at the end of the file gives 0,
// so that a truncated file is never mistaken for a whole one. A write that fails is remembered until
// the next Open or Create and makes Flush and Close report it.
class LXCORE_API ZNativeFile : public ZFile {
public:
    explicit ZNativeFile(const char* path = nullptr);
    ~ZNativeFile() override;

    int Open(int mode) override;
    int Create(int mode) override;
    int IsExist() override;
    LONG Read(void* buffer, LONG count) override;
    LONG Write(const void* buffer, LONG count, int flag) override;
    int Flush() override;
    int Close() override;
    void Init() override;
    int Delete() override;
    LONG GetLength() override;
    LONG GetPosition() override;

private:
    int OpenHandle(DWORD access, DWORD disposition, int mode);
    bool FlushBuffer();

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_writing = false;
    bool m_failed = false;
    char* m_buffer = nullptr;
    DWORD m_used = 0;  // bytes of the buffer that hold data
    DWORD m_taken = 0; // bytes of those already handed to the reader
    LONG m_position = 0;
    LONG m_length = 0;
};
