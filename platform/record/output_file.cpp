#include "platform/record/output_file.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace record {

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr int kMaxLinks = 40;  // the kernel's own limit
constexpr char kSuffix[] = ".part";
constexpr size_t kUnique = 6;  // mkstemp's XXXXXX

// The temporaries that exist now, for remove_temporaries() in a signal handler.
constexpr int kSlots = 32;
std::atomic<const char*> g_temporaries[kSlots];

void remember_temporary(const char* path) {
    for (auto& slot : g_temporaries) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) return;
    }
}

void forget_temporary(const char* path) {
    for (auto& slot : g_temporaries) {
        const char* mine = path;
        if (slot.compare_exchange_strong(mine, nullptr)) return;
    }
}

std::vector<std::pair<std::string, const char*>>& output_names() {
    static std::vector<std::pair<std::string, const char*>> names;
    return names;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A link inside /proc (/dev/stdout is one: /proc/self/fd/1) names an open
// file rather than a path: such a target is written in place.
bool in_proc(const std::string& folder) {
    struct statfs fs {};
    return statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Where `path` leads once every symlink of its last part is followed.
struct Target {
    std::string path;
    bool exists = false;
    bool in_place = false;  // a FIFO, a device, an open file named through /proc
    bool regular = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// In a sticky folder anyone may write to, a link is followed only when it is
// the caller's or the folder's owner's, as the kernel's protected_symlinks
// has it (whatever that setting says): another user's link there could name
// any file the caller may write.
bool may_follow(const struct stat& link, const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == info.st_uid;
}

int find_target(const std::string& path, Target* target) {
    if (path.empty()) return ENOENT;
    if (path.back() == '/') return EISDIR;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return EISDIR;
        target->exists = true;
        target->regular = S_ISREG(info.st_mode);
        target->in_place = !target->regular;
        target->mode = info.st_mode & 0777;
        target->owner = info.st_uid;
        target->group = info.st_gid;
    } else if (errno != ENOENT) {
        return errno;
    }
    target->path = path;
    for (int links = 0;; ++links) {
        struct stat link {};
        if (::lstat(target->path.c_str(), &link) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(link.st_mode)) return 0;
        if (links == kMaxLinks) return ELOOP;
        std::string folder = folder_of(target->path);
        if (!may_follow(link, folder)) return EACCES;
        if (in_proc(folder)) {
            target->in_place = target->exists;
            target->path = path;
            return target->exists ? 0 : ENOENT;
        }
        std::string text(PATH_MAX, '\0');
        ssize_t length = ::readlink(target->path.c_str(), text.data(), text.size());
        if (length < 0) return errno;
        if (static_cast<size_t>(length) == text.size()) return ENAMETOOLONG;
        text.resize(static_cast<size_t>(length));
        target->path = text.front() == '/' ? text : folder + "/" + text;
        if (target->path.back() == '/') return EISDIR;
    }
}

// A fresh file of a unique name beside `target`, created exclusively: an
// existing name (a link, a FIFO, someone's file) is never opened.
int create_temporary(const std::string& target, std::string* temporary, int* fd) {
    std::string name = name_of(target);
    size_t room = NAME_MAX - 1 - kUnique - (sizeof kSuffix - 1);
    if (name.size() > room) name.resize(room);
    std::string folder = folder_of(target);
    std::string pattern = (target.find('/') == std::string::npos ? "" : folder + (folder == "/" ? "" : "/")) + name +
                          "." + std::string(kUnique, 'X') + kSuffix;
    *fd = mkostemps(pattern.data(), sizeof kSuffix - 1, O_CLOEXEC);
    if (*fd < 0) return errno;
    *temporary = pattern;
    return 0;
}

// Only root may give a file away: anyone else's replacement keeps at least
// the group where the caller is in it, and is the caller's as a new file is.
void keep_owner(int fd, const Target& target) {
    bool kept = fchown(fd, target.owner, target.group) == 0 || fchown(fd, static_cast<uid_t>(-1), target.group) == 0;
    (void)kept;
}

mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A write past the file size limit fails with EFBIG and is told as any other
// failure, rather than killing the run with its outputs half-written.
void ignore_file_size_signal() {
    static const bool done = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)done;
}

// While a pipe is written, a reader that goes away is EPIPE, told as any
// other failure, rather than SIGPIPE ending linelab with its outputs unfinished.
int g_pipes_open = 0;
struct sigaction g_saved_pipe_action {};

void hold_pipe_signal() {
    if (g_pipes_open++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_saved_pipe_action);
}

void release_pipe_signal() {
    if (--g_pipes_open == 0) sigaction(SIGPIPE, &g_saved_pipe_action, nullptr);
}

int open_in_place(const std::string& path, bool regular, int* fd) {
    // Non-blocking: a FIFO with no reader is ENXIO at once, not a wait. A
    // regular file reached through /proc (/dev/stdout redirected to a file)
    // is shared with whoever else writes it: appended to.
    *fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (regular ? O_APPEND : 0));
    if (*fd < 0) return errno;
    int flags = fcntl(*fd, F_GETFL);
    if (flags < 0 || fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        int error_number = errno;
        ::close(*fd);
        return error_number;
    }
    return 0;
}

}  // namespace

