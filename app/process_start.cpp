#include "app/process_start.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "app/launcher_error.h"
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
    // A launcher error was told already; a signal that came as the outputs
    // were being put in place still ends the run with its status.
    if (sig == 0 || status == kLauncherError) return status;
    console::note(session::ended_by(sig));
    return 128 + sig;
}

}  // namespace app
