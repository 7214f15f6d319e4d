// Opening regular files only, without waiting on a FIFO; on the drive, never
// through a link that leads out of its folder.
#include "platform/machine/ground/regular_file.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace machine {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit

// Splits at '/', dropping empty and "." parts, onto `stack` so that the first
// part is at its back.
void push_parts(const std::string& path, std::vector<std::string>* stack) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') {
            part += path[i];
            continue;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
    }
    stack->insert(stack->end(), parts.rbegin(), parts.rend());
}

int open_beneath(int folder, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? 0666 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // A ".." on the way fails with EAGAIN whenever anything on the system is
    // renamed meanwhile; the kernel asks for a retry, and the walk below is
    // the answer when renames never stop.
    for (int attempt = 0; attempt < 8; ++attempt) {
        long fd = syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EAGAIN)) return static_cast<int>(fd);
        if (errno == ENOSYS) break;
    }
    return open_beneath_by_walk(folder, relative, flags);
}

// Opens with `flags` (never waiting on a FIFO), then insists on a regular file.
std::FILE* open_checked(int folder, const std::string& path, bool writing, bool beneath, int* error) {
    auto open_with = [&](int flags) {
        return beneath ? open_beneath(folder, path, flags) : openat(folder, path.c_str(), flags, 0666);
    };
    // A name that stands for something else is refused before it is opened
    // (opening a device can do things), and truncation waits until the file
    // is known to be a regular one.
    struct stat info {};
    int probe = open_with(O_PATH | O_CLOEXEC);
    if (probe >= 0) {
        bool regular = fstat(probe, &info) == 0 && S_ISREG(info.st_mode);
        close(probe);
        if (!regular) {
            *error = ENODEV;
            return nullptr;
        }
    } else if (errno != ENOENT || !writing) {
        *error = errno;
        return nullptr;
    }
    int fd = open_with((writing ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ENXIO ? ENODEV : errno;  // ENXIO: a FIFO with no reader
        return nullptr;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *error = ENODEV;
        return nullptr;
    }
    // On the drive, DOS tells sizes in 32 bits, and a hard link's other name
    // may lie outside the drive, where nothing may be written.
    int refused = 0;
    if (beneath && !writing && info.st_size >= (off_t{1} << 32)) refused = EFBIG;
    if (beneath && writing && info.st_nlink > 1) refused = EMLINK;
    if (refused) {
        close(fd);
        *error = refused;
        return nullptr;
    }
    if (writing && ftruncate(fd, 0) != 0) {
        *error = errno;
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, writing ? "wb" : "rb");
    if (!file) {
        *error = errno;
        close(fd);
    }
    return file;
}

}  // namespace

int open_beneath_by_walk(int folder, const std::string& relative, int flags) {
    std::vector<std::string> todo;
    push_parts(relative, &todo);
    std::vector<int> dirs{dup(folder)};
    auto fail = [&](int error) {
        for (int d : dirs) close(d);
        errno = error;
        return -1;
    };
    if (dirs[0] < 0) return fail(errno);
    int links = 0;
    while (!todo.empty()) {
        std::string name = todo.back();
        todo.pop_back();
        if (name == "..") {
            if (dirs.size() == 1) return fail(EXDEV);
            close(dirs.back());
            dirs.pop_back();
            continue;
        }
        struct stat info {};
        if (fstatat(dirs.back(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
            if (++links > kMaxLinks) return fail(ELOOP);
            std::vector<char> target(static_cast<std::size_t>(info.st_size) + 2);
            ssize_t n = readlinkat(dirs.back(), name.c_str(), target.data(), target.size() - 1);
            if (n < 0) return fail(errno);
            std::string link(target.data(), static_cast<std::size_t>(n));
            if (link.empty() || link[0] == '/') return fail(EXDEV);
            push_parts(link, &todo);
            continue;
        }
        if (todo.empty()) {
            int fd = openat(dirs.back(), name.c_str(), flags | O_NOFOLLOW, 0666);
            int saved = errno;
            for (int d : dirs) close(d);
            errno = saved;
            return fd;
        }
        int next = openat(dirs.back(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return fail(errno);
        dirs.push_back(next);
    }
    return fail(EISDIR);
}

std::FILE* open_regular_file(const std::string& path, bool writing, int* error) {
    return open_checked(AT_FDCWD, path, writing, false, error);
}

std::FILE* open_regular_beneath(int folder, const std::string& relative, bool writing, int* error) {
    return open_checked(folder, relative, writing, true, error);
}

}  // namespace machine
