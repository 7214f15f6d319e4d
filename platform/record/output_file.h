// The one writer of every result a run leaves (recordings, trace, WAV,
// state, pictures, text screen, bytes received): written to "PATH.part" and
// renamed to PATH only once everything is on disk, so a failed or interrupted
// run never leaves a half-written file under the name the user asked for. A
// path naming a device or a pipe is written directly.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace record {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an unfinished file is removed

    bool open(const std::string& path, std::string* error);
    bool is_open() const { return file_ != nullptr; }
    // The open file's descriptor, for a library that writes it itself; the
    // stream's own buffer must be empty then (nothing written through it).
    int descriptor() const { return fileno(file_); }
    const std::string& path() const { return path_; }

    void write(const char* data, size_t size) {
        if (fwrite_unlocked(data, 1, size, file_) != size && write_errno_ == 0) write_errno_ = errno ? errno : EIO;
    }
    void put(char c) {
        if (putc_unlocked(c, file_) == EOF && write_errno_ == 0) write_errno_ = errno ? errno : EIO;
    }
    // Overwrites bytes already written (a header's size fields); the write
    // position is back at the end afterwards.
    void patch(long offset, const char* data, size_t size);

    // Flushes, closes and renames into place; false and a one-line *error if
    // anything failed on the way, and then nothing is left behind.
    bool commit(std::string* error);
    void discard();

private:
    bool fail(const char* what, int error_number, std::string* error);

    std::string path_;
    std::string part_path_;
    FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    int write_errno_ = 0;
    bool direct_ = false;
};

// A small result written whole (state JSON, a picture, bytes received);
// the one-line *error starts with "linelab: ".
bool write_whole_file(const std::string& path, const std::string& contents, std::string* error);

}  // namespace record