std::string cannot_write(const std::string& path, int error_number) {
    std::string option;
    for (const auto& [named, name] : output_names())
        if (named == path) option = std::string(name) + ": ";
    return "linelab: " + option + "cannot write " + path + ": " + std::strerror(error_number);
}

void track_temporary(const char* path) { remember_temporary(path); }
void forget_tracked_temporary(const char* path) { forget_temporary(path); }

void name_output(const char* option, const std::string& path) {
    if (!path.empty()) output_names().push_back({path, option});
}

void forget_output_names() { output_names().clear(); }

void remove_temporaries() {
    for (auto& slot : g_temporaries) {
        const char* path = slot.load();
        if (path) ::unlink(path);
    }
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string* error) {
    discard();
    ignore_file_size_signal();
    path_ = path;
    write_errno_ = 0;
    Target target;
    if (int e = find_target(path, &target)) return fail(e, error);
    int fd = -1;
    if (target.in_place) {
        if (int e = open_in_place(path, target.regular, &fd)) return fail(e, error);
        struct stat info {};
        pipe_ = fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
        if (pipe_) hold_pipe_signal();
    } else {
        if (int e = create_temporary(target.path, &temporary_, &fd)) return fail(e, error);
        remember_temporary(temporary_.c_str());
        target_ = target.path;
        // A replaced file keeps its owner, group and permissions.
        if (target.exists) keep_owner(fd, target);
        fchmod(fd, target.exists ? target.mode : new_file_mode());
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        int e = errno;
        ::close(fd);
        close_pipe();
        drop_temporary();
        return fail(e, error);
    }
    // Not zeroed: stdio fills it, and a short file then touches only the pages it uses.
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
    return true;
}

void OutputFile::write_through(const char* data, size_t size) {
    while (size > 0 && write_errno_ == 0) {
        ssize_t written = ::write(descriptor(), data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return note_error(written < 0 ? errno : EIO);
        data += written;
        size -= static_cast<size_t>(written);
    }
}

bool OutputFile::commit(std::string* error) {
    if (!file_) {
        if (error) *error = "linelab: no file open to write";
        return false;
    }
    if (std::fflush(file_) != 0) note_error(errno);
    if (std::ferror(file_)) note_error(EIO);
    int close_result = std::fclose(file_);
    file_ = nullptr;
    buffer_.reset();
    if (close_result != 0) note_error(errno);
    close_pipe();
    if (write_errno_ == 0 && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0)
        note_error(errno);
    if (write_errno_ != 0) {
        drop_temporary();
        return fail(write_errno_, error);
    }
    forget_temporary(temporary_.c_str());
    temporary_.clear();
    return true;
}

bool OutputFile::commit(const std::string& contents, std::string* error) {
    if (file_) write(contents);
    return commit(error);
}

void OutputFile::discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    buffer_.reset();
    close_pipe();
    drop_temporary();
}

void OutputFile::close_pipe() {
    if (!pipe_) return;
    pipe_ = false;
    release_pipe_signal();
}

void OutputFile::drop_temporary() {
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    forget_temporary(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::fail(int error_number, std::string* error) {
    if (error) *error = cannot_write(path_, error_number);
    return false;
}

bool write_whole_file(const std::string& path, const std::string& contents, std::string* error) {
    OutputFile out;
    return out.open(path, error) && out.commit(contents, error);
}

bool check_writable(const std::string& path, std::string* error) {
    Target target;
    int e = find_target(path, &target);
    if (e == 0 && target.in_place) {
        if (::access(path.c_str(), W_OK) != 0) e = errno;
    } else if (e == 0) {
        std::string temporary;
        int fd;
        e = create_temporary(target.path, &temporary, &fd);
        if (e == 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
        }
    }
    if (e == 0) return true;
    *error = cannot_write(path, e);
    return false;
}

std::string file_identity(const std::string& path) {
    Target target;
    if (find_target(path, &target) != 0) return path;
    struct stat info {};
    if (::stat(target.path.c_str(), &info) == 0)
        return "file " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    char* folder = ::realpath(folder_of(target.path).c_str(), nullptr);
    if (!folder) return target.path;
    std::string where = std::string(folder) + "/" + name_of(target.path);
    std::free(folder);
    return where;
}

}  // namespace record
