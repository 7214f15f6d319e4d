#include "app/process_start.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/console/notes.h"
#include "platform/session/end_signals.h"

namespace app {

void start_process() {
    session::catch_signals();
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int stand_in = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Without /dev/null the place is still held: writes there fail as on a closed stream.
        if (stand_in < 0) stand_in = open("/", O_PATH | O_DIRECTORY);
        if (stand_in >= 0 && stand_in != fd) {
            dup2(stand_in, fd);
            close(stand_in);
        }
    }
}

int as_a_run(const std::function<int()>& run) {
    session::take_end_signals();
    int status = run();
    int sig = session::EndSignals::received();
    if (sig != 0 && status == 128 + sig) console::note(session::ended_by(sig));
    return status;
}

}  // namespace app
