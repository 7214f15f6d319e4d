// Opening regular files only, without waiting on a FIFO.
#include "platform/machine/services/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace machine {

std::FILE* open_regular_file(const std::string& path, bool writing, int* error) {
    struct stat info {};
    // Checked first too, so that truncating never reaches a special file.
    if (writing && stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = ENODEV;
        return nullptr;
    }
    int flags = writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno == ENXIO ? ENODEV : errno;  // ENXIO: a FIFO with no reader
        return nullptr;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        *error = ENODEV;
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

}  // namespace machine
