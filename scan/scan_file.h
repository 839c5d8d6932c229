#pragma once

// The scan image file: a 260-byte header and one record per node in pre-order.

#include <atomic>

#include <windows.h>

#include "scan_image.h"

constexpr size_t kScanHeaderSize = 260;
constexpr DWORD kScanMagic = 0x4E445344; // "DSDN"
constexpr DWORD kScanVersion = 256;
constexpr DWORD kScanCountFailed = 0xFFFFFFFF;
// A record's name, with its zero byte, fits this many bytes.
constexpr WORD kScanMaxNameLength = 260;

struct ScanProgress {
    std::atomic<DWORD>* done;
    std::atomic<DWORD>* total;
    const std::atomic<bool>* stop;
};

// Writes the image to an open, empty file; true when the header (twice) and every record were written.
bool WriteScanImage(HANDLE file, const ScanImage& image, const ScanProgress& progress);

enum class ScanReadResult { Done, Stopped, Failed, Rejected };
// Reads an image file into image. Rejected: the header is not one of ours (the image is untouched).
ScanReadResult ReadScanImage(HANDLE file, ScanImage& image, const ScanProgress& progress);
