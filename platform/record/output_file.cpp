#include "platform/record/output_file.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace record {

namespace {
constexpr size_t kBufferSize = 1 << 20;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string* error) {
    discard();
    path_ = path;
    part_path_ = path + ".part";
    write_errno_ = 0;
    // A device or a pipe (/dev/stdout, a FIFO) is written as it is: renaming
    // a regular file over it would replace the device node.
    struct stat existing;
    direct_ = ::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode);
    file_ = std::fopen(direct_ ? path.c_str() : part_path_.c_str(), "wb");
    if (!file_) return fail("cannot create", errno, error);
    buffer_ = std::make_unique<char[]>(kBufferSize);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
    return true;
}

void OutputFile::patch(long offset, const char* data, size_t size) {
    if (!file_ || write_errno_ != 0) return;
    if (std::fseek(file_, offset, SEEK_SET) != 0) {
        write_errno_ = errno;
        return;
    }
    write(data, size);
    if (std::fseek(file_, 0, SEEK_END) != 0 && write_errno_ == 0) write_errno_ = errno;
}

bool OutputFile::commit(std::string* error) {
    if (!file_) {
        if (error) *error = "no file open to write";
        return false;
    }
    if (std::fflush(file_) != 0 && write_errno_ == 0) write_errno_ = errno;
    if (std::ferror(file_) && write_errno_ == 0) write_errno_ = EIO;
    int close_result = std::fclose(file_);
    file_ = nullptr;
    buffer_.reset();
    if (close_result != 0 && write_errno_ == 0) write_errno_ = errno;
    if (write_errno_ != 0) {
        if (!direct_) std::remove(part_path_.c_str());
        return fail("cannot write", write_errno_, error);
    }
    if (direct_) return true;
    if (std::rename(part_path_.c_str(), path_.c_str()) != 0) {
        int rename_errno = errno;
        std::remove(part_path_.c_str());
        return fail("cannot rename into place", rename_errno, error);
    }
    return true;
}

void OutputFile::discard() {
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
    buffer_.reset();
    if (!direct_) std::remove(part_path_.c_str());
}

bool OutputFile::fail(const char* what, int error_number, std::string* error) {
    if (error) *error = std::string(what) + " " + path_ + ": " + std::strerror(error_number);
    return false;
}

bool write_whole_file(const std::string& path, const std::string& contents, std::string* error) {
    OutputFile out;
    if (out.open(path, error)) {
        out.write(contents.data(), contents.size());
        if (out.commit(error)) return true;
    }
    *error = "linelab: " + *error;
    return false;
}

}  // namespace record
