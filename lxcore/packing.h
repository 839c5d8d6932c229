#pragma once

// Packing one file into a zip archive under its own name, and unpacking an archive into a folder.

#include <string>

#include "lxcore_export.h"

class LXCORE_API tkZipFile {
public:
    // The two numbers are the callers' historic packing options; deflate at level 6 serves them all.
    tkZipFile(const char* sourcePath, const char* archivePath, int option1, int option2);
    // Writes a new archive holding the source under its bare file name; nonzero on success.
    int ZipFile();

private:
    std::string m_source;
    std::string m_archive;
};

class LXCORE_API tkUnzipFile {
public:
    tkUnzipFile(const char* archivePath, const char* destinationFolder, int option);
    // Extracts every member into the folder under its stored name; nonzero on success. A member whose
    // name has a drive, a root or a ".." component makes the whole archive refused before anything is
    // written (last error ERROR_INVALID_NAME).
    int UnzipFile();

private:
    std::string m_archive;
    std::string m_folder;
};
