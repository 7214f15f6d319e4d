// DOS files, on the one drive the --drive folder stands for.
#include "platform/machine/services/dos.h"

#include "platform/machine/services/code_page.h"
#include "platform/machine/ground/regular_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unistd.h>

namespace machine {

namespace {

int dos_error_from_errno(int error) {
    switch (error) {
    case ENOENT: return 2;    // file not found
    case ENOTDIR: return 3;   // path not found
    case EMFILE:
    case ENFILE: return 4;    // too many open files
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ENODEV:              // access denied: no regular file under the name,
    case EXDEV:               // a link that leads out of the drive,
    case EMLINK:              // a file with another name, not written,
    case ELOOP:               // links without end,
    case EFBIG: return 5;     // a size that 32 bits cannot tell
    case ENOSPC: return 101;  // disk write error
    default: return 5;
    }
}

// A name as DOS sees it, on the one drive the folder stands for: "\\" and
// "/" both separate, a drive letter names that drive, "." and empty parts are
// nothing and ".." at the root stays there, so no typed name leads out of the
// folder; letters beyond ASCII are the code page's, named in UTF-8 on the
// host. The result is relative to the folder; false when no file name is left.
bool drive_path(const char* name, std::string* path) {
    std::string text = cp852_to_utf8(name);
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) text.erase(0, 2);
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\\' && text[i] != '/') {
            part += text[i];
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    if (parts.empty()) return false;
    path->clear();
    for (const std::string& p : parts) *path += (path->empty() ? "" : "/") + p;
    return true;
}

}  // namespace

Dos::~Dos() {
    for (OpenFile& f : files_)
        if (f.file) std::fclose(f.file);
    if (drive_ >= 0) close(drive_);
}

std::FILE* Dos::open_on_drive(const std::string& path, bool writing, int* error) {
    if (drive_ < 0) {
        *error = drive_error_;
        return nullptr;
    }
    return open_regular_beneath(drive_, path, writing, error);
}

int Dos::file_create(const char* name, platform::FileHandle* handle) {
    cpu_.step(cpu_.profile().dos_call);
    if (int error = faults_->file_create()) return error;
    auto slot = std::find_if(files_.begin(), files_.end(), [](const OpenFile& f) { return !f.file; });
    if (slot == files_.end()) return 4;
    std::string path;
    if (!drive_path(name, &path)) return 3;
    int error = 0;
    std::FILE* file = open_on_drive(path, true, &error);
    // A create finds no file only when a folder on the way is missing.
    if (!file) return error == ENOENT ? 3 : dos_error_from_errno(error);
    *slot = {file, true};
    *handle = static_cast<int>(slot - files_.begin()) + 5;  // 0..4 are DOS's standard handles
    return 0;
}

int Dos::file_open_read(const char* name, platform::FileHandle* handle) {
    cpu_.step(cpu_.profile().dos_call);
    if (int error = faults_->file_open()) return error;
    auto slot = std::find_if(files_.begin(), files_.end(), [](const OpenFile& f) { return !f.file; });
    if (slot == files_.end()) return 4;
    std::string path;
    if (!drive_path(name, &path)) return 2;
    int error = 0;
    std::FILE* file = open_on_drive(path, false, &error);
    if (!file) return dos_error_from_errno(error);
    *slot = {file, false};
    *handle = static_cast<int>(slot - files_.begin()) + 5;
    return 0;
}

namespace {
bool valid_handle(int handle) { return handle >= 5 && handle < 5 + 16; }
}  // namespace

int Dos::file_size(platform::FileHandle handle, uint32_t* size) {
    cpu_.step(cpu_.profile().dos_call);
    if (!valid_handle(handle) || !files_[handle - 5].file) return 6;  // invalid handle
    std::FILE* file = files_[handle - 5].file;
    long here = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    *size = static_cast<uint32_t>(end);
    return 0;
}

int Dos::file_read(platform::FileHandle handle, void* buffer, uint16_t count, uint16_t* done) {
    cpu_.step(cpu_.profile().dos_call);
    *done = 0;
    if (!valid_handle(handle) || !files_[handle - 5].file) return 6;
    if (int error = faults_->file_read()) return error;
    std::size_t got = std::fread(buffer, 1, count, files_[handle - 5].file);
    if (got < count && std::ferror(files_[handle - 5].file)) return 30;  // read fault
    *done = static_cast<uint16_t>(got);
    cpu_.step(cpu_.profile().file_byte * got);
    return 0;
}

int Dos::file_write(platform::FileHandle handle, const void* buffer, uint16_t count, uint16_t* done) {
    cpu_.step(cpu_.profile().dos_call);
    *done = 0;
    if (!valid_handle(handle) || !files_[handle - 5].file) return 6;
    std::size_t accepted = count;
    if (int error = faults_->file_write(count, &accepted)) return error;
    std::size_t put = std::fwrite(buffer, 1, accepted, files_[handle - 5].file);
    *done = static_cast<uint16_t>(put);  // DOS reports a full disk as a short count
    cpu_.step(cpu_.profile().file_byte * put);
    return 0;
}

int Dos::file_close(platform::FileHandle handle) {
    cpu_.step(cpu_.profile().dos_call);
    if (!valid_handle(handle) || !files_[handle - 5].file) return 6;
    OpenFile& f = files_[handle - 5];
    int error = faults_->file_close();
    bool failed = std::fclose(f.file) != 0;
    f = {};
    if (error) return error;
    return failed ? 101 : 0;
}

}  // namespace machine
