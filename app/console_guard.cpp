/*
 * Tells whether a device path leads to the kernel's console by comparing device numbers, not
 * names, so a symlink or a second node for the same device is recognised too. kernel_console tries
 * /dev/console, then the active list in sysfs, then the boot command line, and the first match
 * gives the reason it returns.
 */
#include "app/console_guard.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace app {

namespace {

std::vector<std::string> words_of(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> words;
    for (std::string word; file >> word;) words.push_back(word);
    return words;
}

// The device numbers a tty of that name has here: its sysfs "dev" file, and
// its node under /dev.
bool is_named_tty(const std::string& name, dev_t device) {
    if (name.empty() || name.find('/') != std::string::npos) return false;
    std::ifstream numbers(console_root() + "/sys/class/tty/" + name + "/dev");
    unsigned major_number = 0, minor_number = 0;
    char colon = 0;
    // The file holds text such as "4:64"; if it is missing or does not match, the node under /dev
    // is still tried.
    if (numbers >> major_number >> colon >> minor_number && colon == ':' &&
        makedev(major_number, minor_number) == device)
        return true;
    struct stat node {};
    return stat((console_root() + "/dev/" + name).c_str(), &node) == 0 && S_ISCHR(node.st_mode) && node.st_rdev == device;
}

}  // namespace

std::string kernel_console(const std::string& device) {
    struct stat info {};
    // A path that cannot be stat'ed gets the same empty answer.
    if (stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return "";
    if (info.st_rdev == makedev(5, 1)) return "it is /dev/console";
    for (const std::string& name : words_of(console_root() + "/sys/class/tty/console/active"))
        if (is_named_tty(name, info.st_rdev)) return name + " in /sys/class/tty/console/active";
    for (const std::string& word : words_of(console_root() + "/proc/cmdline")) {
        if (word.rfind("console=", 0) != 0) continue;
        // "console=ttyS0,115200" has its comma at 13, so 13 - 8 = 5 characters give "ttyS0".
        std::string name = word.substr(8, word.find(',') == std::string::npos ? std::string::npos : word.find(',') - 8);
        if (is_named_tty(name, info.st_rdev)) return word.substr(0, 8) + name + " in /proc/cmdline";
    }
    return "";
}

}  // namespace app
