// The serial ports of a POSIX system for --list-ports, and the remedies for a port that would
// not open (the device's group, another program that holds it).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "serial/port_io.h"
#include "serial/posix_flavour.h"

#if PIXPORT_SERIAL_LINUX
#include <linux/serial.h>
#endif

namespace pixport::port_io {

namespace {

// The name of a user or a group, or its number when it has none.
std::string user_name(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
    const group* gr = getgrgid(gid);
    return gr != nullptr ? gr->gr_name : std::to_string(gid);
}

// Whether the process runs with `gid` among its groups.
bool process_in_group(gid_t gid) {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    }
    return false;
}

// Whether the account database lists the user as a member of `gid`: then a login after the
// user was added is all that is missing.
bool account_in_group(gid_t gid) {
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr) return false;
    if (pw->pw_gid == gid) return true;
    const std::string me = pw->pw_name;
    const group* gr = getgrgid(gid);
    if (gr == nullptr) return false;
    for (char** member = gr->gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (me == *member) return true;
    }
    return false;
}

// A device the user may not open: serial devices are usually open to one group (dialout,
// uucp), whose members may use them.
std::string access_remedy(const std::string& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) return {};
    const bool group_may = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!group_may || st.st_gid == 0) return "only " + user_name(st.st_uid) + " may open it";
    const std::string group = group_name(st.st_gid);
    if (process_in_group(st.st_gid)) return {};  // refused for some other reason
    if (account_in_group(st.st_gid)) {
        return "you were added to group " + group + " after this login began: log in again";
    }
#if PIXPORT_SERIAL_LINUX
    return "the device belongs to group " + group + ": sudo usermod -aG " + group +
           " $USER, then log in again";
#else
    return "the device belongs to group " + group + ": join that group, then log in again";
#endif
}

}  // namespace

std::string open_failure_remedy(const std::string& device, OpenStep failed, long error) {
    if (failed == OpenStep::lock || (failed == OpenStep::open && error == EBUSY)) {
        return "another program has the port open";
    }
    if (failed != OpenStep::open) return {};
    if (error == EACCES) return access_remedy(device);
    if (error == ENOENT) return "pixport --list-ports lists the serial ports";
    return {};
}

namespace {

// The names in `folder`, sorted; false with errno when the folder cannot be read.
bool folder_names(const char* folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(folder);
    if (dir == nullptr) return false;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int read_error = errno;
    closedir(dir);
    std::sort(names.begin(), names.end());
    errno = read_error;
    return read_error == 0;
}

// The number after `prefix` in `name` ("ttyUSB12" -> 12), or -1 when the rest is no number.
long number_after(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.size() - prefix.size() > 6 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
        return -1;
    }
    return std::strtol(name.c_str() + prefix.size(), nullptr, 10);
}

// Whether ttyS<n> has a UART behind it: the kernel makes a node for every possible port, and
// most report the type "unknown" (0). sysfs tells everyone without opening the port; only
// without it is the driver asked, through an open that raises a real port's modem lines as
// any open does.
bool uart_present(const std::string& name) {
    std::ifstream type_file("/sys/class/tty/" + name + "/type");
    int type = 0;
    if (type_file >> type) return type != 0;
#if PIXPORT_SERIAL_LINUX && defined(TIOCGSERIAL)
    // O_NONBLOCK: no wait for a carrier.
    const int fd = open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    const bool known = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return known;
#else
    return false;
#endif
}

// "<node>: may open", or "<node>: may not open" and the remedy.
std::string node_line(const std::string& node) {
    if (access(node.c_str(), R_OK | W_OK) == 0) return node + ": may open";
    const std::string remedy = errno == EACCES ? access_remedy(node) : std::string();
    return node + ": may not open" + (remedy.empty() ? "" : "; " + remedy);
}

}  // namespace

bool list_ports(std::vector<std::string>& lines, std::string& where, long& error) {
    lines.clear();
    std::vector<std::string> names;
    // The names users know their adapters by: udev's links by device id.
    const char* const by_id = "/dev/serial/by-id";
    if (folder_names(by_id, names)) {
        for (const std::string& name : names) {
            const std::string link = std::string(by_id) + "/" + name;
            char target[PATH_MAX];
            if (realpath(link.c_str(), target) != nullptr) lines.push_back(link + " -> " + target);
        }
    } else if (errno != ENOENT) {
        where = by_id;
        error = errno;
        return false;
    }
    if (!folder_names("/dev", names)) {
        where = "/dev";
        error = errno;
        return false;
    }
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::vector<std::pair<long, std::string>> found;
        for (const std::string& name : names) {
            const long n = number_after(name, prefix);
            if (n < 0) continue;
            struct stat st {};
            if (::lstat(("/dev/" + name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
            if (std::string(prefix) == "ttyS" && !uart_present(name)) continue;
            found.emplace_back(n, name);
        }
        std::sort(found.begin(), found.end());
        for (const auto& f : found) lines.push_back(node_line("/dev/" + f.second));
    }
    return true;
}

}  // namespace pixport::port_io
