// The one writer of every result a run leaves (recordings, trace, WAV,
// state, pictures, text screen, bytes received).
//
// A target that is absent or a regular file is written to a temporary of a
// unique name in its folder, created exclusively (an existing file there,
// link or FIFO, is never opened), and renamed over the target only once
// everything is written: a failed or interrupted run leaves nothing under the
// name the user asked for that is not whole, and two runs on one path each
// leave a whole file (the later rename wins); a replaced file keeps its
// owner, group and permissions (as far as the caller may give them). A
// symlink at the target is followed to the file it names, which is replaced;
// the link stays. In a sticky folder anyone may write to, a link that is
// neither the caller's nor the folder's owner's is refused. A target that
// exists and is not a regular file (a FIFO, a device, /dev/stdout) is written
// in place and never replaced; a FIFO with no reader is an error, not a wait.
//
// Every failure is one line: "linelab: --option: cannot write PATH: reason",
// the option being the one check_distinct_outputs() was told for PATH.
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
        if (fwrite_unlocked(data, 1, size, file_) != size) note_error(errno);
    }
    void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }
    // Straight to the descriptor, past the stream's buffer, for a writer that
    // gathers its own large blocks; nothing may go through the stream then.
    void write_through(const char* data, size_t size);
    void put(char c) {
        if (putc_unlocked(c, file_) == EOF) note_error(errno);
    }
    // A write made past this object (through descriptor()) failed with errno
    // `error_number`; the first one noted is the one told.
    void note_error(int error_number) {
        if (write_errno_ == 0) write_errno_ = error_number ? error_number : EIO;
    }

    // Flushes, closes and renames into place; false and a one-line *error if
    // anything failed on the way, and then no temporary is left behind.
    bool commit(std::string* error);
    void discard();

    // Writes `contents` and commits.
    bool commit(const std::string& contents, std::string* error);

private:
    bool fail(int error_number, std::string* error);
    void drop_temporary();
    void close_pipe();

    std::string path_;       // as the user named it
    std::string target_;     // where the temporary is renamed to: path_ with its links followed
    std::string temporary_;  // empty when written in place
    FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    int write_errno_ = 0;
    bool pipe_ = false;  // written in place into a FIFO or socket
};

// A small result written whole (state JSON, a picture, bytes received).
bool write_whole_file(const std::string& path, const std::string& contents, std::string* error);

// The one-line refusal for `path`: "linelab: [--option: ]cannot write PATH: strerror".
std::string cannot_write(const std::string& path, int error_number);

// Before a run: true when `path` can be written by the rules above; nothing
// is left behind and a FIFO or device is not opened (a reader of a FIFO would
// see its end).
bool check_writable(const std::string& path, std::string* error);

// Which file `path` leads to as the writer follows it: two paths with the
// same answer name one file (its device and inode where it exists, else its
// folder's real path and its name).
std::string file_identity(const std::string& path);

// Tells which option names `path`, for the messages; an empty path is skipped.
void name_output(const char* option, const std::string& path);
void forget_output_names();

// Removes every temporary that exists now; safe in a signal handler, for a
// run that is ended at once.
void remove_temporaries();

// A scratch file made past OutputFile, removed by remove_temporaries() too;
// `path` must stay valid until it is forgotten.
void track_temporary(const char* path);
void forget_tracked_temporary(const char* path);

}  // namespace record
